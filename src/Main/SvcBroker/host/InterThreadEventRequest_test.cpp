#include "broker/InterThreadEventRequest.h"

#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/MainThreadPoster.h"
#include "broker/EventSinks_test.h"
#include "broker/ServiceBroker.h"
#include "host/ServerModule.h"
#include "stores/StoreSupport.h"
#include "ui/MessageBox.h"
#include "ui/MessageQueue.h"
#include "ui/Window.h"
#include "win32/Thread.h"

namespace {

using zbtest::CRecordingPopup;
using zbtest::CRecordingSink;
using Calls = std::vector<std::string>;

// A posted call that records whether it ran; its token tells whether the
// call (and every copy of it) has been freed.
struct SProbeCall {
  std::shared_ptr<int> token;
  std::shared_ptr<Calls> log;
  std::string name;
  bool throws = false;
  void operator()(CServiceBroker*) const {
    log->push_back(name);
    if (throws) throw std::runtime_error("probe failed");
  }
};

// The module's main thread is the test's main thread: the loop runs here,
// and ends at the quit each test posts last.
class PostedEventTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(g_Module.m_dwMainThreadID, GetCurrentThreadId()); }
  void TearDown() override {
    g_pNotificationPopup = nullptr;
    DiscardThreadMessages();
  }

  void RunLoopUntilQuit() {
    PostQuitMessage(0);
    g_Module.RunMessageLoop();
  }

  SProbeCall Probe(const std::string& name) { return SProbeCall{m_token, m_log, name}; }

  std::shared_ptr<int> m_token = std::make_shared<int>(0);
  std::shared_ptr<Calls> m_log = std::make_shared<Calls>();
};

TEST_F(PostedEventTest, CallsPostedByAWorkerRunOnTheMainThreadInOrder) {
  ComPtr<CServiceBroker> broker = CServiceBroker::CreateObject();
  ComPtr<CRecordingSink> sink = CRecordingSink::CreateObject();
  for (const IID* iid : {&uuidof<ILoopEvent>(), &uuidof<IFrameEvent>(), &uuidof<ICommentEvent>(),
                         &uuidof<ISystemEvent>(), &uuidof<ISubscriberEvent>()}) {
    ComPtr<IConnectionPoint> point;
    ASSERT_EQ(broker->FindConnectionPoint(*iid, point.ReleaseAndGetAddressOf()), S_OK);
    DWORD cookie = 0;
    ASSERT_EQ(point->Advise(sink->GetUnknown(), &cookie), S_OK);
  }
  CRecordingPopup popup;
  g_pNotificationPopup = &popup;

  std::thread worker([] {
    // Texts are copied when the call is posted: the poster's data may go.
    auto caption = std::make_unique<std::string>("Summer");
    auto owner = std::make_unique<std::string>("Bea");
    g_Module.PostEvent(&CServiceBroker::NotifyLoopDeleted, 4UL, *caption, owner->c_str(), 1);
    caption.reset();
    owner.reset();
    std::string message = "Failed to create loop on the server.";
    g_Module.PostEvent(kFireSystemMessageText, message);
    message.clear();
    g_Module.PostEvent(&CProxy_ISystemEvent<CServiceBroker>::Fire_ServerShutdown);
    g_Module.PostEvent(&CProxy_ILoopEvent<CServiceBroker>::Fire_LoopUpdated, 5UL, 1);
    g_Module.PostEvent(&CProxy_IFrameEvent<CServiceBroker>::Fire_FrameRemoved, 5UL, 6UL, 0);
    g_Module.PostEvent(&CProxy_ICommentEvent<CServiceBroker>::Fire_CommentRemoved, 5UL, 6UL, 7UL);
    g_Module.PostEvent(&CProxy_ISubscriberEvent<CServiceBroker>::Fire_SubscriberRemoved, 5UL, 8UL);
    g_Module.PostEvent(&CServiceBroker::NotifyFrameAdded, 5UL, 9UL, 1, 1);
    g_Module.PostEvent(&CServiceBroker::NotifyCommentAdded, 5UL, 9UL, 10UL, 0);
    g_Module.PostEvent(&CServiceBroker::NotifySubscriberAdded, 5UL, 11UL);
  });
  worker.join();
  EXPECT_TRUE(sink->calls.empty());  // nothing runs before the loop takes it

  RunLoopUntilQuit();

  EXPECT_EQ(sink->calls,
            (Calls{"LoopDeleted(4,1)", "SystemMessage(Failed to create loop on the server.)", "ServerShutdown()",
                   "LoopUpdated(5,1)", "FrameRemoved(5,6,0)", "CommentRemoved(5,6,7)", "SubscriberRemoved(5,8)",
                   "FrameAdded(5,9,1)", "CommentAdded(5,9,10)", "SubscriberAdded(5,11)"}));
  EXPECT_EQ(popup.items, (Calls{"LoopDeleted(4,Summer,Bea)", "NewPhoto(5,9)", "NewMember(5,11)"}));
  for (DWORD thread : sink->threads) EXPECT_EQ(thread, GetCurrentThreadId());
}

