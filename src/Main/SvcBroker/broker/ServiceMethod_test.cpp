// The shared method shape on its own: what reaches the caller for each way
// a body can end, and that results are written all together or not at all.
#include "broker/ServiceMethod.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>

#include "base/LogCapture_test.h"
#include "com/ErrorInfo.h"
#include "model/ContactItem.h"
#include "res/Guids.h"

namespace {

const SServiceClass kClass = {CLSID_CoAddressBook, "CoAddressBook"};

// GetErrorInfo hands over the thread's error object and clears it, so one call both tells whether
// an object was set and leaves none for the next check.
bool TakeErrorInfo() {
  ComPtr<IErrorInfo> info;
  return GetErrorInfo(0, info.ReleaseAndGetAddressOf()) == S_OK;
}

TEST(ServiceMethod, EveryWayABodyEndsGivesItsOwnResultAndOnlyAServiceErrorLeavesErrorInformation) {
  struct Case {
    const char* name;
    std::function<void()> fail;
    // Compared as an exact value: S_FALSE passes SUCCEEDED, so a success test alone would miss the
    // service row.
    HRESULT expected;
    bool errorInfo;
  };
  const Case cases[] = {
      {"service", [] { throw CServiceException(1001, "not found"); }, S_FALSE, true},
      {"record", [] { _com_issue_error(DISP_E_BADINDEX); }, DISP_E_BADINDEX, false},
      {"allocation", [] { throw std::bad_alloc(); }, E_OUTOFMEMORY, false},
      {"anything else", [] { throw std::runtime_error("odd"); }, E_UNEXPECTED, false},
      {"not even an exception class", [] { throw 7; }, E_UNEXPECTED, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zbtest::CLogCapture log;
    // Drops an error object left by an earlier case, so the check after the call sees only what
    // this body caused.
    TakeErrorInfo();
    ULONG count = 5;
    BSTR text = nullptr;
    HRESULT hr = RunServiceMethod(kClass, &count, {"Method"}, [&](CServiceOutputs& out) {
      // Both results are handed over before the body fails. The count staying 5 instead of 9, and
      // the text staying null, show that they are held back until the body has ended well.
      out.Count(&count, 9);
      out.Text(&text, "result");
      c.fail();
    });
    EXPECT_EQ(hr, c.expected);
    EXPECT_EQ(count, 5u);
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(TakeErrorInfo(), c.errorInfo);
    EXPECT_EQ(log.Count("Processed Method..."), 0);
  }
}

TEST(ServiceMethod, AResultThatCannotBeMadeLeavesTheOnesMadeBeforeItUnwritten) {
  BSTR first = nullptr;
  ULONG count = 5;
  HRESULT hr = RunServiceMethod(kClass, &count, SMethodLog{"Method"}.Silent(), [&](CServiceOutputs& out) {
    out.Text(&first, "first");
    out.Count(&count, 9);
    // The null target is refused with E_POINTER, after two valid results were already accepted;
    // neither of those may reach the caller.
    out.Text(nullptr, "second");
  });
  EXPECT_EQ(hr, E_POINTER);
  EXPECT_EQ(first, nullptr);
  EXPECT_EQ(count, 5u);
}

TEST(ServiceMethod, ResultsReplaceWhatTheCallerPassedAndAnEmptyTextIsAnEmptyBstr) {
  // Detach gives up the wrapper's ownership, so the old string is not freed a second time after
  // the method replaces it.
  BSTR inOut = _bstr_t(std::string_view("old path")).Detach();
  BSTR empty = nullptr;
  _variant_t record;
  record.vt = VT_I4;
  CContactItem contact;
  contact.LOCAL_ID = 12;
  HRESULT hr = RunServiceMethod(kClass, &record, SMethodLog{"Method"}.Silent(), [&](CServiceOutputs& out) {
    out.Text(&inOut, "new path");
    out.Text(&empty, "");
    out.Record(&record, contact);
  });
  EXPECT_EQ(hr, S_OK);
  EXPECT_EQ(_bstr_t::FromBstr(inOut).ToUtf8(), "new path");  // the old BSTR is freed by the method
  SysFreeString(inOut);
  // The length alone proves nothing, since SysStringLen also gives 0 for a null BSTR.
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(SysStringLen(empty), 0u);
  SysFreeString(empty);
  CContactItem read;
  read.FromVariant(record);
  EXPECT_EQ(read.LOCAL_ID, 12u);
}

}  // namespace
