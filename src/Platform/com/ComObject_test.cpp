/*
 * Tests the COM object base, ComPtr and per-thread COM initialisation by checking reference
 * counts, live-object totals and a destructor counter step by step. CCounter implements two
 * interfaces, so its interface pointers differ while its identity stays one. Its destructor bumps
 * an int owned by the test, which must therefore outlive the object.
 */
#include "com/ComObject.h"

#include <gtest/gtest.h>

#include <thread>

#include "com/Apartment.h"

namespace {

struct ICounter : IUnknown {
  static constexpr IID iid = {0x6B1F0E01, 0x1C2D, 0x4E3F, {0x80, 0x91, 0xA2, 0xB3, 0xC4, 0xD5, 0xE6, 0x01}};
  virtual int Next() = 0;
};
struct INamed : IUnknown {
  static constexpr IID iid = {0x6B1F0E01, 0x1C2D, 0x4E3F, {0x80, 0x91, 0xA2, 0xB3, 0xC4, 0xD5, 0xE6, 0x02}};
  virtual const char* Name() = 0;
};
struct IUnrelated : IUnknown {
  static constexpr IID iid = {0x6B1F0E01, 0x1C2D, 0x4E3F, {0x80, 0x91, 0xA2, 0xB3, 0xC4, 0xD5, 0xE6, 0x03}};
};

class CCounter : public ComObject<CCounter, ICounter, INamed> {
 public:
  explicit CCounter(int* destroyed = nullptr) : m_destroyed(destroyed) {}
  ~CCounter() override {
    if (m_destroyed) ++*m_destroyed;
  }
  int Next() override { return ++m_value; }
  const char* Name() override { return "counter"; }

 private:
  int* m_destroyed;
  int m_value = 0;
};

// Reads the count without a getter: with one reference held, AddRef makes 2 and Release returns 1.
// The caller must hold a reference, since from a count of 0 this Release would destroy the object.
template <typename T>
ULONG RefCount(T* p) {
  p->AddRef();
  return p->Release();
}

TEST(ComObjectTest, LastReleaseThroughAnyInterfaceDestroysTheObjectOnce) {
  int destroyed = 0;
  const long liveBefore = GetLiveComObjectCount();
  {
    ComPtr<CCounter> counter = CCounter::CreateObject(&destroyed);
    EXPECT_EQ(RefCount(counter.Get()), 1u);
    EXPECT_EQ(GetLiveComObjectCount(), liveBefore + 1);
    ComPtr<INamed> named = counter.As<INamed>();
    ASSERT_TRUE(named);
    EXPECT_STREQ(named->Name(), "counter");
    EXPECT_EQ(RefCount(counter.Get()), 2u);
    // The INamed pointer now holds the last reference, so leaving the scope destroys the object
    // through its second interface.
    counter.Reset();
    EXPECT_EQ(destroyed, 0);
  }
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(GetLiveComObjectCount(), liveBefore);
}

TEST(ComObjectTest, QueryInterfaceAnswersListedInterfacesAndKeepsIdentity) {
  ComPtr<CCounter> counter = CCounter::CreateObject();
  ComPtr<IUnknown> fromCounter = counter.As<ICounter>().As<IUnknown>();
  ComPtr<IUnknown> fromNamed = counter.As<INamed>().As<IUnknown>();
  EXPECT_EQ(fromCounter.Get(), fromNamed.Get());
  // The two interface pointers address different base subobjects, so comparing them directly would
  // not match.
  EXPECT_TRUE(IsSameComObject(counter.As<ICounter>().Get(), counter.As<INamed>().Get()));

  ComPtr<IUnrelated> unrelated;
  EXPECT_EQ(counter.As(unrelated), E_NOINTERFACE);
  EXPECT_FALSE(unrelated);
  EXPECT_EQ(counter->QueryInterface(uuidof<ICounter>(), nullptr), E_POINTER);
  EXPECT_EQ(RefCount(counter.Get()), 3u);  // itself and the two IUnknowns above
}

TEST(ComPtrTest, CopyMoveAttachAndDetachKeepTheCountExact) {
  int destroyed = 0;
  ComPtr<CCounter> first = CCounter::CreateObject(&destroyed);
  CCounter* raw = first.Get();
  {
    ComPtr<CCounter> copy = first;
    EXPECT_EQ(RefCount(raw), 2u);
    ComPtr<CCounter> moved = std::move(copy);
    EXPECT_FALSE(copy);
    EXPECT_EQ(RefCount(raw), 2u);
    ComPtr<ICounter> converted = moved;
    EXPECT_EQ(RefCount(raw), 3u);
    converted = converted;  // self-assignment keeps the reference
    EXPECT_EQ(RefCount(raw), 3u);
  }
  EXPECT_EQ(RefCount(raw), 1u);

  CCounter* detached = first.Detach();
  EXPECT_FALSE(first);
  EXPECT_EQ(RefCount(detached), 1u);
  ComPtr<CCounter> reattached;
  reattached.Attach(detached);
  EXPECT_EQ(RefCount(raw), 1u);

  ICounter* out = nullptr;
  // The temporary ComPtr adds a second reference and CopyTo a third; the temporary is gone after
  // this statement, which leaves 2.
  ASSERT_EQ(ComPtr<ICounter>(reattached).CopyTo(&out), S_OK);
  EXPECT_EQ(RefCount(raw), 2u);
  out->Release();
  // This drops the last reference, so the raw pointers taken above dangle from here on.
  reattached = nullptr;
  EXPECT_EQ(destroyed, 1);
}

TEST(ComPtrTest, AsOnAnEmptyPointerFailsWithoutCrashing) {
  ComPtr<ICounter> empty;
  ComPtr<INamed> named;
  EXPECT_EQ(empty.As(named), E_POINTER);
  EXPECT_FALSE(empty.As<INamed>());
}

TEST(ApartmentTest, EachThreadCountsItsOwnInitialisation) {
  EXPECT_FALSE(IsComInitializedOnThread());
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
  // S_FALSE still counts as an initialisation, so two CoUninitialize calls are needed to undo
  // both.
  EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
  bool otherThread = true;
  // The flag starts true, so only the new thread can make it false, and join ensures the write is
  // finished before it is read.
  std::thread([&] { otherThread = IsComInitializedOnThread(); }).join();
  EXPECT_FALSE(otherThread);
  CoUninitialize();
  EXPECT_TRUE(IsComInitializedOnThread());
  CoUninitialize();
  CoUninitialize();  // one too many changes nothing
  EXPECT_FALSE(IsComInitializedOnThread());
  EXPECT_EQ(CoInitializeEx(reinterpret_cast<void*>(1), 0), E_INVALIDARG);
}

}  // namespace
