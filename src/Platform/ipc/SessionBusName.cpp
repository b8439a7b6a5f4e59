/*
 * Holds a well-known name on the session bus for as long as a connection of its own stays open,
 * and can ask whether a name has an owner. Acquire comes first; after it the connection is served
 * either by the caller, through GetFd, GetEvents and Process, or by AttachToMessageLoop. A
 * non-null m_bus means the name was obtained and the connection not yet closed. Close, which the
 * destructor also calls, undoes both the attachment and the ownership.
 */
#include "ipc/SessionBusName.h"

#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace {

std::string ErrorText(const char* operation, int negativeErrno) {
  return std::string(operation) + ": " + std::strerror(-negativeErrno);
}

}  // namespace

CSessionBusName::CSessionBusName() = default;

CSessionBusName::~CSessionBusName() { Close(); }

CSessionBusName::EResult CSessionBusName::Acquire(const std::string& name) {
  m_error.clear();
  // One object holds one name at a time, so even asking for the same name again is refused until
  // Close has run.
  if (m_bus) {
    m_error = "a name is already owned: " + m_name;
    return EResult::Unavailable;
  }
  sd_bus* bus = nullptr;
  int r = sd_bus_open_user(&bus);
  if (r < 0) {
    m_error = ErrorText("connecting to the session bus", r);
    return EResult::Unavailable;
  }
  // No SD_BUS_NAME_QUEUE: a taken name is refused at once instead of
  // waiting in line for the owner to go.
  r = sd_bus_request_name(bus, name.c_str(), 0);
  if (r < 0) {
    // m_bus is not set yet, so Close would not find this connection and it must be released here.
    sd_bus_flush_close_unref(bus);
    if (r == -EEXIST) {
      m_error = "the name " + name + " is owned by another process";
      return EResult::AlreadyRunning;
    }
    m_error = ErrorText(("requesting the name " + name).c_str(), r);
    return EResult::Unavailable;
  }
  m_bus = bus;
  m_name = name;
  return EResult::Owned;
}

// Asks over a short-lived connection, leaving any owned name alone. A failure to connect, call or
// read the reply also gives false, and the answer may be outdated as soon as it returns.
bool CSessionBusName::IsNameOwned(const std::string& name) {
  sd_bus* bus = nullptr;
  if (sd_bus_open_user(&bus) < 0) return false;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  int owned = 0;
  if (sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                         &error, &reply, "s", name.c_str()) >= 0) {
    if (sd_bus_message_read(reply, "b", &owned) < 0) owned = 0;
  }
  sd_bus_message_unref(reply);
  sd_bus_error_free(&error);
  sd_bus_flush_close_unref(bus);
  return owned != 0;
}

int CSessionBusName::GetFd() const { return m_bus ? sd_bus_get_fd(m_bus) : -1; }

short CSessionBusName::GetEvents() const {
  if (!m_bus) return 0;
  const int events = sd_bus_get_events(m_bus);
  // Narrowed to short to suit the events field of a pollfd; an error yields no events.
  return events < 0 ? 0 : static_cast<short>(events);
}

bool CSessionBusName::Process() {
  if (!m_bus) return false;
  const int r = ServeBusNow(m_bus);
  if (r < 0) {
    // The reason is stored before Close, which clears the name but leaves m_error for the caller
    // to read.
    m_error = r == -ENOTCONN ? "the session bus connection closed" : ErrorText("serving the session bus", r);
    Close();
    return false;
  }
  return true;
}

bool CSessionBusName::AttachToMessageLoop(std::function<void()> onLost) {
  if (!m_bus) return false;
  // An existing attachment is kept along with its callback, so the onLost passed here is dropped.
  if (m_hook.IsAttached()) return true;
  // Process closes the connection when it breaks; the hook then lets go.
  return m_hook.Attach(m_bus, [this, onLost = std::move(onLost)] {
    if (Process()) return true;
    if (onLost) onLost();
    return false;
  });
}

void CSessionBusName::DetachFromMessageLoop() { m_hook.Detach(); }

void CSessionBusName::Close() {
  // Detached first, while the connection the hook was attached to still exists.
  DetachFromMessageLoop();
  if (!m_bus) return;
  // Releasing is a courtesy: the bus drops the name with the connection anyway.
  sd_bus_release_name(m_bus, m_name.c_str());
  sd_bus_flush_close_unref(m_bus);
  m_bus = nullptr;
  m_name.clear();
}
