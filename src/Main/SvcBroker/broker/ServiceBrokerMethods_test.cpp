// The broker's own methods over its real store and a recording server
// module: what they write back and how a failure reaches the caller.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "broker/ServiceBroker.h"
#include "broker/ServiceContext.h"
#include "com/ErrorInfo.h"
#include "stores/BrokerHost.h"
#include "stores/BrokerStoreFixture_test.h"
#include "win32/Thread.h"

namespace {

using zbtest::CTestBrokerHost;

class ServiceBrokerMethodsTest : public zbtest::BrokerStoreFixture {
 protected:
  void SetUp() override {
    BrokerStoreFixture::SetUp();
    // The host has to be in place before CreateObject: a broker made without one answers
    // E_UNEXPECTED, as the last test shows.
    SetBrokerHost(&m_host);
    m_broker = CServiceBroker::CreateObject();
    // Error information belongs to the thread and reading it clears it, so this read drops
    // whatever an earlier test left behind.
    ComPtr<IErrorInfo> stale;
    GetErrorInfo(0, stale.ReleaseAndGetAddressOf());
  }
  void TearDown() override {
    // Teardown runs in the reverse order of SetUp: the broker goes while its host and the
    // fixture's store still exist.
    m_broker.Reset();
    SetBrokerHost(nullptr);
    BrokerStoreFixture::TearDown();
  }

  ComPtr<CServiceBroker> m_broker;
};

TEST_F(ServiceBrokerMethodsTest, AnUnknownSessionKeyIsSFalseWithTheBrokersErrorInformation) {
  // S_FALSE passes a SUCCEEDED check, so the reason for the refusal can be learned only from the
  // error information read below.
  EXPECT_EQ(m_broker->Disconnect(0, 0), S_FALSE);
  ComPtr<IErrorInfo> info;
  ASSERT_EQ(GetErrorInfo(0, info.ReleaseAndGetAddressOf()), S_OK);
  GUID guid{};
  info->GetGUID(&guid);
  EXPECT_EQ(guid, CLSID_CoServiceBroker);
  _bstr_t source, description;
  info->GetSource(reinterpret_cast<BSTR*>(&source));
  info->GetDescription(reinterpret_cast<BSTR*>(&description));
  EXPECT_EQ(source.ToUtf8(), "CoServiceBroker");
  // The expected text is built from message 1052 with argument 122, so the test fixes the message
  // and its argument without repeating the wording.
  EXPECT_EQ(description.ToUtf8(), CServiceException(1052, static_cast<UINT>(122)).GetMessage());
  DWORD helpContext = 0;
  info->GetHelpContext(&helpContext);
  EXPECT_EQ(helpContext, 1052u);

  // The same unknown key 0 is accepted once bExit is set.
  EXPECT_EQ(m_broker->Disconnect(0, 1), S_OK);
}

TEST_F(ServiceBrokerMethodsTest, SessionAndCacheResultsAreWrittenBack) {
  ULONG key = 0, size = 0;
  EXPECT_EQ(m_broker->Connect(&key), S_OK);
  EXPECT_EQ(key, CTestBrokerHost::kSessionKey);
  EXPECT_EQ(m_broker->GetCacheUsage(&size), S_OK);
  EXPECT_EQ(size, CTestBrokerHost::kCacheUsage);
  EXPECT_EQ(m_broker->ClearCache(), S_OK);
  EXPECT_EQ(m_broker->ApplySettingChanges(), S_OK);
}

TEST_F(ServiceBrokerMethodsTest, ACachedAdWithoutCaptionGivesAnEmptyBstrAndAFailureLeavesAllThreeTexts) {
  const std::string image = adFolder + "/banner_thumb";
  Execute("INSERT INTO ZB_TAB_AD_FRAME(AD_TYPE, CAPTION, CLICK_URL, AD_IMAGE_PATH) VALUES('thumb', '', 'http://x/', '" +
          image + "')");
  _bstr_t kind("thumb");
  BSTR caption = nullptr, clickUrl = nullptr, path = nullptr;

  // The ad lists are filled by Connect: before it nothing is cached.
  EXPECT_EQ(m_broker->GetCachedAdImage(kind.GetBSTR(), &caption, &clickUrl, &path), S_FALSE);
  EXPECT_EQ(caption, nullptr);
  EXPECT_EQ(clickUrl, nullptr);
  EXPECT_EQ(path, nullptr);

  ULONG key = 0;
  ASSERT_EQ(m_broker->Connect(&key), S_OK);
  ASSERT_EQ(m_broker->GetCachedAdImage(kind.GetBSTR(), &caption, &clickUrl, &path), S_OK);
  // SysStringLen gives 0 for a null BSTR too, so this check is what proves that an empty string
  // was allocated.
  ASSERT_NE(caption, nullptr);
  EXPECT_EQ(SysStringLen(caption), 0u);
  EXPECT_EQ(_bstr_t::FromBstr(clickUrl).ToUtf8(), "http://x/");
  EXPECT_EQ(_bstr_t::FromBstr(path).ToUtf8(), image);
  // The strings returned through the three pointers belong to the caller.
  for (BSTR text : {caption, clickUrl, path}) SysFreeString(text);
}

TEST_F(ServiceBrokerMethodsTest, TheAdMethodsLogNothingAndTheOthersLogTheirCall) {
  _bstr_t kind("thumb");
  BSTR caption = nullptr, clickUrl = nullptr, path = nullptr;
  m_log.Clear();
  m_broker->GetCachedAdImage(kind.GetBSTR(), &caption, &clickUrl, &path);
  m_broker->SetPrintClick(3);
  // Clears the error information that the calls above may have set; the temporary pointer releases
  // it at the end of the statement.
  GetErrorInfo(0, ComPtr<IErrorInfo>().ReleaseAndGetAddressOf());
  std::vector<std::string> logged;
  for (const auto& line : m_log.Lines()) {
    // Error lines are left out, because a call that fails here may log its failure; what must be
    // missing is the opening and closing lines.
    if (line.level != ILogger::LevelError) logged.push_back(line.text);
  }
  // The streamed part is evaluated only when the check fails, so front() is not reached on an
  // empty list.
  EXPECT_TRUE(logged.empty()) << logged.front();

  m_log.Clear();
  ULONG size = 0;
  ASSERT_EQ(m_broker->GetCacheUsage(&size), S_OK);
  char context[96];
  snprintf(context, sizeof context, "Service context: ThreadId [%d], Object [%08X]",
           static_cast<int>(GetCurrentThreadId()), GetObjectLogId(m_broker.Get()));
  EXPECT_EQ(m_log.Texts(), (std::vector<std::string>{std::string(52, '='), "Processing GetCacheUsage", context,
                                                     "Processed GetCacheUsage..."}));
}

TEST_F(ServiceBrokerMethodsTest, ABrokerMadeWithoutAHostServesNoMethod) {
  SetBrokerHost(nullptr);
  ComPtr<CServiceBroker> bare = CServiceBroker::CreateObject();
  // 77 is a marker: finding it unchanged shows that the refused call did not write to its output.
  ULONG key = 77;
  EXPECT_EQ(bare->Connect(&key), E_UNEXPECTED);
  EXPECT_EQ(key, 77u);
}

}  // namespace
