/*
 * Tests how outgoing COM interfaces are connected, fired and enumerated, using a container with
 * two event interfaces and sinks that record the calls they get. The fixture looks up the tick
 * point through the container before each test; tests then connect sinks through that point, fire
 * through the container and compare what the sinks recorded. The cookie that Advise gives out is
 * what Unadvise takes to end the same connection. Several tests also compare reference counts and
 * live object counts, so the lifetime of each local ComPtr is part of what they check.
 */
#include "com/ConnectionPoint.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <vector>

#include "com/ComObject.h"

namespace {

struct ITickEvent : IUnknown {
  static constexpr IID iid = {0x3F6E2B90, 0x7A14, 0x4C0D, {0xB1, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x01}};
  virtual HRESULT Tick(ULONG value) = 0;
};
struct IStopEvent : IUnknown {
  static constexpr IID iid = {0x3F6E2B90, 0x7A14, 0x4C0D, {0xB1, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x02}};
  virtual HRESULT Stop() = 0;
};
// The container registers no point for this interface, so looking it up has to fail.
struct IForeign : IUnknown {
  static constexpr IID iid = {0x3F6E2B90, 0x7A14, 0x4C0D, {0xB1, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x03}};
};

// A container firing two outgoing interfaces, built the way program classes are.
class CTicker : public ComObject<CTicker, IConnectionPointContainer>,
                public CEventSource<ITickEvent>,
                public CEventSource<IStopEvent> {
 public:
  // The order of these calls matters: the enumeration test expects the tick point first and the
  // stop point second.
  CTicker() {
    m_points.Add(CEventSource<ITickEvent>::Point(), this);
    m_points.Add(CEventSource<IStopEvent>::Point(), this);
  }
  HRESULT EnumConnectionPoints(IEnumConnectionPoints** points) override { return m_points.Enum(points); }
  HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** point) override { return m_points.Find(riid, point); }

  HRESULT Fire_Tick(ULONG value) {
    // The base has to be named because both event sources supply FireEvent, and an unqualified
    // call would be ambiguous. The lambda is run for a connected sink, and its HRESULT is that
    // sink's answer.
    return CEventSource<ITickEvent>::FireEvent([&](ITickEvent* sink) { return sink->Tick(value); });
  }
  HRESULT Fire_Stop() {
    return CEventSource<IStopEvent>::FireEvent([](IStopEvent* sink) { return sink->Stop(); });
  }

 private:
  CConnectionPointMap m_points;
};

class CTickSink : public ComObject<CTickSink, ITickEvent> {
 public:
  explicit CTickSink(HRESULT answer = S_OK) : m_answer(answer) {}
  HRESULT Tick(ULONG value) override {
    // Recorded before the callback and the throw, so a sink that fails still shows that it was
    // reached.
    m_seen.push_back(value);
    // Runs in the middle of a fire, which lets a test change connections during the walk. Members
    // are read after it returns, so something must keep this sink alive even if the callback drops
    // references.
    if (m_onTick) m_onTick();
    if (m_throws) throw std::runtime_error("sink failed");
    return m_answer;
  }
  std::vector<ULONG> m_seen;
  std::function<void()> m_onTick;
  bool m_throws = false;
  HRESULT m_answer;
};

// Implements the stop interface alone, which makes it a valid sink for one point and an
// unacceptable one for the other.
class CStopOnlySink : public ComObject<CStopOnlySink, IStopEvent> {
 public:
  HRESULT Stop() override {
    ++m_stops;
    return S_OK;
  }
  int m_stops = 0;
};

class ConnectionPointTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(m_ticker->FindConnectionPoint(uuidof<ITickEvent>(), m_point.ReleaseAndGetAddressOf()), S_OK);
  }
  DWORD Advise(IUnknown* sink) {
    // Starting from zero means that an Advise that succeeds without writing a cookie is caught by
    // the second check.
    DWORD cookie = 0;
    EXPECT_EQ(m_point->Advise(sink, &cookie), S_OK);
    EXPECT_NE(cookie, 0u);
    return cookie;
  }
  // Google Test builds a new fixture for each test, so every test starts with its own container
  // and no connections.
  ComPtr<CTicker> m_ticker = CTicker::CreateObject();
  ComPtr<IConnectionPoint> m_point;
};

