#include "stores/BrokerHost.h"

#include <atomic>

namespace {

// Atomic because the popup's ad worker may read it while a test installs
// another host.
std::atomic<IBrokerHost*> g_host{nullptr};

}  // namespace

IBrokerHost* GetBrokerHost() { return g_host.load(); }

void SetBrokerHost(IBrokerHost* host) { g_host.store(host); }