TEST_F(PostedEventTest, CallIsFreedUnrunWhenNoBrokerExists) {
  ASSERT_EQ(g_Module.m_pBroker, nullptr);
  std::thread([&] { g_Module.PostEvent(Probe("no broker")); }).join();

  RunLoopUntilQuit();

  EXPECT_TRUE(m_log->empty());
  EXPECT_EQ(m_token.use_count(), 1);
}

TEST_F(PostedEventTest, MessageWithoutACallIsIgnored) {
  ComPtr<CServiceBroker> broker = CServiceBroker::CreateObject();
  ASSERT_TRUE(PostThreadMessage(g_Module.m_dwMainThreadID, kPostedEventMessage, 0, 0));
  // A payload of another type is no call either; the loop still frees it.
  ASSERT_TRUE(PostThreadPayload(g_Module.m_dwMainThreadID, kPostedEventMessage, 0,
                                std::make_unique<std::shared_ptr<int>>(m_token)));
  g_Module.PostEvent(Probe("after"));

  RunLoopUntilQuit();

  EXPECT_EQ(*m_log, Calls{"after"});
  EXPECT_EQ(m_token.use_count(), 1);
}

TEST_F(PostedEventTest, CallsQueuedBehindTheQuitAreFreedUnrun) {
  ComPtr<CServiceBroker> broker = CServiceBroker::CreateObject();
  g_Module.PostEvent(Probe("before quit"));
  PostQuitMessage(0);
  g_Module.PostEvent(Probe("after quit"));

  g_Module.RunMessageLoop();

  EXPECT_EQ(*m_log, Calls{"before quit"});
  EXPECT_EQ(m_token.use_count(), 1);
}

TEST_F(PostedEventTest, CallThatThrowsDoesNotEndTheLoop) {
  ComPtr<CServiceBroker> broker = CServiceBroker::CreateObject();
  SProbeCall failing = Probe("failing");
  failing.throws = true;
  g_Module.PostEvent(failing);
  g_Module.PostEvent(Probe("next"));

  RunLoopUntilQuit();

  EXPECT_EQ(*m_log, (Calls{"failing", "next"}));
}

TEST_F(PostedEventTest, EventThatCannotBeBuiltIsLostWithoutThrowing) {
  // A call whose copy fails for want of memory, as copying an event's texts
  // may: posting reports success and the loop goes on with the next event.
  struct SUncopyableCall {
    SUncopyableCall() = default;
    SUncopyableCall(const SUncopyableCall&) { throw std::bad_alloc(); }
    void operator()(CServiceBroker*) const {}
  };
  ComPtr<CServiceBroker> broker = CServiceBroker::CreateObject();
  bool posted = false;
  EXPECT_NO_THROW(posted = g_Module.PostEvent(SUncopyableCall()));
  EXPECT_TRUE(posted);
  g_Module.PostEvent(Probe("next"));

  RunLoopUntilQuit();

  EXPECT_EQ(*m_log, Calls{"next"});
}

