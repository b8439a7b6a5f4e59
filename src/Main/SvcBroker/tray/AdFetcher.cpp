#include "tray/AdFetcher.h"

#include "storage/sql/ThreadConnection.h"
#include "stores/ServiceBrokerImpl.h"
#include "stores/StoreSite.h"

namespace {

// Main thread only.
std::unique_ptr<CAdFetcher>& Instance() {
  static std::unique_ptr<CAdFetcher> instance;
  return instance;
}

}  // namespace

CAdFetcher& CAdFetcher::Get() {
  std::unique_ptr<CAdFetcher>& instance = Instance();
  if (!instance) instance = std::make_unique<CAdFetcher>();
  return *instance;
}

void CAdFetcher::Destroy() { Instance().reset(); }

CAdFetcher::~CAdFetcher() {
  // The worker uses this object: it must have ended before the members go.
  if (m_thread) Stop(nullptr);
}

void CAdFetcher::Init(CServiceBrokerImpl* service, HWND window, const std::string& area) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_windowAreas.emplace(window, area);
    if (m_thread) return;
    m_stopRequested = false;
  }
  m_pService = service;
  m_running = true;
  m_thread = std::make_unique<std::thread>(&CAdFetcher::ThreadProc, this);
}

void CAdFetcher::Request(HWND window) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The front is being served: the ad on its way answers this request too.
    if (!m_queue.empty() && m_queue.front() == window) return;
    m_queue.push_back(window);
  }
  m_wake.notify_one();
}

SAdResult CAdFetcher::TakeResult(HWND window) {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto area = m_windowAreas.find(window);
  if (area == m_windowAreas.end()) return SAdResult();
  auto found = m_results.find(area->second);
  if (found == m_results.end()) return SAdResult();
  SAdResult result = std::move(found->second);
  m_results.erase(found);
  return result;
}

void CAdFetcher::Stop(HWND) {
  m_running = false;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_queue.clear();
    m_stopRequested = true;
  }
  m_wake.notify_one();
  if (m_thread) {
    m_thread->join();
    m_thread.reset();
  }
  // The worker has ended: every area and waiting ad goes, the stopping
  // window's among them.
  std::lock_guard<std::mutex> lock(m_mutex);
  m_results.clear();
  m_windowAreas.clear();
}

size_t CAdFetcher::QueuedRequestsForTesting() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_queue.size();
}

bool CAdFetcher::IdleForTesting() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_queue.empty() && m_results.empty();
}

void CAdFetcher::ThreadProc() {
  // The ad client keeps its cache in the database: the worker works on a
  // connection of its own. Without one its fetches fail and give empty ads.
  // It is opened at the first fetch, not when the worker starts: the worker
  // starts with the server, whose main thread is writing the database at
  // that moment, and a connection opening then makes that write wait.
  IStoreSite* site = GetStoreSite();
  CThreadConnection connection(site ? site->GetDataSource() : nullptr, "ad worker");
  while (m_running && m_pService) {
    {
      // Waiting on the queue itself rather than on a signal serves a window
      // that was queued before the worker started, and never loses one
      // queued while it was busy.
      std::unique_lock<std::mutex> lock(m_mutex);
      m_wake.wait(lock, [this] { return m_stopRequested || !m_queue.empty(); });
      if (m_stopRequested) break;
    }
    connection.Open();
    ServeQueue();
  }
}

void CAdFetcher::ServeQueue() {
  for (;;) {
    HWND window = nullptr;
    std::string area;
    bool registered = false;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (m_queue.empty() || m_stopRequested) return;
      window = m_queue.front();
      auto found = m_windowAreas.find(window);
      registered = found != m_windowAreas.end();
      if (registered) area = found->second;
    }
    if (!registered) {
      // A window that never registered has no kind of ad to ask for.
      RemoveServed(window);
      continue;
    }
    SAdResult ad = FetchAd(area);
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      // An ad the window has not taken yet stays; this one is dropped.
      m_results.emplace(area, std::move(ad));
      // Served from here on: a request the window makes once it has heard
      // of this ad must queue a new fetch, not be taken for this one.
      RemoveServedLocked(window);
    }
    PostMessage(window, WM_AD_READY, 0, 0);
  }
}

SAdResult CAdFetcher::FetchAd(const std::string& area) {
  SAdResult ad;
  try {
    m_pService->GetAdImage(area, kAdSize, 0, "", ad.caption, ad.clickUrl, ad.imagePath);
  } catch (...) {
    // Whatever failed (network, ad server, cache; the ad client has logged
    // it), the window is told all the same and shows nothing new; nothing
    // may leave the worker's thread.
    ad = SAdResult();
  }
  return ad;
}

void CAdFetcher::RemoveServed(HWND window) {
  std::lock_guard<std::mutex> lock(m_mutex);
  RemoveServedLocked(window);
}

void CAdFetcher::RemoveServedLocked(HWND window) {
  if (!m_queue.empty() && m_queue.front() == window) m_queue.pop_front();
}
