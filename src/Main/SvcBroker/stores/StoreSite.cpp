/*
 * Holds the process's one site pointer, null until set and read without a lock.
 */
#include "stores/StoreSite.h"

namespace {

IStoreSite* g_pStoreSite = nullptr;

}  // namespace

IStoreSite* GetStoreSite() { return g_pStoreSite; }

void SetStoreSite(IStoreSite* site) { g_pStoreSite = site; }
