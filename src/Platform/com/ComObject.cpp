/*
 * Keeps the process-wide count of live ComObject instances and compares two interface pointers by
 * the IUnknown each object answers.
 */
#include "com/ComObject.h"

namespace {
std::atomic<long> g_liveObjects{0};
}  // namespace

long GetLiveComObjectCount() { return g_liveObjects.load(std::memory_order_acquire); }

namespace comdetail {
void AdjustLiveComObjectCount(long delta) { g_liveObjects.fetch_add(delta, std::memory_order_acq_rel); }
}  // namespace comdetail

bool IsSameComObject(IUnknown* a, IUnknown* b) {
  // Two nulls count as the same object; a null and a non-null do not.
  if (!a || !b) return a == b;
  ComPtr<IUnknown> ua;
  ComPtr<IUnknown> ub;
  if (FAILED(a->QueryInterface(uuidof<IUnknown>(), ua.ReleaseAndGetVoidAddress())) ||
      FAILED(b->QueryInterface(uuidof<IUnknown>(), ub.ReleaseAndGetVoidAddress()))) {
    return false;
  }
  return ua.Get() == ub.Get();
}
