/*
 * Tests the per-thread error record by writing it through SetErrorRecord, or through
 * CreateErrorInfo and SetErrorInfo, and taking it back with GetErrorInfo. A take empties the slot,
 * so each step depends on what the earlier ones left there. The cases cover the round trip of the
 * fields, separation between two threads, and replacing or clearing a record.
 */
#include "com/ErrorInfo.h"

#include <gtest/gtest.h>

#include <thread>

#include "com/TextConversion.h"

namespace {

constexpr GUID kSourceClass = {0x7E3A9B20, 0x11C4, 0x4D5E, {0x8F, 0x90, 0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6}};

// Calls one of the text getters through a member pointer and frees the BSTR it returns. A null
// text becomes "<null>", so a field that was never set can be told from an empty one.
std::string TakeText(HRESULT (IErrorInfo::*getter)(BSTR*), IErrorInfo* info) {
  BSTR text = nullptr;
  EXPECT_EQ((info->*getter)(&text), S_OK);
  std::string result = text ? BstrToUtf8(text) : "<null>";
  SysFreeString(text);
  return result;
}

TEST(ErrorInfoTest, RecordSetOnAThreadIsReadBackOnceWithEveryField) {
  ASSERT_EQ(SetErrorRecord(kSourceClass, _bstr_t("CoCommentLog"), _bstr_t("Loop not found"), 1104), S_OK);

  ComPtr<IErrorInfo> info;
  ASSERT_EQ(GetErrorInfo(0, info.ReleaseAndGetAddressOf()), S_OK);
  GUID guid = GUID_NULL;
  EXPECT_EQ(info->GetGUID(&guid), S_OK);
  EXPECT_EQ(guid, kSourceClass);
  EXPECT_EQ(TakeText(&IErrorInfo::GetSource, info.Get()), "CoCommentLog");
  EXPECT_EQ(TakeText(&IErrorInfo::GetDescription, info.Get()), "Loop not found");
  // SetErrorRecord takes no help file, so this field must read back as never set.
  EXPECT_EQ(TakeText(&IErrorInfo::GetHelpFile, info.Get()), "<null>");
  DWORD context = 0;
  EXPECT_EQ(info->GetHelpContext(&context), S_OK);
  EXPECT_EQ(context, 1104u);

  // Taking the record clears the thread's slot.
  ComPtr<IErrorInfo> again;
  EXPECT_EQ(GetErrorInfo(0, again.ReleaseAndGetAddressOf()), S_FALSE);
  EXPECT_FALSE(again);
}

// The main thread's record is in place before the worker starts, so the worker's S_FALSE shows
// that its slot is separate. The main record must still be there after the worker has set and
// taken its own.
TEST(ErrorInfoTest, EachThreadKeepsItsOwnRecord) {
  ASSERT_EQ(SetErrorRecord(kSourceClass, _bstr_t("main"), _bstr_t("main thread"), 1), S_OK);
  std::string seenByWorker;
  std::thread worker([&] {
    ComPtr<IErrorInfo> none;
    EXPECT_EQ(GetErrorInfo(0, none.ReleaseAndGetAddressOf()), S_FALSE);
    SetErrorRecord(kSourceClass, _bstr_t("worker"), _bstr_t("worker thread"), 2);
    ComPtr<IErrorInfo> own;
    GetErrorInfo(0, own.ReleaseAndGetAddressOf());
    seenByWorker = own ? TakeText(&IErrorInfo::GetSource, own.Get()) : "";
    // A record left on the thread is released when the thread ends.
    SetErrorRecord(kSourceClass, _bstr_t("left"), _bstr_t("behind"), 3);
  });
  // The join also makes seenByWorker ready to read: the worker writes it without a lock.
  worker.join();
  EXPECT_EQ(seenByWorker, "worker");
  ComPtr<IErrorInfo> info;
  ASSERT_EQ(GetErrorInfo(0, info.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_EQ(TakeText(&IErrorInfo::GetSource, info.Get()), "main");
}

TEST(ErrorInfoTest, SettingNullClearsAndABuiltRecordReplacesTheOldOne) {
  ComPtr<ICreateErrorInfo> create;
  ASSERT_EQ(CreateErrorInfo(create.ReleaseAndGetAddressOf()), S_OK);
  create->SetDescription(u"first");
  ASSERT_EQ(SetErrorInfo(0, create.As<IErrorInfo>().Get()), S_OK);
  ASSERT_EQ(SetErrorRecord(GUID_NULL, _bstr_t("s"), _bstr_t("second"), 0), S_OK);
  ComPtr<IErrorInfo> info;
  ASSERT_EQ(GetErrorInfo(0, info.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_EQ(TakeText(&IErrorInfo::GetDescription, info.Get()), "second");

  // A record that was taken can be set again; here it fills the slot so that the null on the next
  // line has something to clear.
  ASSERT_EQ(SetErrorInfo(0, info.Get()), S_OK);
  ASSERT_EQ(SetErrorInfo(0, nullptr), S_OK);
  EXPECT_EQ(GetErrorInfo(0, info.ReleaseAndGetAddressOf()), S_FALSE);
  EXPECT_EQ(CreateErrorInfo(nullptr), E_POINTER);
}

}  // namespace
