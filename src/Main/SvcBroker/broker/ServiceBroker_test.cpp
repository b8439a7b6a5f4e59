/*
 * Exercises the broker as an event source: how sinks find and join its five connection points, how
 * each Fire_ or Notify call arrives at them, and when the notification popup hears of it too.
 * Recording sinks turn every event into a line of text such as "LoopUpdated(2,1)", so a test
 * compares whole call lists, order included. Most tests share one path: get a point from the
 * broker, advise a sink, fire, then read the sink's calls. The popup is reached through the global
 * g_pNotificationPopup, which a test has to set before it calls a Notify method.
 */
#include "broker/ServiceBroker.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "broker/BrokerSite.h"
#include "broker/EventSinks_test.h"

namespace {

using zbtest::CRecordingPopup;
using zbtest::CRecordingSink;
using Calls = std::vector<std::string>;

// A sink that answers none of the event interfaces.
class CPlainObject : public ComObject<CPlainObject, ISupportErrorInfo> {
 public:
  HRESULT InterfaceSupportsErrorInfo(REFIID) override { return S_FALSE; }
};

// GoogleTest builds a new fixture object for each test, so every test starts with its own broker
// and no connected sinks.
class ServiceBrokerTest : public testing::Test {
 protected:
  // A test may point this global at a popup on its own stack, so it must not carry over into the
  // next test.
  void TearDown() override { g_pNotificationPopup = nullptr; }

  // Uses EXPECT because ASSERT cannot be used in a function that returns a value; on failure the
  // caller gets an empty pointer.
  ComPtr<IConnectionPoint> Point(REFIID iid) {
    ComPtr<IConnectionPoint> point;
    EXPECT_EQ(m_broker->FindConnectionPoint(iid, point.ReleaseAndGetAddressOf()), S_OK);
    return point;
  }
  // Connects `sink` to every event interface.
  void AdviseAll(CRecordingSink* sink) {
    // One sink holds all five connections, so its single call list keeps the order of events
    // across interfaces. The cookies are dropped, as no test that uses this helper disconnects the
    // sink again.
    for (const IID* iid : {&uuidof<ILoopEvent>(), &uuidof<IFrameEvent>(), &uuidof<ICommentEvent>(),
                           &uuidof<ISystemEvent>(), &uuidof<ISubscriberEvent>()}) {
      DWORD cookie = 0;
      ASSERT_EQ(Point(*iid)->Advise(sink->GetUnknown(), &cookie), S_OK);
    }
  }

