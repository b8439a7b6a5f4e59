#include "com/ConnectionPoint.h"

#include <memory>
#include <new>

#include "com/ComObject.h"

namespace {

// The interface pointer an enumerated element carries a reference to.
IUnknown* ReferenceOf(IConnectionPoint* point) { return point; }
IUnknown* ReferenceOf(const CONNECTDATA& connection) { return connection.pUnk; }

// The elements an enumerator walks, each holding one reference for as long
// as the list lives. Filled once, then only read: an enumerator and its
// clones share it.
template <typename Element>
class CHeldElements {
 public:
  CHeldElements() = default;
  CHeldElements(const CHeldElements&) = delete;
  CHeldElements& operator=(const CHeldElements&) = delete;
  ~CHeldElements() {
    for (const Element& element : m_elements) ReferenceOf(element)->Release();
  }

  // Appends `element` and takes a reference for it (none when the append
  // throws).
  void Add(const Element& element) {
    m_elements.push_back(element);
    ReferenceOf(element)->AddRef();
  }
  size_t Size() const { return m_elements.size(); }
  const Element& At(size_t index) const { return m_elements[index]; }

 private:
  std::vector<Element> m_elements;
};

// IEnumConnections and IEnumConnectionPoints: the same walk over a shared
// list of held elements, with a position of its own.
template <typename IEnum, typename Element>
class CEnumerator final : public ComObject<CEnumerator<IEnum, Element>, IEnum> {
 public:
  using List = std::shared_ptr<const CHeldElements<Element>>;

  CEnumerator(List list, size_t position) : m_list(std::move(list)), m_position(position) {}

  // A new enumerator over `list` at `position` into `out`; E_OUTOFMEMORY
  // when it cannot be made.
  static HRESULT Create(List list, size_t position, IEnum** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    try {
      *out = CEnumerator::CreateObject(std::move(list), position).Detach();
      return S_OK;
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
  }

  // IEnum_t
  HRESULT Next(ULONG count, Element* items, ULONG* fetched) override {
    if (!items || (!fetched && count != 1)) return E_POINTER;
    ULONG given = 0;
    for (; given < count && m_position < m_list->Size(); ++given, ++m_position) {
      items[given] = m_list->At(m_position);
      ReferenceOf(items[given])->AddRef();
    }
    if (fetched) *fetched = given;
    return given == count ? S_OK : S_FALSE;
  }
  HRESULT Skip(ULONG count) override {
    if (count > m_list->Size() - m_position) {
      m_position = m_list->Size();
      return S_FALSE;
    }
    m_position += count;
    return S_OK;
  }
  HRESULT Reset() override {
    m_position = 0;
    return S_OK;
  }
  HRESULT Clone(IEnum** copy) override { return Create(m_list, m_position, copy); }

 private:
  const List m_list;
  size_t m_position;
};

// A new enumerator into `out` over the elements that `fill` adds to a new
// list; E_OUTOFMEMORY when either cannot be made.
template <typename IEnum, typename Element, typename Fill>
HRESULT CreateEnumerator(IEnum** out, const Fill& fill) {
  if (!out) return E_POINTER;
  *out = nullptr;
  std::shared_ptr<CHeldElements<Element>> list;
  try {
    list = std::make_shared<CHeldElements<Element>>();
    fill(*list);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return CEnumerator<IEnum, Element>::Create(std::move(list), 0, out);
}

}  // namespace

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

HRESULT CConnectionPoint::EnumConnections(IEnumConnections** connections) {
  return CreateEnumerator<IEnumConnections, CONNECTDATA>(connections, [this](CHeldElements<CONNECTDATA>& list) {
    for (const Slot& slot : m_slots) {
      if (slot.sink) list.Add(CONNECTDATA{slot.sink.Get(), slot.cookie});
    }
  });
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

HRESULT CConnectionPointMap::Enum(IEnumConnectionPoints** points) const {
  return CreateEnumerator<IEnumConnectionPoints, IConnectionPoint*>(points,
                                                                    [this](CHeldElements<IConnectionPoint*>& list) {
                                                                      for (CConnectionPoint* point : m_points)
                                                                        list.Add(point);
                                                                    });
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
