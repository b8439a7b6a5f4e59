// IServiceBroker: the custom interface of CoServiceBroker, the player's door
// to sessions, the user profile, the caches, settings, abuse reports and ads.
//
// Start-up needs only its identity: the server creates the broker through
// its class object for this interface and registers it as the running
// broker. Its eleven methods (Connect, Disconnect, GetUserProfile,
// SetUserProfile, GetCacheUsage, ClearCache, ApplySettingChanges,
// ReportAbuse, GetAdImage, GetCachedAdImage, SetPrintClick, in that slot
// order) arrive with the COM classes, together with the broker's store.
//
// Called on the server's COM thread only.
#pragma once

#include "com/Unknown.h"
#include "res/Guids.h"

struct IServiceBroker : IUnknown {
  static constexpr IID iid = IID_IServiceBroker;

  // TODO(COM classes issue): the eleven methods, slot order as above.
};