TEST_F(PostedEventTest, EventsTheStoresPostTakeTheSameRoadInTheSameOrder) {
  // The replication side raises events through the stores (PostBrokerEvent,
  // which knows only IMainThreadPoster); they cross on the module's PostEvent
  // like any other, so one worker's events keep their order whichever way
  // it names them.
  ComPtr<CServiceBroker> broker = CServiceBroker::CreateObject();
  ComPtr<CRecordingSink> sink = CRecordingSink::CreateObject();
  ComPtr<IConnectionPoint> point;
  ASSERT_EQ(broker->FindConnectionPoint(uuidof<ISystemEvent>(), point.ReleaseAndGetAddressOf()), S_OK);
  DWORD cookie = 0;
  ASSERT_EQ(point->Advise(sink->GetUnknown(), &cookie), S_OK);
  DWORD ranOn = 0;
  std::thread([&] {
    stores::PostBrokerEvent([](IBrokerEvents& events) { events.Fire_SystemMessage("first"); });
    g_Module.PostEvent(kFireSystemMessageText, std::string("second"));
    EXPECT_TRUE(PostToMainThread([&] { ranOn = GetCurrentThreadId(); }));
    stores::PostBrokerEvent([](IBrokerEvents& events) { events.Fire_ServerShutdown(); });
  }).join();

  RunLoopUntilQuit();

  EXPECT_EQ(sink->calls, (Calls{"SystemMessage(first)", "SystemMessage(second)", "ServerShutdown()"}));
  EXPECT_EQ(ranOn, GetCurrentThreadId());
  for (DWORD thread : sink->threads) EXPECT_EQ(thread, GetCurrentThreadId());
}

TEST_F(PostedEventTest, RequestRunsItsCallOnlyWithABroker) {
  auto request = MakeEventRequest(Probe("direct"));
  request->Execute(nullptr);
  EXPECT_TRUE(m_log->empty());
  ComPtr<CServiceBroker> broker = CServiceBroker::CreateObject();
  request->Execute(broker.Get());
  EXPECT_EQ(*m_log, Calls{"direct"});
}

}  // namespace

TEST_F(PostedEventTest, EventsReachClientsWhileAMessageBoxWaitsForThePerson) {
  ComPtr<CServiceBroker> broker = CServiceBroker::CreateObject();
  ComPtr<CRecordingSink> sink = CRecordingSink::CreateObject();
  ComPtr<IConnectionPoint> point;
  ASSERT_EQ(broker->FindConnectionPoint(uuidof<ILoopEvent>(), point.ReleaseAndGetAddressOf()), S_OK);
  DWORD cookie = 0;
  ASSERT_EQ(point->Advise(sink->GetUnknown(), &cookie), S_OK);
  CRecordingPopup popup;
  g_pNotificationPopup = &popup;

  // The person leaves the box open until the worker's events have reached
  // the client and the popup; they arrive in the order they were posted.
  // The worker's last word is for a window: should the events wait behind
  // the box, that ends the wait rather than leave the box open for ever.
  struct CWaker : CWindowObject {
    bool woken = false;
    BOOL ProcessWindowMessage(HWND, UINT message, WPARAM, LPARAM, LRESULT&) override {
      woken = woken || message == WM_NULL;
      return FALSE;
    }
  } waker;
  const HWND wake = waker.Create();
  std::thread worker;
  SetMessageBoxHook([&](const MessageBoxInfo&) -> std::optional<int> {
    if (!worker.joinable()) {
      worker = std::thread([wake] {
        g_Module.PostEvent(&CProxy_ILoopEvent<CServiceBroker>::Fire_LoopUpdated, 5UL, 1);
        g_Module.PostEvent(&CServiceBroker::NotifyLoopDeleted, 4UL, std::string("Summer"), "Bea", 1);
        PostMessage(wake, WM_NULL, 0, 0);
      });
    }
    if (sink->calls.size() < 2 && !waker.woken) return std::nullopt;
    m_log->push_back("answered after " + std::to_string(sink->calls.size()) + " events");
    return IDOK;
  });
  g_Module.PostEvent(Probe("opens the box"));
  g_Module.PostEvent([this](CServiceBroker*) {
    m_log->push_back("box " + std::to_string(MessageBox(nullptr, "Unable to open the photo", "", MB_OK)));
    PostQuitMessage(0);  // a quit queued earlier would close the box
  });

  g_Module.RunMessageLoop();
  worker.join();
  SetMessageBoxHook(nullptr);

  EXPECT_EQ(*m_log, (Calls{"opens the box", "answered after 2 events", "box 1"}));
  EXPECT_EQ(sink->calls, (Calls{"LoopUpdated(5,1)", "LoopDeleted(4,1)"}));
  EXPECT_EQ(popup.items, (Calls{"LoopDeleted(4,Summer,Bea)"}));
}
