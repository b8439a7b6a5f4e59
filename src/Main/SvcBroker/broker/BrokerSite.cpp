/*
 * Keeps the installed site in one process-wide pointer, without a lock.
 */
#include "broker/BrokerSite.h"

namespace {

IBrokerSite* g_pBrokerSite = nullptr;

}  // namespace

IBrokerSite* GetBrokerSite() { return g_pBrokerSite; }

void SetBrokerSite(IBrokerSite* site) { g_pBrokerSite = site; }