  ComPtr<CServiceBroker> m_broker = CServiceBroker::CreateObject();
};

TEST(ServiceBrokerSiteTest, ConstructionAnnouncesTheBrokerAndDestructionTakesItBack) {
  struct CRecordingSite : IBrokerSite {
    void BrokerCreated(CServiceBroker* broker) override { calls.push_back({"created", broker}); }
    void BrokerDestroyed(CServiceBroker* broker) override { calls.push_back({"destroyed", broker}); }
    std::vector<std::pair<std::string, CServiceBroker*>> calls;
  } site;
  SetBrokerSite(&site);
  ComPtr<CServiceBroker> broker = CServiceBroker::CreateObject();
  // Kept for its address only: after Reset the object is gone, and the pointer is compared but not
  // followed.
  CServiceBroker* raw = broker.Get();
  broker.Reset();
  // The site is a local object, so it is unregistered before it goes out of scope.
  SetBrokerSite(nullptr);
  const std::vector<std::pair<std::string, CServiceBroker*>> expected = {{"created", raw}, {"destroyed", raw}};
  EXPECT_EQ(site.calls, expected);
}

TEST_F(ServiceBrokerTest, OffersTheFiveEventInterfacesAndRefusesOthers) {
  for (const IID* iid : {&uuidof<ILoopEvent>(), &uuidof<IFrameEvent>(), &uuidof<ICommentEvent>(),
                         &uuidof<ISystemEvent>(), &uuidof<ISubscriberEvent>()}) {
    ComPtr<IConnectionPoint> point = Point(*iid);
    // Starts from GUID_NULL so that a point which wrote nothing could not pass the comparison.
    IID answered = GUID_NULL;
    ASSERT_TRUE(point);
    EXPECT_EQ(point->GetConnectionInterface(&answered), S_OK);
    EXPECT_EQ(answered, *iid);
  }
  ComPtr<IConnectionPoint> point;
  // The broker implements IServiceBroker itself, but it is no source of events through it, so
  // there is no point to find.
  EXPECT_EQ(m_broker->FindConnectionPoint(uuidof<IServiceBroker>(), point.ReleaseAndGetAddressOf()),
            CONNECT_E_NOCONNECTION);

  ComPtr<CPlainObject> plain = CPlainObject::CreateObject();
  DWORD cookie = 0;
  // Here the point exists and the sink is at fault: it does not answer ISystemEvent, so the
  // connection is refused.
  EXPECT_EQ(Point(uuidof<ISystemEvent>())->Advise(plain->GetUnknown(), &cookie), CONNECT_E_CANNOTCONNECT);

  EXPECT_EQ(m_broker->InterfaceSupportsErrorInfo(uuidof<IServiceBroker>()), S_OK);
  EXPECT_EQ(m_broker->InterfaceSupportsErrorInfo(uuidof<ISystemEvent>()), S_FALSE);
}

TEST_F(ServiceBrokerTest, EnumeratesItsPointsInTheFixedOrder) {
  ComPtr<IEnumConnectionPoints> points;
  ASSERT_EQ(m_broker->EnumConnectionPoints(points.ReleaseAndGetAddressOf()), S_OK);
  IConnectionPoint* batch[6] = {};
  ULONG fetched = 0;
  // Six are asked for and five exist, so the answer is S_FALSE with fetched at 5. The spare place
  // shows that there is no sixth point.
  EXPECT_EQ(points->Next(6, batch, &fetched), S_FALSE);
  std::vector<IID> order;
  for (ULONG i = 0; i < fetched; ++i) {
    IID iid = GUID_NULL;
    EXPECT_EQ(batch[i]->GetConnectionInterface(&iid), S_OK);
    order.push_back(iid);
    // Next hands over one reference for each point, which the caller must release.
    batch[i]->Release();
  }
  EXPECT_EQ(order, (std::vector<IID>{uuidof<ILoopEvent>(), uuidof<IFrameEvent>(), uuidof<ICommentEvent>(),
                                     uuidof<ISystemEvent>(), uuidof<ISubscriberEvent>()}));
}

// Fires each event once with distinct arguments, so that a swapped or dropped one shows up in the
// text. Fire_LoopDeleted also takes the caption and owner, but the recorded event has just the id
// and the flag: (4, "caption", "owner", 1) becomes "LoopDeleted(4,1)".
TEST_F(ServiceBrokerTest, EveryFireReachesItsEventWithItsArguments) {
  ComPtr<CRecordingSink> sink = CRecordingSink::CreateObject();
  AdviseAll(sink.Get());

  m_broker->Fire_LoopCreated(1);
  m_broker->Fire_LoopUpdated(2, 1);
  m_broker->Fire_LoopRemoved(3, 0);
  m_broker->Fire_LoopDeleted(4, "caption", "owner", 1);
  m_broker->Fire_LoopAdded(5);
  m_broker->Fire_AllLoopsPlayed();
  m_broker->Fire_AllLoopsHidden();
  m_broker->Fire_LoopSubscribed(6);
  m_broker->Fire_FrameCreated(1, 2);
  m_broker->Fire_FrameUpdated(1, 2, 1);
  m_broker->Fire_ThumbnailImageSet(1, 3, 0);
  m_broker->Fire_FrameRemoved(1, 4, 1);
  m_broker->Fire_CommentCreated(1, 2, 3);
  m_broker->Fire_CommentRemoved(1, 2, 4);
  // The bytes C3 A9 are UTF-8 for an accented e. Getting them back unchanged shows that the text
  // survives the conversion to a BSTR and back, line break included.
  m_broker->Fire_SystemMessage("Failed to create comment on the server.\r\nReason: \xC3\xA9t\xC3\xA9");
  m_broker->Fire_SystemMessage(std::string("second form"));
  m_broker->Fire_ServerShutdown();
  m_broker->Fire_SubscriberRemoved(7, 8);

  EXPECT_EQ(sink->calls, (Calls{"LoopCreated(1)", "LoopUpdated(2,1)", "LoopRemoved(3,0)", "LoopDeleted(4,1)",
                                "LoopAdded(5)", "AllLoopsPlayed()", "AllLoopsHidden()", "LoopSubscribed(6)",
                                "FrameCreated(1,2)", "FrameUpdated(1,2,1)", "ThumbnailImageSet(1,3,0)",
                                "FrameRemoved(1,4,1)", "CommentCreated(1,2,3)", "CommentRemoved(1,2,4)",
                                "SystemMessage(Failed to create comment on the server.\r\nReason: \xC3\xA9t\xC3\xA9)",
                                "SystemMessage(second form)", "ServerShutdown()", "SubscriberRemoved(7,8)"}));
}

TEST_F(ServiceBrokerTest, TheLayersBelowReachEveryEventThroughTheirInterface) {
  ComPtr<CRecordingSink> sink = CRecordingSink::CreateObject();
  AdviseAll(sink.Get());
  // Calling through the base reference proves that each of these methods is part of IBrokerEvents;
  // one missing there would not compile.
  IBrokerEvents& events = *m_broker.Get();

  events.Fire_LoopCreated(1);
  events.Fire_LoopUpdated(2, 1);
  events.Fire_LoopRemoved(3, 0);
  events.Fire_LoopAdded(5);
  events.Fire_AllLoopsPlayed();
  events.Fire_AllLoopsHidden();
  events.Fire_LoopSubscribed(6);
  events.Fire_FrameCreated(1, 2);
  events.Fire_FrameUpdated(1, 2, 1);
  events.Fire_ThumbnailImageSet(1, 3, 0);
  events.Fire_FrameRemoved(1, 4, 1);
  events.Fire_CommentCreated(1, 2, 3);
  events.Fire_CommentRemoved(1, 2, 4);
  events.Fire_SystemMessage("text form");
  events.Fire_ServerShutdown();
  events.Fire_SubscriberRemoved(7, 8);
  // The Notify calls come out as plain events. Their last argument, where it asks for a popup, is
  // not passed on: NotifyFrameAdded(1, 5, 0, 1) is seen as "FrameAdded(1,5,0)".
  events.NotifyLoopDeleted(4, "caption", "owner", 1);
  events.NotifyFrameAdded(1, 5, 0, 1);
  events.NotifyCommentAdded(1, 5, 6, 1);
  events.NotifySubscriberAdded(7, 9);

  EXPECT_EQ(
      sink->calls,
      (Calls{"LoopCreated(1)",        "LoopUpdated(2,1)",         "LoopRemoved(3,0)",    "LoopAdded(5)",
             "AllLoopsPlayed()",      "AllLoopsHidden()",         "LoopSubscribed(6)",   "FrameCreated(1,2)",
             "FrameUpdated(1,2,1)",   "ThumbnailImageSet(1,3,0)", "FrameRemoved(1,4,1)", "CommentCreated(1,2,3)",
             "CommentRemoved(1,2,4)", "SystemMessage(text form)", "ServerShutdown()",    "SubscriberRemoved(7,8)",
             "LoopDeleted(4,1)",      "FrameAdded(1,5,0)",        "CommentAdded(1,5,6)", "SubscriberAdded(7,9)"}));
}

TEST_F(ServiceBrokerTest, SystemMessageWithANullTextDeliversANullBstr) {
  ComPtr<CRecordingSink> sink = CRecordingSink::CreateObject();
  AdviseAll(sink.Get());
  // The cast names the const char* form. Null and "" must stay distinct on the way: the first
  // arrives as a null BSTR, the second as an empty text.
  EXPECT_EQ(m_broker->Fire_SystemMessage(static_cast<const char*>(nullptr)), S_OK);
  m_broker->Fire_SystemMessage("");
  EXPECT_EQ(sink->calls, (Calls{"SystemMessage(<null>)", "SystemMessage()"}));
}

TEST_F(ServiceBrokerTest, FailingOrThrowingSinkDoesNotStopTheOthers) {
  struct Row {
    const char* name;
    HRESULT first;
    bool firstThrows;
  } rows[] = {{"first fails", E_FAIL, false}, {"first throws", S_OK, true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ComPtr<CRecordingSink> first = CRecordingSink::CreateObject();
    ComPtr<CRecordingSink> second = CRecordingSink::CreateObject();
    first->result = row.first;
    first->throws = row.firstThrows;
    // S_FALSE differs from the first sink's E_FAIL and from the S_OK of a fire without sinks, so
    // the result checked below can have come only from this sink.
    second->result = S_FALSE;
    ComPtr<IConnectionPoint> point = Point(uuidof<IFrameEvent>());
    DWORD cookies[2] = {};
    ASSERT_EQ(point->Advise(first->GetUnknown(), &cookies[0]), S_OK);
    ASSERT_EQ(point->Advise(second->GetUnknown(), &cookies[1]), S_OK);

    EXPECT_EQ(m_broker->Fire_FrameUpdated(1, 2, 0), S_FALSE);  // the second sink's answer
    EXPECT_EQ(first->calls.size(), 1u);
    EXPECT_EQ(second->calls, Calls{"FrameUpdated(1,2,0)"});
    // Both rows use the same broker, so the sinks of the first row must be gone before the second
    // row counts its calls.
    point->Unadvise(cookies[0]);
    point->Unadvise(cookies[1]);
  }
}

// With nobody connected, a fire has no sink's answer to return and gives S_OK.
TEST_F(ServiceBrokerTest, NoSinkMeansNothingIsCalledAndSuccess) {
  EXPECT_EQ(m_broker->Fire_ServerShutdown(), S_OK);
  EXPECT_EQ(m_broker->NotifySubscriberAdded(1, 2), S_OK);
}

TEST_F(ServiceBrokerTest, DisconnectedSinkIsSkippedAndItsPlaceReused) {
  ComPtr<CRecordingSink> a = CRecordingSink::CreateObject();
  ComPtr<CRecordingSink> b = CRecordingSink::CreateObject();
  ComPtr<CRecordingSink> c = CRecordingSink::CreateObject();
  ComPtr<IConnectionPoint> point = Point(uuidof<ISubscriberEvent>());
  DWORD cookieA = 0, cookieB = 0, cookieC = 0;
  ASSERT_EQ(point->Advise(a->GetUnknown(), &cookieA), S_OK);
  ASSERT_EQ(point->Advise(b->GetUnknown(), &cookieB), S_OK);
  // Leaves a gap in front of b: the next fire has to step over it, and the Advise of c afterwards
  // should fill it.
  ASSERT_EQ(point->Unadvise(cookieA), S_OK);
  m_broker->Fire_SubscriberRemoved(1, 1);
  ASSERT_EQ(point->Advise(c->GetUnknown(), &cookieC), S_OK);
  m_broker->Fire_SubscriberRemoved(1, 2);

  EXPECT_TRUE(a->calls.empty());
  EXPECT_EQ(b->calls, (Calls{"SubscriberRemoved(1,1)", "SubscriberRemoved(1,2)"}));
  EXPECT_EQ(c->calls, Calls{"SubscriberRemoved(1,2)"});
  // Three sinks were advised, but c took the place a had left, so there are two slots and not
  // three. The qualified name picks the Point of the ISubscriberEvent base.
  EXPECT_EQ(m_broker->CProxy_ISubscriberEvent<CServiceBroker>::Point().GetSlotCount(), 2u);
}

TEST_F(ServiceBrokerTest, SinkThatUnadvisesItselfOrAdvisesAnotherDuringAFireLeavesTheWalkSound) {
  ComPtr<IConnectionPoint> point = Point(uuidof<ILoopEvent>());
  ComPtr<CRecordingSink> leaving = CRecordingSink::CreateObject();
  ComPtr<CRecordingSink> staying = CRecordingSink::CreateObject();
  ComPtr<CRecordingSink> late = CRecordingSink::CreateObject();
  DWORD leavingCookie = 0, stayingCookie = 0, lateCookie = 0;
  ASSERT_EQ(point->Advise(leaving->GetUnknown(), &leavingCookie), S_OK);
  ASSERT_EQ(point->Advise(staying->GetUnknown(), &stayingCookie), S_OK);
  leaving->onEvent = [&] {
    // Makes the handler do its work once: after the first event lateCookie is set, and a further
    // call would return here.
    if (lateCookie != 0) return;
    point->Unadvise(leavingCookie);  // while the walk is on this very sink
    point->Advise(late->GetUnknown(), &lateCookie);
  };

  m_broker->Fire_LoopAdded(9);
  m_broker->Fire_LoopAdded(10);

  EXPECT_EQ(leaving->calls, Calls{"LoopAdded(9)"});
  EXPECT_EQ(staying->calls, (Calls{"LoopAdded(9)", "LoopAdded(10)"}));
  // The late sink joined while event 9 was being delivered and does not hear it; its first event
  // is 10. The staying sink gets both, so the change in the list made the walk neither skip nor
  // repeat it.
  EXPECT_EQ(late->calls, Calls{"LoopAdded(10)"});
}

// Each row gives a Notify call, the event it must fire and the news item the popup must get. The
// event goes out in every row; the item needs a popup and, for frames and comments, a last
// argument other than 0. A deleted loop and a new member have no such flag. The two texts may
// differ: NotifyCommentAdded(3, 4, 5, 1) fires "CommentAdded(3,4,5)" but the popup gets
// "NewComment(3,5)", without the frame id.
TEST_F(ServiceBrokerTest, NotifyOperationsFireFirstThenTellThePopupWhenTheyShould) {
  struct Row {
    const char* name;
    bool popup;
    std::function<HRESULT(CServiceBroker&)> notify;
    Calls fired;
    Calls items;
  } rows[] = {
      {"loop deleted",
       true,
       [](CServiceBroker& b) { return b.NotifyLoopDeleted(3, "Trip", "Ann", 1); },
       {"LoopDeleted(3,1)"},
       {"LoopDeleted(3,Trip,Ann)"}},
      {"frame added, notify",
       true,
       [](CServiceBroker& b) { return b.NotifyFrameAdded(3, 4, 1, 1); },
       {"FrameAdded(3,4,1)"},
       {"NewPhoto(3,4)"}},
      {"frame added, no notify",
       true,
       [](CServiceBroker& b) { return b.NotifyFrameAdded(3, 4, 0, 0); },
       {"FrameAdded(3,4,0)"},
       {}},
      {"frame added, no popup",
       false,
       [](CServiceBroker& b) { return b.NotifyFrameAdded(3, 4, 1, 1); },
       {"FrameAdded(3,4,1)"},
       {}},
      {"comment added, notify",
       true,
       [](CServiceBroker& b) { return b.NotifyCommentAdded(3, 4, 5, 1); },
       {"CommentAdded(3,4,5)"},
       {"NewComment(3,5)"}},
      {"comment added, no notify",
       true,
       [](CServiceBroker& b) { return b.NotifyCommentAdded(3, 4, 5, 0); },
       {"CommentAdded(3,4,5)"},
       {}},
      {"member added",
       true,
       [](CServiceBroker& b) { return b.NotifySubscriberAdded(3, 6); },
       {"SubscriberAdded(3,6)"},
       {"NewMember(3,6)"}},
      {"member added, no popup",
       false,
       [](CServiceBroker& b) { return b.NotifySubscriberAdded(3, 6); },
       {"SubscriberAdded(3,6)"},
       {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ComPtr<CServiceBroker> broker = CServiceBroker::CreateObject();
    // AdviseAll looks up its points through m_broker, so the row's new broker has to be put there.
    // A new broker also leaves the sinks of earlier rows behind.
    m_broker = broker;
    ComPtr<CRecordingSink> sink = CRecordingSink::CreateObject();
    // A result other than S_OK shows that Notify returns the sink's answer, with or without a
    // popup.
    sink->result = S_FALSE;
    AdviseAll(sink.Get());
    CRecordingPopup popup;
    Calls seenByPopupAtFire;
    // Copies the popup's items at the moment the event arrives, which is how the order of the two
    // steps can be checked afterwards.
    sink->onEvent = [&] { seenByPopupAtFire = popup.items; };
    g_pNotificationPopup = row.popup ? &popup : nullptr;

    EXPECT_EQ(row.notify(*broker), S_FALSE);

    EXPECT_EQ(sink->calls, row.fired);
    EXPECT_EQ(popup.items, row.items);
    EXPECT_TRUE(seenByPopupAtFire.empty());  // the event went out before the news item
  }
}

}  // namespace
