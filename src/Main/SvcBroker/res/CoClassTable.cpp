/*
 * Holds the fixed table of coclasses and derives their registry names from it. Registration can
 * walk the table through GetCoClassTable, while FindCoClass looks up one entry; both hand out
 * pointers into the same static array, so callers never free them.
 */
#include "res/CoClassTable.h"

#include <iterator>

#include "res/Guids.h"
#include "res/Resource.h"

namespace {

const SCoClassInfo kCoClasses[] = {
    {"CoLoopManager", "LoopManager", &CLSID_CoLoopManager, &IID_ILoopManager, IDR_COLOOPMANAGER},
    {"CoFrameManager", "FrameManager", &CLSID_CoFrameManager, &IID_IFrameManager, IDR_COFRAMEMANAGER},
    {"CoSubscriptionList", "SubscriptionList", &CLSID_CoSubscriptionList, &IID_ISubscriptionList,
     IDR_COSUBSCRIPTIONLIST},
    {"CoCommentLog", "CommentLog", &CLSID_CoCommentLog, &IID_ICommentLog, IDR_COCOMMENTLOG},
    {"CoAddressBook", "AddressBook", &CLSID_CoAddressBook, &IID_IAddressBook, IDR_COADDRESSBOOK},
    {"CoServiceBroker", "ServiceBroker", &CLSID_CoServiceBroker, &IID_IServiceBroker, IDR_COSERVICEBROKER},
};

}  // namespace

std::string SCoClassInfo::VersionIndependentProgId() const { return std::string(kProjectName) + "." + name; }

std::string SCoClassInfo::ProgId() const { return VersionIndependentProgId() + ".1"; }

std::string SCoClassInfo::Description() const { return std::string(coclass) + " Class"; }

const SCoClassInfo* GetCoClassTable(size_t* count) {
  // A caller that needs only the first entry's address may pass null for the count.
  if (count) *count = std::size(kCoClasses);
  return kCoClasses;
}

const SCoClassInfo* FindCoClass(REFCLSID clsid) {
  for (const SCoClassInfo& info : kCoClasses) {
    // Compares the ids themselves, not their addresses, so a caller's own copy of a class id
    // matches too.
    if (*info.clsid == clsid) return &info;
  }
  return nullptr;
}
