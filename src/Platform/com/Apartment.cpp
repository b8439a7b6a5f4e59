/*
 * Counts COM initialisations per thread, so that nested calls balance and a thread reads as
 * initialised while its count is above zero.
 */
#include "com/Apartment.h"

namespace {
thread_local int t_initCount = 0;
}  // namespace

HRESULT CoInitializeEx(void* reserved, DWORD flags) {
  (void)flags;
  if (reserved) return E_INVALIDARG;
  return t_initCount++ == 0 ? S_OK : S_FALSE;
}

HRESULT CoInitialize(void* reserved) { return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED); }

void CoUninitialize() {
  if (t_initCount > 0) --t_initCount;
}

bool IsComInitializedOnThread() { return t_initCount > 0; }
