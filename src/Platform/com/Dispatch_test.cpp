/*
 * Tests dispatch calls against an object with three methods: one records its arguments, one throws
 * a standard exception and one raises a COM error. The fixture registers them before each test,
 * and the tests call by id, by name or straight through Invoke, then compare codes, results and
 * recorded pairs.
 */
#include "com/Dispatch.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "com/TextConversion.h"

namespace {

_variant_t Ulong(ULONG value) {
  VARIANT v;
  VariantInit(&v);
  // The registered method reads ulVal without looking at the type, so the arguments are built as
  // VT_UI4.
  v.vt = VT_UI4;
  v.ulVal = value;
  return _variant_t(v);
}

// A stand-in for the player's automation object: open a photo in a loop.
class DispatchTest : public testing::Test {
 protected:
  void SetUp() override {
    m_player->AddMethod("OpenPhoto", 3, 2, [this](const std::vector<VARIANT*>& args, VARIANT* result) {
      // Indexing is in range because Invoke checks the registered count of 2 before it runs the
      // method.
      m_opened.push_back({args[0]->ulVal, args[1]->ulVal});
      if (result) {
        result->vt = VT_BSTR;
        result->bstrVal = Utf8ToBstr("shown");
      }
      return S_OK;
    });
    // With -1 the count isn't checked, so the three arguments in the failure table still reach the
    // throw.
    m_player->AddMethod("Fails", 4, -1, [](const std::vector<VARIANT*>&, VARIANT*) -> HRESULT {
      throw std::runtime_error("player is busy");
    });
    m_player->AddMethod("Refuses", 5, 0,
                        [](const std::vector<VARIANT*>&, VARIANT*) -> HRESULT { _com_issue_error(E_ACCESSDENIED); });
  }
  ComPtr<CDispatchObject> m_player = CDispatchObject::CreateObject();
  std::vector<std::pair<ULONG, ULONG>> m_opened;
};

TEST_F(DispatchTest, CallByIdOrNamePassesArgumentsInCallOrder) {
  _variant_t result;
  ASSERT_EQ(InvokeByDispId(m_player.Get(), 3, {Ulong(12), Ulong(34)}, result.GetAddress()), S_OK);
  EXPECT_EQ(result.vt, VT_BSTR);
  EXPECT_EQ(BstrToUtf8(result.bstrVal), "shown");
  ASSERT_EQ(InvokeByName(m_player.Get(), "openphoto", {Ulong(5), Ulong(6)}), S_OK);
  EXPECT_EQ(m_opened, (std::vector<std::pair<ULONG, ULONG>>{{12, 34}, {5, 6}}));
}

TEST_F(DispatchTest, FailuresMapToDispatchCodes) {
  struct Row {
    const char* name;
    DISPID id;
    std::vector<_variant_t> args;
    HRESULT expected;
  } rows[] = {
      {"unknown id", 99, {}, DISP_E_MEMBERNOTFOUND},
      {"wrong count", 3, {Ulong(1)}, DISP_E_BADPARAMCOUNT},
      {"exception", 4, {Ulong(1), Ulong(2), Ulong(3)}, DISP_E_EXCEPTION},
      {"com error", 5, {}, E_ACCESSDENIED},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXCEPINFO exception;
    EXPECT_EQ(InvokeByDispId(m_player.Get(), row.id, row.args, nullptr, &exception), row.expected);
    if (row.expected == DISP_E_EXCEPTION) {
      EXPECT_EQ(exception.scode, E_FAIL);
      EXPECT_EQ(BstrToUtf8(exception.bstrDescription), "player is busy");
    }
    ClearExcepInfo(&exception);
  }
  EXPECT_EQ(InvokeByName(m_player.Get(), "Missing", {}), DISP_E_UNKNOWNNAME);
  // The call with one argument was refused before the method ran, so nothing was recorded.
  EXPECT_TRUE(m_opened.empty());
}

TEST_F(DispatchTest, NamedArgumentsAndForeignInterfaceAreRefused) {
  // Detach leaves a plain VARIANT that nobody clears; a VT_UI4 owns no memory, so nothing is lost.
  VARIANT arg = Ulong(1).Detach();
  DISPID named = 0;
  DISPPARAMS params;
  params.rgvarg = &arg;
  params.cArgs = 1;
  params.rgdispidNamedArgs = &named;
  params.cNamedArgs = 1;
  // One argument is also the wrong count for id 3, but named arguments are checked first and
  // decide the code.
  EXPECT_EQ(m_player->Invoke(3, GUID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr),
            DISP_E_PARAMNOTFOUND);
  EXPECT_EQ(m_player->Invoke(3, uuidof<IDispatch>(), 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr),
            DISP_E_UNKNOWNINTERFACE);
  // Id 5 exists and takes no arguments, so the property-get flag alone causes this refusal.
  EXPECT_EQ(m_player->Invoke(5, GUID_NULL, 0, DISPATCH_PROPERTYGET, nullptr, nullptr, nullptr, nullptr),
            DISP_E_MEMBERNOTFOUND);
  UINT count = 9;
  EXPECT_EQ(m_player->GetTypeInfoCount(&count), S_OK);
  EXPECT_EQ(count, 0u);
}

}  // namespace
