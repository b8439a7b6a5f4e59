/*
 * Checks the class table and the class factories by registering factories for a small widget and
 * creating objects through them. The fixture gives each of its tests a fresh table, while the Co*
 * test works on the process table and so revokes what it registers. Each widget takes its number
 * from a shared counter, which shows whether two creations ran the constructor twice or handed
 * back one object.
 */
#include "com/ClassTable.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

struct IWidget : IUnknown {
  static constexpr IID iid = {0x2D9A7C10, 0x4B3E, 0x4F21, {0x9A, 0x0B, 0x1C, 0x2D, 0x3E, 0x4F, 0x50, 0x61}};
  virtual int Id() = 0;
};
constexpr CLSID CLSID_Widget = {0x2D9A7C10, 0x4B3E, 0x4F21, {0x9A, 0x0B, 0x1C, 0x2D, 0x3E, 0x4F, 0x50, 0x62}};
constexpr CLSID CLSID_Other = {0x2D9A7C10, 0x4B3E, 0x4F21, {0x9A, 0x0B, 0x1C, 0x2D, 0x3E, 0x4F, 0x50, 0x63}};

class CWidget : public ComObject<CWidget, IWidget> {
 public:
  // The counter runs on across tests, so ids are compared with each other and not with fixed
  // values.
  CWidget() : m_id(++s_made) {}
  int Id() override { return m_id; }
  static int s_made;

 private:
  int m_id;
};
int CWidget::s_made = 0;

class ClassTableTest : public testing::Test {
 protected:
  // Uses EXPECT because gtest's ASSERT macros need a function returning void. The result can
  // therefore be empty, and a caller that dereferences it checks it first.
  ComPtr<IWidget> Create(REFCLSID clsid, HRESULT expected = S_OK) {
    ComPtr<IWidget> widget;
    EXPECT_EQ(m_table.CreateInstance(clsid, nullptr, uuidof<IWidget>(), widget.ReleaseAndGetVoidAddress()), expected);
    return widget;
  }
  CClassTable m_table;
};

TEST_F(ClassTableTest, OrdinaryFactoryMakesANewObjectEachTimeAndSingletonTheSameOne) {
  struct Row {
    const char* name;
    ComPtr<IClassFactory> factory;
    bool same;
  } rows[] = {{"ordinary", MakeClassFactory<CWidget>(), false},
              {"singleton", MakeSingletonClassFactory<CWidget>(), true}};
  for (Row& row : rows) {
    SCOPED_TRACE(row.name);
    DWORD cookie = 0;
    ASSERT_EQ(m_table.Register(CLSID_Widget, row.factory.Get(), {}, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie),
              S_OK);
    // Both widgets stay held while they are compared; had the first been released, the second
    // could land at the same address.
    ComPtr<IWidget> a = Create(CLSID_Widget);
    ComPtr<IWidget> b = Create(CLSID_Widget);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a.Get() == b.Get(), row.same);
    EXPECT_EQ(a->Id() == b->Id(), row.same);
    // The next row registers the same CLSID in the same table, which would be refused while this
    // registration stands.
    EXPECT_EQ(m_table.Revoke(cookie), S_OK);
  }
}

