// IBrokerSite: where the broker announces that it exists. The host's server
// module implements it and installs itself when it is constructed, so that
// its message loop can run posted event calls against the live broker
// without the COM face knowing the host.
//
// Main thread only: the broker is made and destroyed there.
#pragma once

class CServiceBroker;

class IBrokerSite {
 public:
  virtual ~IBrokerSite() = default;

  // `broker` is fully constructed and may be fired at from now on.
  virtual void BrokerCreated(CServiceBroker* broker) = 0;
  // `broker` is being destroyed: forget it if it is the one recorded.
  virtual void BrokerDestroyed(CServiceBroker* broker) = 0;
};

// The installed site, or null; a broker made with no site is simply not
// recorded anywhere. Not owned: the site outlives every broker.
IBrokerSite* GetBrokerSite();
void SetBrokerSite(IBrokerSite* site);
