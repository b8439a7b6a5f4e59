// CAdFetcher: the popup's ad worker. A window asks for an advertisement
// (Request); the worker thread fetches one through the broker's store, keeps
// it under the window's ad area and posts WM_AD_READY to the window, which
// takes it on its own thread (TakeResult). The window's thread never waits
// for the advertising server. One process-wide instance (Get), created on
// first use and destroyed explicitly (Destroy) once stopped.
//
//   CAdFetcher::Get().Init(service, popup, "msg");   // WM_INITDIALOG
//   CAdFetcher::Get().Request(popup);                // shown or restored
//   SAdResult ad = CAdFetcher::Get().TakeResult(popup);  // WM_AD_READY
//   CAdFetcher::Get().Stop(popup);                   // WM_DESTROY
//   CAdFetcher::Destroy();
//
// Thread rules: Get, Destroy, Init, Request, TakeResult and Stop run on the
// main thread; the worker thread only fetches. m_mutex guards the queue, the
// results and the window areas, on both threads. Stop returns only once the
// worker has ended, a fetch in flight included, so that nothing it uses
// (the store, the database, the logger) is closed under it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "tray/TrayResources.h"
#include "ui/Message.h"
#include "ui/Window.h"

class CServiceBrokerImpl;

// WM_AD_READY (tray/TrayResources.h) is posted, wParam 0 and lParam 0, to a
// window when an ad for it is ready.

// One finished ad; an empty image path means there is nothing to show.
struct SAdResult {
  std::string imagePath;
  std::string clickUrl;
  std::string caption;
};

class CAdFetcher {
 public:
  // The size in pixels the worker asks the ad server for.
  static constexpr ULONG kAdSize = 144;

  // The instance, created on the first call.
  static CAdFetcher& Get();
  // Deletes the instance (stopping it first if it still runs); the next Get
  // makes a new one.
  static void Destroy();

  CAdFetcher() = default;
  CAdFetcher(const CAdFetcher&) = delete;
  CAdFetcher& operator=(const CAdFetcher&) = delete;
  // Stops a worker that still runs and waits for it.
  ~CAdFetcher();

  // Records `area` as the ad kind of `window` (a window keeps the first
  // area it was given) and starts the worker, which fetches through
  // `service` (the broker's store; not owned, outlives the worker). A null
  // service starts a worker that serves nothing. A request made before
  // Init is served once the worker starts. Calling it again while the
  // worker runs only records the area.
  void Init(CServiceBrokerImpl* service, HWND window, const std::string& area);
  // Queues an ad for `window` unless its request is the one being served
  // (asking twice in quick succession fetches once).
  void Request(HWND window);
  // The ad waiting for `window`'s area, taken out; three empty texts when
  // none waits or the window has no area.
  SAdResult TakeResult(HWND window);
  // Drops every waiting request, ends the worker and waits for it (a fetch
  // in flight finishes first), then forgets every area and result, those
  // of `window`, the window that stops it, among them.
  void Stop(HWND window);

  // Whether the worker is meant to run: set by Init, cleared first thing
  // by Stop. Any thread.
  bool IsRunning() const { return m_running.load(); }
  // The windows waiting, the one being served included.
  size_t QueuedRequestsForTesting();
  // No window waits for an ad, and each ad fetched has been taken.
  bool IdleForTesting();

 private:
  void ThreadProc();
  // Serves the queue until it is empty or the worker must end.
  void ServeQueue();
  // The ad for `area`; an empty result when the fetch fails.
  SAdResult FetchAd(const std::string& area);
  // Removes `window` from the front of the queue, where it stayed while it
  // was served, unless Stop emptied the queue meanwhile. The second with
  // m_mutex held.
  void RemoveServed(HWND window);
  void RemoveServedLocked(HWND window);

  // Set by Init before the worker starts and read only by it.
  CServiceBrokerImpl* m_pService = nullptr;
  std::atomic<bool> m_running{true};
  std::unique_ptr<std::thread> m_thread;

  // m_mutex guards the state below; m_wake tells the worker that a window
  // was queued or that it must end.
  std::mutex m_mutex;
  std::condition_variable m_wake;
  std::map<HWND, std::string> m_windowAreas;
  // Keyed by area, compared bytewise; at most one ad waits per area.
  std::map<std::string, SAdResult> m_results;
  // Windows waiting for an ad, front first; the front stays while served.
  std::deque<HWND> m_queue;
  bool m_stopRequested = false;
};