TEST_F(ClassTableTest, RevokedOrUnknownClassesAreNotRegistered) {
  DWORD cookie = 0;
  // The factory is a temporary that goes away at the end of this statement, so the table's own
  // reference has to keep it alive.
  ASSERT_EQ(m_table.Register(CLSID_Widget, MakeClassFactory<CWidget>().Get(), {"Zb.Widget", "Zb.Widget.1"},
                             CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie),
            S_OK);
  EXPECT_NE(cookie, 0u);
  Create(CLSID_Other, REGDB_E_CLASSNOTREG);
  EXPECT_EQ(m_table.Revoke(cookie), S_OK);
  EXPECT_EQ(m_table.Revoke(cookie), E_INVALIDARG);
  Create(CLSID_Widget, REGDB_E_CLASSNOTREG);
  CLSID found = GUID_NULL;
  EXPECT_EQ(m_table.ClsidFromProgId("Zb.Widget", &found), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(m_table.GetRegistrationCount(), 0u);
}

TEST_F(ClassTableTest, ProgIdsFindTheClassWithoutRegardToCase) {
  DWORD cookie = 0;
  ASSERT_EQ(m_table.Register(CLSID_Widget, MakeClassFactory<CWidget>().Get(), {"Zb.Widget", "Zb.Widget.1"},
                             CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie),
            S_OK);
  for (const char* progId : {"Zb.Widget", "zb.widget.1", "ZB.WIDGET"}) {
    SCOPED_TRACE(progId);
    CLSID found = GUID_NULL;
    EXPECT_EQ(m_table.ClsidFromProgId(progId, &found), S_OK);
    EXPECT_EQ(found, CLSID_Widget);
  }
  CLSID found = GUID_NULL;
  EXPECT_EQ(m_table.ClsidFromProgId("Zb.Widget.2", &found), REGDB_E_CLASSNOTREG);
}

TEST_F(ClassTableTest, SecondRegistrationOfAClassOrProgIdIsRefused) {
  DWORD first = 0;
  DWORD second = 0;
  ASSERT_EQ(m_table.Register(CLSID_Widget, MakeClassFactory<CWidget>().Get(), {"Zb.Widget"}, CLSCTX_LOCAL_SERVER,
                             REGCLS_MULTIPLEUSE, &first),
            S_OK);
  EXPECT_EQ(m_table.Register(CLSID_Widget, MakeClassFactory<CWidget>().Get(), {}, CLSCTX_LOCAL_SERVER,
                             REGCLS_MULTIPLEUSE, &second),
            E_INVALIDARG);
  // The CLSID is free here, so only the ProgID can cause the refusal: it differs from the
  // registered one in case alone.
  EXPECT_EQ(m_table.Register(CLSID_Other, MakeClassFactory<CWidget>().Get(), {"ZB.WIDGET"}, CLSCTX_LOCAL_SERVER,
                             REGCLS_MULTIPLEUSE, &second),
            E_INVALIDARG);
  // Still 1, because a refused call must not leave a partial entry behind.
  EXPECT_EQ(m_table.GetRegistrationCount(), 1u);
}

TEST(ClassFactoryTest, FailuresBecomeHResultsAndAggregationIsRefused) {
  struct Row {
    const char* name;
    ComCreator creator;
    HRESULT expected;
  } rows[] = {
      {"throws", [](REFIID, void**) -> HRESULT { throw std::runtime_error("constructor failed"); }, E_FAIL},
      {"out of memory", [](REFIID, void**) -> HRESULT { throw std::bad_alloc(); }, E_OUTOFMEMORY},
      {"wrong interface", MakeComCreator<CWidget>(), E_NOINTERFACE},
  };
  for (Row& row : rows) {
    SCOPED_TRACE(row.name);
    for (auto mode : {CClassFactory::EMode::Ordinary, CClassFactory::EMode::Singleton}) {
      ComPtr<IClassFactory> factory = CClassFactory::CreateObject(mode, row.creator);
      // Starts as a non-null junk value so that the null check below proves the factory cleared it
      // on failure.
      void* object = reinterpret_cast<void*>(1);
      // CWidget lists only IWidget, so asking for IClassFactory makes its row end in
      // E_NOINTERFACE; the other two rows throw whatever interface is asked for.
      EXPECT_EQ(factory->CreateInstance(nullptr, uuidof<IClassFactory>(), &object), row.expected);
      EXPECT_EQ(object, nullptr);
    }
  }
  ComPtr<IClassFactory> factory = MakeClassFactory<CWidget>();
  void* object = nullptr;
  // The factory serves merely as a non-null outer object. CWidget does support IWidget, so the
  // interface is not the cause of the refusal.
  EXPECT_EQ(factory->CreateInstance(factory.Get(), uuidof<IWidget>(), &object), CLASS_E_NOAGGREGATION);
}

TEST(ClassFactoryTest, LockServerCountsLocks) {
  ComPtr<IClassFactory> factory = MakeClassFactory<CWidget>();
  const long before = GetServerLockCount();
  factory->LockServer(TRUE);
  factory->LockServer(TRUE);
  EXPECT_EQ(GetServerLockCount(), before + 2);
  factory->LockServer(FALSE);
  factory->LockServer(FALSE);
  EXPECT_EQ(GetServerLockCount(), before);
}

TEST(ClassTableProcessTest, CoFunctionsUseTheProcessTable) {
  DWORD cookie = 0;
  ASSERT_EQ(CoRegisterClassObject(CLSID_Widget, MakeSingletonClassFactory<CWidget>().Get(), CLSCTX_LOCAL_SERVER,
                                  REGCLS_MULTIPLEUSE, &cookie),
            S_OK);
  ComPtr<IWidget> a;
  ComPtr<IWidget> b;
  EXPECT_EQ(
      CoCreateInstance(CLSID_Widget, nullptr, CLSCTX_INPROC_SERVER, uuidof<IWidget>(), a.ReleaseAndGetVoidAddress()),
      S_OK);
  // The class was registered with context 0x4. The first request passes 0x1, which shares no bit
  // with it, and this one 0x17, which does; both must reach the same singleton.
  EXPECT_EQ(CoCreateInstance(CLSID_Widget, nullptr, CLSCTX_ALL, uuidof<IWidget>(), b.ReleaseAndGetVoidAddress()), S_OK);
  EXPECT_EQ(a.Get(), b.Get());
  EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
  // The first pointer still holds the widget, so a living object does not keep its class available
  // after the revoke.
  EXPECT_EQ(CoCreateInstance(CLSID_Widget, nullptr, CLSCTX_ALL, uuidof<IWidget>(), b.ReleaseAndGetVoidAddress()),
            REGDB_E_CLASSNOTREG);
}

}  // namespace
