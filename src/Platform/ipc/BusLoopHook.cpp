#include "ipc/BusLoopHook.h"

#include <poll.h>
#include <sys/timerfd.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <vector>

#include "ui/MessageQueue.h"

namespace {

// The hooks attached on this thread, so that code holding only the bus can
// refresh the one that serves it.
thread_local std::vector<CBusLoopHook*> t_hooks;

}  // namespace

int ServeBusNow(sd_bus* bus) {
  int r = 0;
  do {
    r = sd_bus_process(bus, nullptr);
  } while (r > 0);
  if (r >= 0) r = sd_bus_flush(bus);
  if (r >= 0 && sd_bus_is_open(bus) <= 0) r = -ENOTCONN;
  return r < 0 ? r : 0;
}

CBusLoopHook::~CBusLoopHook() { Detach(); }

bool CBusLoopHook::Attach(sd_bus* bus, std::function<bool()> process) {
  if (m_bus || !bus) return false;
  m_timerFd = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  if (m_timerFd < 0) return false;
  m_bus = bus;
  m_process = std::move(process);
  m_fdCookie = AddWaitFd(sd_bus_get_fd(bus), POLLIN, [this](int, short) { Serve(); });
  m_timerCookie = AddWaitFd(m_timerFd, POLLIN, [this](int fd, short) {
    uint64_t expirations = 0;
    (void)::read(fd, &expirations, sizeof(expirations));
    Serve();
  });
  t_hooks.push_back(this);
  Update();
  return true;
}

void CBusLoopHook::Detach() {
  if (!m_bus) return;
  t_hooks.erase(std::remove(t_hooks.begin(), t_hooks.end(), this), t_hooks.end());
  RemoveWaitFd(m_fdCookie);
  RemoveWaitFd(m_timerCookie);
  ::close(m_timerFd);
  m_fdCookie = m_timerCookie = 0;
  m_timerFd = -1;
  m_bus = nullptr;
  m_process = nullptr;
}

void CBusLoopHook::Serve() {
  if (!m_bus) return;
  // The callback may detach this hook (the connection broke): keep it alive
  // for the length of the call.
  std::function<bool()> process = m_process;
  if (!process()) {
    Detach();
    return;
  }
  Update();
}

void CBusLoopHook::Update() {
  if (!m_bus) return;
  const int events = sd_bus_get_events(m_bus);
  GetThreadMessageQueue().SetWaitFdEvents(m_fdCookie, static_cast<short>((events > 0 ? events : 0) | POLLIN));
  uint64_t due = UINT64_MAX;
  itimerspec timer{};
  if (sd_bus_get_timeout(m_bus, &due) >= 0 && due != UINT64_MAX) {
    // An absolute time in the past (0 means "now") fires at once.
    due = std::max<uint64_t>(due, 1);
    timer.it_value.tv_sec = static_cast<time_t>(due / 1000000);
    timer.it_value.tv_nsec = static_cast<long>((due % 1000000) * 1000);
    if (timer.it_value.tv_sec == 0 && timer.it_value.tv_nsec == 0) timer.it_value.tv_nsec = 1;
  }
  ::timerfd_settime(m_timerFd, TFD_TIMER_ABSTIME, &timer, nullptr);
}

void CBusLoopHook::Refresh(sd_bus* bus) {
  for (CBusLoopHook* hook : t_hooks) {
    if (hook->m_bus == bus) hook->Update();
  }
}
