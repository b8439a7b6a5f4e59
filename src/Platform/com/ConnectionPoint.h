// Connection points: how a COM object calls back the clients that connected
// a sink to one of its outgoing (event) interfaces.
//
// An object that fires events embeds one CConnectionPoint per outgoing
// interface (usually through a CEventSource<IEvent> base per interface) and
// answers IConnectionPointContainer from a CConnectionPointMap:
//
//   class CBroker : public ComObject<CBroker, IConnectionPointContainer>,
//                   public CEventSource<ILoopEvent> {
//    public:
//     CBroker() { m_points.Add(CEventSource<ILoopEvent>::Point(), this); }
//     HRESULT EnumConnectionPoints(IEnumConnectionPoints** points) override {
//       return m_points.Enum(points);
//     }
//     HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** point) override {
//       return m_points.Find(riid, point);
//     }
//     HRESULT Fire_LoopAdded(ULONG loop) {
//       return FireEvent([&](ILoopEvent* sink) { return sink->LoopAdded(loop); });
//     }
//    private:
//     CConnectionPointMap m_points;
//   };
//
// Thread rule: the container's COM thread only (connect, disconnect, fire).
// No lock is taken; a sink call may re-enter Advise or Unadvise on the same
// point, which FireEvent tolerates.
#pragma once

#include <utility>
#include <vector>

#include "com/ComPtr.h"

struct IConnectionPoint;
struct IConnectionPointContainer;

// One connection as an enumeration hands it out: the sink's event-interface
// pointer, with a reference the receiver releases, and its cookie.
struct CONNECTDATA {
  IUnknown* pUnk;
  DWORD dwCookie;
};

// The enumerator interfaces, one shape over their element type. Each walks
// a list taken when the enumerator was made; later connections and
// disconnections do not change it.
//   Next: up to `count` elements into `items`, each with a reference the
//     caller releases; S_OK when all `count` came, S_FALSE when the list
//     ended first. `fetched` receives the number given and may be null only
//     when `count` is 1 (E_POINTER otherwise).
//   Skip: S_OK when `count` elements were passed over, S_FALSE when the list
//     ended first (the enumerator is then at its end).
//   Reset: back to the first element.
//   Clone: a new enumerator over the same list at the same position.
template <typename Self, typename Element>
struct IEnum_t : IUnknown {
  virtual HRESULT Next(ULONG count, Element* items, ULONG* fetched) = 0;
  virtual HRESULT Skip(ULONG count) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(Self** copy) = 0;
};

struct IEnumConnections : IEnum_t<IEnumConnections, CONNECTDATA> {
  static constexpr IID iid = {0xB196B287, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xDD, 0x01, 0x0E, 0xF3, 0xAA}};
};

struct IEnumConnectionPoints : IEnum_t<IEnumConnectionPoints, IConnectionPoint*> {
  static constexpr IID iid = {0xB196B285, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xDD, 0x01, 0x0E, 0xF3, 0xAA}};
};

struct IConnectionPoint : IUnknown {
  static constexpr IID iid = {0xB196B286, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xDD, 0x01, 0x0E, 0xF3, 0xAA}};

  virtual HRESULT GetConnectionInterface(IID* iid) = 0;
  virtual HRESULT GetConnectionPointContainer(IConnectionPointContainer** container) = 0;
  // Asks `sink` for the point's interface and keeps that pointer; the
  // cookie names the connection. A sink without the interface gets
  // CONNECT_E_CANNOTCONNECT.
  virtual HRESULT Advise(IUnknown* sink, DWORD* cookie) = 0;
  // CONNECT_E_NOCONNECTION for a cookie that names no live connection.
  virtual HRESULT Unadvise(DWORD cookie) = 0;
  // The live connections in the point's order.
  virtual HRESULT EnumConnections(IEnumConnections** connections) = 0;
};

struct IConnectionPointContainer : IUnknown {
  static constexpr IID iid = {0xB196B284, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xDD, 0x01, 0x0E, 0xF3, 0xAA}};

  // Every connection point of the object, in the object's fixed order.
  virtual HRESULT EnumConnectionPoints(IEnumConnectionPoints** points) = 0;
  // CONNECT_E_NOCONNECTION for an interface the object does not fire.
  virtual HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** point) = 0;
};

