/*
 * Tests the running-object table through reference counts and object identity: who holds a
 * reference after each step, and which object a name leads to. The first two tests use a table of
 * their own; the last goes through the process-wide one and so has to revoke what it registers.
 */
#include "com/RunningObjectTable.h"

#include <gtest/gtest.h>

#include "com/ComObject.h"

namespace {

struct IThing : IUnknown {
  static constexpr IID iid = {0x51C0A7E2, 0x0D3B, 0x4C8A, {0x9E, 0x1F, 0x20, 0x31, 0x42, 0x53, 0x64, 0x75}};
};
// Differs from the interface's IID in its last byte only, 0x76 against 0x75.
constexpr CLSID CLSID_Thing = {0x51C0A7E2, 0x0D3B, 0x4C8A, {0x9E, 0x1F, 0x20, 0x31, 0x42, 0x53, 0x64, 0x76}};

class CThing : public ComObject<CThing, IThing> {};

// Reads the count without changing it: Release returns what is left after undoing the AddRef. The
// object must be held by someone, or the Release would destroy it.
template <typename T>
ULONG RefCount(T* p) {
  p->AddRef();
  return p->Release();
}

TEST(RunningObjectTableTest, RegisteredObjectIsFoundByNameUntilRevoked) {
  CRunningObjectTable table;
  ComPtr<CThing> thing = CThing::CreateObject();
  DWORD cookie = 0;
  ASSERT_EQ(table.Register(ROTFLAGS_REGISTRATIONKEEPSALIVE, thing.Get(), "!broker", &cookie), S_OK);
  EXPECT_NE(cookie, 0u);
  EXPECT_EQ(table.IsRunning("!broker"), S_OK);
  // One reference is the test's and one the table's.
  EXPECT_EQ(RefCount(thing.Get()), 2u);

  ComPtr<IUnknown> found;
  ASSERT_EQ(table.GetObject("!broker", found.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_TRUE(IsSameComObject(found.Get(), thing.Get()));
  // Dropped here so that the count of 1 after Revoke measures the table's reference alone.
  found.Reset();

  EXPECT_EQ(table.Revoke(cookie), S_OK);
  EXPECT_EQ(RefCount(thing.Get()), 1u);
  EXPECT_EQ(table.IsRunning("!broker"), S_FALSE);
  EXPECT_EQ(table.GetObject("!broker", found.ReleaseAndGetAddressOf()), MK_E_UNAVAILABLE);
  EXPECT_EQ(table.Revoke(cookie), E_INVALIDARG);
}

// The first object is registered weakly and the second strongly under one name. Lookups give the
// first until its cookie is revoked, then the second, which shows that the later registration was
// kept all along.
TEST(RunningObjectTableTest, WeakRegistrationHoldsNoReferenceAndDuplicateNamesKeepTheFirst) {
  CRunningObjectTable table;
  ComPtr<CThing> first = CThing::CreateObject();
  ComPtr<CThing> second = CThing::CreateObject();
  DWORD a = 0;
  DWORD b = 0;
  ASSERT_EQ(table.Register(0, first.Get(), "name", &a), S_OK);
  EXPECT_EQ(RefCount(first.Get()), 1u);
  ASSERT_EQ(table.Register(ROTFLAGS_REGISTRATIONKEEPSALIVE, second.Get(), "name", &b), MK_S_MONIKERALREADYREGISTERED);
  EXPECT_NE(a, b);
  ComPtr<IUnknown> found;
  ASSERT_EQ(table.GetObject("name", found.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_TRUE(IsSameComObject(found.Get(), first.Get()));
  table.Revoke(a);
  ASSERT_EQ(table.GetObject("name", found.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_TRUE(IsSameComObject(found.Get(), second.Get()));
  table.Revoke(b);
}

TEST(RunningObjectTableTest, ActiveObjectOfAClassIsFoundByItsClsid) {
  ComPtr<CThing> thing = CThing::CreateObject();
  ComPtr<IUnknown> found;
  EXPECT_EQ(GetActiveObject(CLSID_Thing, nullptr, found.ReleaseAndGetAddressOf()), MK_E_UNAVAILABLE);
  DWORD cookie = 0;
  ASSERT_EQ(RegisterActiveObject(thing.Get(), CLSID_Thing, ACTIVEOBJECT_STRONG, &cookie), S_OK);
  // The literal is CLSID_Thing written out, so this also pins down the name format that
  // RegisterActiveObject uses.
  EXPECT_EQ(CRunningObjectTable::Process().IsRunning("!{51C0A7E2-0D3B-4C8A-9E1F-203142536476}"), S_OK);
  ASSERT_EQ(GetActiveObject(CLSID_Thing, nullptr, found.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_TRUE(IsSameComObject(found.Get(), thing.Get()));
  EXPECT_EQ(RevokeActiveObject(cookie, nullptr), S_OK);
  EXPECT_EQ(GetActiveObject(CLSID_Thing, nullptr, found.ReleaseAndGetAddressOf()), MK_E_UNAVAILABLE);
}

}  // namespace