// The references an object holds now, read without changing them.
ULONG References(IUnknown* object) {
  // Release returns the count that is left, so the pair gives back the count from before the call:
  // 1 goes to 2, then to 1, and 1 is returned.
  object->AddRef();
  return object->Release();
}

IID InterfaceOf(IConnectionPoint* point) {
  IID iid = GUID_NULL;
  EXPECT_EQ(point->GetConnectionInterface(&iid), S_OK);
  return iid;
}

TEST_F(ConnectionPointTest, FailingOrThrowingSinkDoesNotStopTheOthers) {
  struct Row {
    const char* name;
    bool firstThrows;
  } rows[] = {{"first fails", false}, {"first throws", true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ComPtr<CTickSink> first = CTickSink::CreateObject(E_FAIL);
    first->m_throws = row.firstThrows;
    // S_FALSE differs from both the first sink's E_FAIL and a plain S_OK, so the check on the fire
    // shows whose answer came back.
    ComPtr<CTickSink> second = CTickSink::CreateObject(S_FALSE);
    DWORD a = Advise(first.Get());
    DWORD b = Advise(second.Get());
    EXPECT_EQ(m_ticker->Fire_Tick(7), S_FALSE);  // the last answer wins
    EXPECT_EQ(first->m_seen, std::vector<ULONG>{7});
    EXPECT_EQ(second->m_seen, std::vector<ULONG>{7});
    // Both connections end here because they hold their sinks alive beyond the row; otherwise the
    // next row would fire into these sinks as well.
    m_point->Unadvise(a);
    m_point->Unadvise(b);
  }
}

TEST_F(ConnectionPointTest, FireWithoutSinksSucceedsAndLastAnswerIsReturned) {
  EXPECT_EQ(m_ticker->Fire_Tick(1), S_OK);
  ComPtr<CTickSink> failing = CTickSink::CreateObject(E_FAIL);
  // The cookie is dropped on purpose: this connection lasts until the fixture is torn down.
  Advise(failing.Get());
  EXPECT_EQ(m_ticker->Fire_Tick(2), E_FAIL);
}

TEST_F(ConnectionPointTest, UnadviseLeavesANullSlotThatTheNextConnectionReuses) {
  ComPtr<CTickSink> a = CTickSink::CreateObject();
  ComPtr<CTickSink> b = CTickSink::CreateObject();
  ComPtr<CTickSink> c = CTickSink::CreateObject();
  DWORD cookieA = Advise(a.Get());
  Advise(b.Get());
  // The slot and connection counts belong to the concrete class, so the test reaches the point
  // through the event source instead of through the interface pointer.
  CConnectionPoint& point = m_ticker->CEventSource<ITickEvent>::Point();
  ASSERT_EQ(m_point->Unadvise(cookieA), S_OK);
  // Two slots but one connection: the slot of the first sink stays in place, empty, and the second
  // sink keeps its position.
  EXPECT_EQ(point.GetSlotCount(), 2u);
  EXPECT_EQ(point.GetConnectionCount(), 1u);

  m_ticker->Fire_Tick(1);
  EXPECT_TRUE(a->m_seen.empty());
  EXPECT_EQ(b->m_seen, std::vector<ULONG>{1});

  DWORD cookieC = Advise(c.Get());
  // Still two and not three, because the new sink went into the empty slot.
  EXPECT_EQ(point.GetSlotCount(), 2u);
  EXPECT_NE(cookieC, cookieA);
  // The old cookie names nothing any more, even though its slot is taken.
  EXPECT_EQ(m_point->Unadvise(cookieA), CONNECT_E_NOCONNECTION);
  m_ticker->Fire_Tick(2);
  EXPECT_EQ(c->m_seen, std::vector<ULONG>{2});
}

TEST_F(ConnectionPointTest, ConnectionHoldsOneReferenceUntilUnadvise) {
  // The fixture's ticker already exists and is part of this number, which is why the final check
  // expects one less.
  int liveBefore = static_cast<int>(GetLiveComObjectCount());
  {
    ComPtr<CTickSink> sink = CTickSink::CreateObject();
    DWORD cookie = Advise(sink.Get());
    sink->AddRef();
    // One reference is the local pointer's and one the connection's: AddRef makes it 3 and Release
    // returns 2. After Unadvise the same pair returns 1.
    EXPECT_EQ(sink->Release(), 2u);
    EXPECT_EQ(m_point->Unadvise(cookie), S_OK);
    sink->AddRef();
    EXPECT_EQ(sink->Release(), 1u);
    Advise(sink.Get());  // still connected when the container goes
  }
  // These are the test's last two references to the container. Its end must also release the sink
  // that is still connected; a leaked sink would leave the count at liveBefore instead of
  // liveBefore - 1.
  m_point.Reset();
  m_ticker.Reset();
  EXPECT_EQ(static_cast<int>(GetLiveComObjectCount()), liveBefore - 1);
}

TEST_F(ConnectionPointTest, RefusalsCarryTheirConnectCodes) {
  ComPtr<IConnectionPoint> none;
  EXPECT_EQ(m_ticker->FindConnectionPoint(uuidof<IForeign>(), none.ReleaseAndGetAddressOf()), CONNECT_E_NOCONNECTION);
  EXPECT_FALSE(none);

  ComPtr<CStopOnlySink> wrongSink = CStopOnlySink::CreateObject();
  // A value other than zero shows that a refused Advise overwrites the cookie with 0.
  DWORD cookie = 123;
  EXPECT_EQ(m_point->Advise(wrongSink.Get(), &cookie), CONNECT_E_CANNOTCONNECT);
  EXPECT_EQ(cookie, 0u);
  // The one Advise in this test was refused, so no connection exists that a cookie could name.
  EXPECT_EQ(m_point->Unadvise(999), CONNECT_E_NOCONNECTION);
}

TEST_F(ConnectionPointTest, EachOutgoingInterfaceHasItsOwnPointAndContainer) {
  ComPtr<IConnectionPoint> stopPoint;
  ASSERT_EQ(m_ticker->FindConnectionPoint(uuidof<IStopEvent>(), stopPoint.ReleaseAndGetAddressOf()), S_OK);
  IID iid = GUID_NULL;
  EXPECT_EQ(stopPoint->GetConnectionInterface(&iid), S_OK);
  EXPECT_EQ(iid, uuidof<IStopEvent>());
  ComPtr<IConnectionPointContainer> container;
  ASSERT_EQ(stopPoint->GetConnectionPointContainer(container.ReleaseAndGetAddressOf()), S_OK);
  // Compared by COM identity and not by address, since pointers to different interfaces of one
  // object may differ.
  EXPECT_TRUE(IsSameComObject(container.Get(), m_ticker->GetUnknown()));
  // Asking the stop point for the interface that both points share must lead back to the stop
  // point itself.
  EXPECT_EQ(stopPoint.As<IConnectionPoint>().Get(), stopPoint.Get());

  ComPtr<CStopOnlySink> stopSink = CStopOnlySink::CreateObject();
  ComPtr<CTickSink> tickSink = CTickSink::CreateObject();
  DWORD cookie = 0;
  ASSERT_EQ(stopPoint->Advise(stopSink.Get(), &cookie), S_OK);
  Advise(tickSink.Get());
  // Both points have a sink by now, so a fire that reached the wrong point would show up in the
  // tick sink.
  m_ticker->Fire_Stop();
  EXPECT_EQ(stopSink->m_stops, 1);
  EXPECT_TRUE(tickSink->m_seen.empty());
}

TEST_F(ConnectionPointTest, SinkThatChangesConnectionsDuringAFireLeavesTheWalkSound) {
  ComPtr<CTickSink> first = CTickSink::CreateObject();
  ComPtr<CTickSink> second = CTickSink::CreateObject();
  ComPtr<CTickSink> third = CTickSink::CreateObject();
  ComPtr<CTickSink> late = CTickSink::CreateObject();
  DWORD firstCookie = Advise(first.Get());
  DWORD secondCookie = Advise(second.Get());
  Advise(third.Get());
  // The first sink disconnects itself and the second, then connects a new
  // sink; the walk goes on over what it started with.
  first->m_onTick = [&] {
    EXPECT_EQ(m_point->Unadvise(firstCookie), S_OK);
    EXPECT_EQ(m_point->Unadvise(secondCookie), S_OK);
    DWORD cookie = 0;
    EXPECT_EQ(m_point->Advise(late.Get(), &cookie), S_OK);
    first.Reset();  // our own reference goes too: the walk still holds one
  };
  // The callback gives up both the connection's reference and the one in `first`. This extra
  // reference keeps the sink alive so that its record can be read after the fire.
  CTickSink* firstRaw = first.Get();
  firstRaw->AddRef();
  m_ticker->Fire_Tick(1);
  EXPECT_EQ(firstRaw->m_seen, std::vector<ULONG>{1});
  EXPECT_TRUE(second->m_seen.empty());  // disconnected before its turn
  EXPECT_EQ(third->m_seen, std::vector<ULONG>{1});
  EXPECT_TRUE(late->m_seen.empty());  // connected during the fire
  // The callback refers to locals of this test, so it is cleared before the extra reference is
  // given back.
  firstRaw->m_onTick = nullptr;
  firstRaw->Release();

  // The second fire uses the changed list: the third sink has now seen 1 and 2, the late one just
  // 2.
  m_ticker->Fire_Tick(2);
  EXPECT_EQ(third->m_seen, (std::vector<ULONG>{1, 2}));
  EXPECT_EQ(late->m_seen, std::vector<ULONG>{2});
}

TEST_F(ConnectionPointTest, ContainerEnumeratesItsPointsInItsOrder) {
  // Baseline for the last check, taken before an enumerator exists.
  const ULONG containerRefs = References(m_ticker->GetUnknown());
  ComPtr<IEnumConnectionPoints> points;
  ASSERT_EQ(m_ticker->EnumConnectionPoints(points.ReleaseAndGetAddressOf()), S_OK);

  // One at a time, as a client walks them, until the list ends.
  IConnectionPoint* point = nullptr;
  std::vector<IID> order;
  // The fetched count may be null here because one element is asked for; S_OK alone says that it
  // was delivered.
  while (points->Next(1, &point, nullptr) == S_OK) {
    order.push_back(InterfaceOf(point));
    // Next hands out a reference with each point, and the reference checks at the end would fail
    // if it were kept.
    point->Release();
  }
  EXPECT_EQ(order, (std::vector<IID>{uuidof<ITickEvent>(), uuidof<IStopEvent>()}));

  // Asking for more than remains gives what there is, with S_FALSE.
  IConnectionPoint* batch[3] = {};
  // Preset to a number the list can't produce, so the check shows that Next writes the count.
  ULONG fetched = 99;
  ASSERT_EQ(points->Reset(), S_OK);
  EXPECT_EQ(points->Next(3, batch, &fetched), S_FALSE);
  ASSERT_EQ(fetched, 2u);
  EXPECT_EQ(InterfaceOf(batch[1]), uuidof<IStopEvent>());
  EXPECT_EQ(batch[2], nullptr);
  for (ULONG i = 0; i < fetched; ++i) batch[i]->Release();
  // The list is used up, so a further call gives S_FALSE and a count of 0 without needing a Reset.
  EXPECT_EQ(points->Next(1, batch, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 0u);

  // Skip, and a clone that goes on from the same place on its own.
  ASSERT_EQ(points->Reset(), S_OK);
  EXPECT_EQ(points->Skip(1), S_OK);
  ComPtr<IEnumConnectionPoints> clone;
  ASSERT_EQ(points->Clone(clone.ReleaseAndGetAddressOf()), S_OK);
  // One point remains, so skipping five falls short and gives S_FALSE. The clone keeps its own
  // position and still delivers the stop point next.
  EXPECT_EQ(points->Skip(5), S_FALSE);
  ASSERT_EQ(clone->Next(1, &point, nullptr), S_OK);
  EXPECT_EQ(InterfaceOf(point), uuidof<IStopEvent>());
  point->Release();

  // Without a fetched count the caller couldn't tell how many of two elements arrived, so null is
  // refused for more than one.
  EXPECT_EQ(points->Next(2, batch, nullptr), E_POINTER);
  EXPECT_EQ(m_ticker->EnumConnectionPoints(nullptr), E_POINTER);

  // The enumerators hold the container (through its points) and nothing
  // more once they go.
  EXPECT_GT(References(m_ticker->GetUnknown()), containerRefs);
  points.Reset();
  clone.Reset();
  EXPECT_EQ(References(m_ticker->GetUnknown()), containerRefs);
}

TEST_F(ConnectionPointTest, PointEnumeratesItsConnectionsInSlotOrderWithReferences) {
  const long liveBefore = GetLiveComObjectCount();
  ComPtr<CTickSink> sinks[] = {CTickSink::CreateObject(), CTickSink::CreateObject(), CTickSink::CreateObject()};
  const DWORD first = Advise(sinks[0].Get());
  const DWORD second = Advise(sinks[1].Get());
  // Frees the first slot so that the third sink lands in front of the second. Slot order is then
  // third, second, which differs from the order of connecting.
  ASSERT_EQ(m_point->Unadvise(first), S_OK);
  const DWORD third = Advise(sinks[2].Get());  // takes the first slot

  ComPtr<IEnumConnections> connections;
  ASSERT_EQ(m_point->EnumConnections(connections.ReleaseAndGetAddressOf()), S_OK);
  // The list was taken when the enumerator was made.
  ASSERT_EQ(m_point->Unadvise(second), S_OK);
  EXPECT_EQ(References(sinks[1].Get()), 2u);  // ours and the enumerator's

  CONNECTDATA batch[3] = {};
  ULONG fetched = 0;
  EXPECT_EQ(connections->Next(3, batch, &fetched), S_FALSE);
  ASSERT_EQ(fetched, 2u);
  EXPECT_EQ(batch[0].dwCookie, third);
  EXPECT_TRUE(IsSameComObject(batch[0].pUnk, sinks[2]->GetUnknown()));
  EXPECT_EQ(batch[1].dwCookie, second);
  EXPECT_TRUE(IsSameComObject(batch[1].pUnk, sinks[1]->GetUnknown()));
  // Each handed-out pointer carries a reference of its own.
  EXPECT_EQ(References(sinks[1].Get()), 3u);
  for (ULONG i = 0; i < fetched; ++i) batch[i].pUnk->Release();
  EXPECT_EQ(References(sinks[1].Get()), 2u);

  connections.Reset();
  EXPECT_EQ(References(sinks[1].Get()), 1u);
  EXPECT_EQ(References(sinks[2].Get()), 2u);  // ours and its connection's
  EXPECT_EQ(m_point->Unadvise(third), S_OK);
  // The sinks lose their last references here, so the live count has to return to its start; the
  // ticker is counted on both sides.
  for (ComPtr<CTickSink>& sink : sinks) sink.Reset();
  EXPECT_EQ(GetLiveComObjectCount(), liveBefore);
}

}  // namespace