// One outgoing interface's connection point, embedded in its container:
// its reference count is the container's, so a client holding the point
// keeps the container alive. The sinks sit in a growable array, one
// reference each; a disconnect leaves a null slot that the next connection
// reuses. Cookies are never reused, so a stale cookie cannot disconnect the
// sink that took its slot.
class CConnectionPoint final : public IConnectionPoint {
 public:
  explicit CConnectionPoint(REFIID eventIid);
  CConnectionPoint(const CConnectionPoint&) = delete;
  CConnectionPoint& operator=(const CConnectionPoint&) = delete;
  // Releases every sink still connected.
  ~CConnectionPoint();

  // Ties the point to its container, which embeds it and so outlives it.
  // Must be called before the point is handed to anyone.
  void SetContainer(IConnectionPointContainer* container) { m_container = container; }
  const IID& GetEventIid() const { return m_eventIid; }

  // IUnknown: QueryInterface answers IUnknown and IConnectionPoint;
  // AddRef and Release are the container's.
  HRESULT QueryInterface(REFIID riid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;

  // IConnectionPoint
  HRESULT GetConnectionInterface(IID* iid) override;
  HRESULT GetConnectionPointContainer(IConnectionPointContainer** container) override;
  HRESULT Advise(IUnknown* sink, DWORD* cookie) override;
  HRESULT Unadvise(DWORD cookie) override;
  // The connections in array order (which is not the order they were made
  // in once a connection has reused a freed slot). E_OUTOFMEMORY when the
  // enumerator cannot be made.
  HRESULT EnumConnections(IEnumConnections** connections) override;

  // The connected sinks in array order, each with a reference, so a walk over
  // them stays sound whatever the sinks do to the array meanwhile. Each
  // pointer is the sink's event-interface pointer as an IUnknown.
  std::vector<std::pair<DWORD, ComPtr<IUnknown>>> SnapshotSinks() const;
  bool IsConnected(DWORD cookie) const;
  size_t GetConnectionCount() const;
  // Slots in the array, null ones included.
  size_t GetSlotCount() const { return m_slots.size(); }
  // Drops every connection (the container going away).
  void UnadviseAll();

 private:
  struct Slot {
    DWORD cookie = 0;
    ComPtr<IUnknown> sink;  // null when the slot is free
  };

  const IID m_eventIid;
  IConnectionPointContainer* m_container = nullptr;  // Not owned: embeds this.
  std::vector<Slot> m_slots;
  DWORD m_nextCookie = 1;
};

// Answers IConnectionPointContainer for a container over the points it
// embeds, in the order they were added.
class CConnectionPointMap {
 public:
  // `point` is embedded in `container`; both outlive the map's use.
  void Add(CConnectionPoint& point, IConnectionPointContainer* container);
  // EnumConnectionPoints. The enumerator holds a reference to the container
  // (through its points). E_OUTOFMEMORY when it cannot be made.
  HRESULT Enum(IEnumConnectionPoints** points) const;
  HRESULT Find(REFIID riid, IConnectionPoint** point) const;

 private:
  std::vector<CConnectionPoint*> m_points;  // Not owned.
};

// Base for an object's per-interface event source: it embeds the
// connection point and fires an event to every connected sink.
template <typename IEvent>
class CEventSource {
 public:
  CEventSource() : m_point(uuidof<IEvent>()) {}

  CConnectionPoint& Point() { return m_point; }

 protected:
  // Calls `call(sink)` for each sink connected when the fire starts and still
  // connected when its turn comes (a sink connected during the fire waits
  // for the next one). A sink that fails or throws does not stop the walk.
  // Returns the HRESULT of the last sink that answered, S_OK with no sink.
  template <typename Call>
  HRESULT FireEvent(Call&& call) {
    HRESULT result = S_OK;
    for (auto& [cookie, sink] : m_point.SnapshotSinks()) {
      if (!m_point.IsConnected(cookie)) continue;
      try {
        result = call(static_cast<IEvent*>(static_cast<void*>(sink.Get())));
      } catch (...) {
        // A sink's failure is its own: the other clients still get the event.
      }
    }
    return result;
  }

 private:
  CConnectionPoint m_point;
};
