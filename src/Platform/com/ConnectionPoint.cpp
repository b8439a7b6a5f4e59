#include "com/ConnectionPoint.h"

CConnectionPoint::CConnectionPoint(REFIID eventIid) : m_eventIid(eventIid) {}

CConnectionPoint::~CConnectionPoint() { UnadviseAll(); }

HRESULT CConnectionPoint::QueryInterface(REFIID riid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (riid != uuidof<IUnknown>() && riid != uuidof<IConnectionPoint>()) return E_NOINTERFACE;
  *object = static_cast<IConnectionPoint*>(this);
  AddRef();
  return S_OK;
}

ULONG CConnectionPoint::AddRef() { return m_container ? m_container->AddRef() : 1; }

ULONG CConnectionPoint::Release() { return m_container ? m_container->Release() : 1; }

HRESULT CConnectionPoint::GetConnectionInterface(IID* iid) {
  if (!iid) return E_POINTER;
  *iid = m_eventIid;
  return S_OK;
}

HRESULT CConnectionPoint::GetConnectionPointContainer(IConnectionPointContainer** container) {
  if (!container) return E_POINTER;
  *container = m_container;
  if (!m_container) return E_UNEXPECTED;
  m_container->AddRef();
  return S_OK;
}

HRESULT CConnectionPoint::Advise(IUnknown* sink, DWORD* cookie) {
  if (!cookie) return E_POINTER;
  *cookie = 0;
  if (!sink) return E_POINTER;
  void* eventPointer = nullptr;
  if (FAILED(sink->QueryInterface(m_eventIid, &eventPointer)) || !eventPointer) {
    return CONNECT_E_CANNOTCONNECT;
  }
  // Every COM interface starts with IUnknown's slots, so the event pointer
  // is also a valid IUnknown for the reference we now own.
  ComPtr<IUnknown> held;
  held.Attach(static_cast<IUnknown*>(eventPointer));

  Slot* slot = nullptr;
  for (Slot& candidate : m_slots) {
    if (!candidate.sink) {
      slot = &candidate;
      break;
    }
  }
  if (!slot) {
    m_slots.emplace_back();
    slot = &m_slots.back();
  }
  slot->cookie = m_nextCookie++;
  slot->sink = std::move(held);
  *cookie = slot->cookie;
  return S_OK;
}

HRESULT CConnectionPoint::Unadvise(DWORD cookie) {
  for (Slot& slot : m_slots) {
    if (slot.sink && slot.cookie == cookie) {
      // Leave the slot empty before releasing: the release may re-enter.
      ComPtr<IUnknown> released = std::move(slot.sink);
      slot.sink = nullptr;
      slot.cookie = 0;
      return S_OK;
    }
  }
  return CONNECT_E_NOCONNECTION;
}

std::vector<std::pair<DWORD, ComPtr<IUnknown>>> CConnectionPoint::SnapshotSinks() const {
  std::vector<std::pair<DWORD, ComPtr<IUnknown>>> sinks;
  sinks.reserve(m_slots.size());
  for (const Slot& slot : m_slots) {
    if (slot.sink) sinks.emplace_back(slot.cookie, slot.sink);
  }
  return sinks;
}

bool CConnectionPoint::IsConnected(DWORD cookie) const {
  for (const Slot& slot : m_slots) {
    if (slot.sink && slot.cookie == cookie) return true;
  }
  return false;
}

size_t CConnectionPoint::GetConnectionCount() const {
  size_t count = 0;
  for (const Slot& slot : m_slots) {
    if (slot.sink) ++count;
  }
  return count;
}

void CConnectionPoint::UnadviseAll() {
  std::vector<Slot> slots = std::move(m_slots);
  m_slots.clear();
  // `slots` releases every sink when it goes out of scope, after the array
  // is already empty.
}

void CConnectionPointMap::Add(CConnectionPoint& point, IConnectionPointContainer* container) {
  point.SetContainer(container);
  m_points.push_back(&point);
}

HRESULT CConnectionPointMap::Find(REFIID riid, IConnectionPoint** point) const {
  if (!point) return E_POINTER;
  *point = nullptr;
  for (CConnectionPoint* candidate : m_points) {
    if (candidate->GetEventIid() == riid) {
      *point = candidate;
      candidate->AddRef();
      return S_OK;
    }
  }
  return CONNECT_E_NOCONNECTION;
}
