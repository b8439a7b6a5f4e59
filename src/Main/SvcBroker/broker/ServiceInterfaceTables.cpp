/*
 * Describes the six service interfaces to the IPC layer, so that they can be called through
 * proxies. Each interface has two halves: a proxy class whose overrides hand their arguments to
 * Call, and a method table that gives each method its name, the direction and name of its
 * parameters and, for some, the long call flag. An SIpcInterface joins the two under the
 * interface's name, and GetServiceIpcInterfaces collects these and the event interfaces in one
 * registry. A method that is added or changed has to be entered in both halves.
 */
#include "broker/ServiceInterfaceTables.h"

#include "broker/AddressBookInterface.h"
#include "broker/CommentLogInterface.h"
#include "broker/EventInterfaceTables.h"
#include "broker/FrameManagerInterface.h"
#include "broker/LoopManagerInterface.h"
#include "broker/ServiceBrokerInterface.h"
#include "broker/SubscriptionListInterface.h"
#include "ipc/IpcRemoteObject.h"

namespace {

// The caller's side of IServiceBroker. Each override passes its arguments, unchanged and in
// declared order, to Call and returns what Call returns. The method itself is a template argument,
// so its signature is known at compile time. If a signature changes in the interface, `override`
// stops the build here; a pure method left out makes the class abstract, so it could not be
// created.
class CServiceBrokerProxy : public CIpcInterfaceProxy<IServiceBroker> {
 public:
  using CIpcInterfaceProxy::CIpcInterfaceProxy;

  // IServiceBroker
  HRESULT Connect(ULONG* pSessionKey) override { return Call<&IServiceBroker::Connect>(pSessionKey); }
  HRESULT Disconnect(ULONG nSessionKey, LONG bExit) override {
    return Call<&IServiceBroker::Disconnect>(nSessionKey, bExit);
  }
  // Has the same signature as SetUserProfile. Which way the profile travels is told only by the
  // method table, Out here and In there.
  HRESULT GetUserProfile(VARIANT* pvarUserProfile) override {
    return Call<&IServiceBroker::GetUserProfile>(pvarUserProfile);
  }
  HRESULT SetUserProfile(VARIANT* pvarUserProfile) override {
    return Call<&IServiceBroker::SetUserProfile>(pvarUserProfile);
  }
  HRESULT GetCacheUsage(ULONG* pSize) override { return Call<&IServiceBroker::GetCacheUsage>(pSize); }
  HRESULT ClearCache() override { return Call<&IServiceBroker::ClearCache>(); }
  HRESULT ApplySettingChanges() override { return Call<&IServiceBroker::ApplySettingChanges>(); }
  // The four flags are all LONG, so two of them swapped would still compile; their order has to be
  // checked against the interface by eye.
  HRESULT ReportAbuse(ULONG nLoopId, ULONG nFrameId, LONG bAdult, LONG bOffensive, LONG bCopyRight, LONG bOther,
                      BSTR bszMsg) override {
    return Call<&IServiceBroker::ReportAbuse>(nLoopId, nFrameId, bAdult, bOffensive, bCopyRight, bOther, bszMsg);
  }
  // Four inputs are followed by three strings that come back. The table entry lists its directions
  // in the same order, four times In and three times Out.
  HRESULT GetAdImage(BSTR bszType, ULONG nSize, ULONG nLoopId, BSTR bszKeywords, BSTR* pbszCaption, BSTR* pbszClickUrl,
                     BSTR* pbszFilePath) override {
    return Call<&IServiceBroker::GetAdImage>(bszType, nSize, nLoopId, bszKeywords, pbszCaption, pbszClickUrl,
                                             pbszFilePath);
  }
  // Returns the same three strings as GetAdImage but takes just the type, and its table entry is
  // not marked as a long call.
  HRESULT GetCachedAdImage(BSTR bszType, BSTR* pbszCaption, BSTR* pbszClickUrl, BSTR* pbszFilePath) override {
    return Call<&IServiceBroker::GetCachedAdImage>(bszType, pbszCaption, pbszClickUrl, pbszFilePath);
  }
  HRESULT SetPrintClick(ULONG nLoopId) override { return Call<&IServiceBroker::SetPrintClick>(nLoopId); }
};

// The caller's side of ILoopManager. Lists and records come back in a VARIANT, counts in a ULONG,
// and texts in a BSTR; where a query has a filter or an id, it comes before the result.
class CLoopManagerProxy : public CIpcInterfaceProxy<ILoopManager> {
 public:
  using CIpcInterfaceProxy::CIpcInterfaceProxy;

  // ILoopManager
  HRESULT GetLoopCategories(VARIANT* pvarCatArray) override {
    return Call<&ILoopManager::GetLoopCategories>(pvarCatArray);
  }
  HRESULT GetAllLoops(VARIANT* pvarLoopArray) override { return Call<&ILoopManager::GetAllLoops>(pvarLoopArray); }
  HRESULT GetShareableLoops(VARIANT* pvarLoopArray) override {
    return Call<&ILoopManager::GetShareableLoops>(pvarLoopArray);
  }
  // The type is a SHORT, here and in GetLoopCountByType, so a wider value is cut to 16 bits before
  // it reaches the call.
  HRESULT GetLoopsByType(SHORT nLoopType, VARIANT* pvarLoopArray) override {
    return Call<&ILoopManager::GetLoopsByType>(nLoopType, pvarLoopArray);
  }
  HRESULT GetLoopsByCategory(BSTR pszCategory, VARIANT* pvarLoopArray) override {
    return Call<&ILoopManager::GetLoopsByCategory>(pszCategory, pvarLoopArray);
  }
  HRESULT GetNowPlayingLoops(VARIANT* pvarLoopArray) override {
    return Call<&ILoopManager::GetNowPlayingLoops>(pvarLoopArray);
  }
  HRESULT GetRecentLoops(VARIANT* pvarLoopArray) override { return Call<&ILoopManager::GetRecentLoops>(pvarLoopArray); }
  HRESULT GetLoopById(ULONG nLoopId, VARIANT* pvarLoop) override {
    return Call<&ILoopManager::GetLoopById>(nLoopId, pvarLoop);
  }
  // CreateLoop and UpdateLoop look alike here, but the table marks the record InOut for the first
  // and In for the second, so only a created loop is declared to come back to the caller.
  HRESULT CreateLoop(VARIANT* pvarLoop) override { return Call<&ILoopManager::CreateLoop>(pvarLoop); }
  HRESULT UpdateLoop(VARIANT* pvarLoop) override { return Call<&ILoopManager::UpdateLoop>(pvarLoop); }
  HRESULT RemoveLoop(ULONG nLoopId) override { return Call<&ILoopManager::RemoveLoop>(nLoopId); }
  HRESULT SetNowPlaying(ULONG nLoopId, LONG bNowPlaying) override {
    return Call<&ILoopManager::SetNowPlaying>(nLoopId, bNowPlaying);
  }
  HRESULT SetCategory(ULONG nLoopId, BSTR pszCategory) override {
    return Call<&ILoopManager::SetCategory>(nLoopId, pszCategory);
  }
  HRESULT GetLoopCount(ULONG* pCount) override { return Call<&ILoopManager::GetLoopCount>(pCount); }
  HRESULT GetLoopCountByType(SHORT nType, ULONG* pCount) override {
    return Call<&ILoopManager::GetLoopCountByType>(nType, pCount);
  }
  HRESULT GetLoopCountByCategory(BSTR bszCategory, ULONG* pCount) override {
    return Call<&ILoopManager::GetLoopCountByCategory>(bszCategory, pCount);
  }
  HRESULT GetNowPlayingLoopsCount(ULONG* pCount) override {
    return Call<&ILoopManager::GetNowPlayingLoopsCount>(pCount);
  }
  HRESULT GetRecentLoopsCount(ULONG* pCount) override { return Call<&ILoopManager::GetRecentLoopsCount>(pCount); }
  HRESULT PlayAllLoops() override { return Call<&ILoopManager::PlayAllLoops>(); }
  HRESULT HideAllLoops() override { return Call<&ILoopManager::HideAllLoops>(); }
  // The names, the address and the message are four BSTRs in a row, which the compiler cannot tell
  // apart. The recipients are an input too, although they are passed by pointer like the results
  // of the queries.
  HRESULT SendInvitation(ULONG nLoopId, BSTR pszSenderFirstName, BSTR pszSenderLastName, BSTR pszSenderEMail,
                         BSTR pszMessage, VARIANT* pvarRecipientArray) override {
    return Call<&ILoopManager::SendInvitation>(nLoopId, pszSenderFirstName, pszSenderLastName, pszSenderEMail,
                                               pszMessage, pvarRecipientArray);
  }
  // pszTicket goes in here and comes out of GetLoopTicket; the types differ as well, BSTR against
  // BSTR*.
  HRESULT SubscribeLoop(BSTR pszTicket) override { return Call<&ILoopManager::SubscribeLoop>(pszTicket); }
  HRESULT GetLoopTicket(ULONG nLoopId, BSTR* pszTicket) override {
    return Call<&ILoopManager::GetLoopTicket>(nLoopId, pszTicket);
  }
  // The two results have the same type, so their order must match the interface: first pszWebLink,
  // then pszLink.
  HRESULT GetWebLink(ULONG nLoopId, BSTR* pszWebLink, BSTR* pszLink) override {
    return Call<&ILoopManager::GetWebLink>(nLoopId, pszWebLink, pszLink);
  }
  HRESULT SynchronizeLoop(ULONG nLoopId) override { return Call<&ILoopManager::SynchronizeLoop>(nLoopId); }
};

// The caller's side of IFrameManager. Where a method takes both a loop id and a frame id, the loop
// comes first. Both are ULONG, so a swapped pair would compile and ask for a different frame.
class CFrameManagerProxy : public CIpcInterfaceProxy<IFrameManager> {
 public:
  using CIpcInterfaceProxy::CIpcInterfaceProxy;

  // IFrameManager
  HRESULT GetAllFramesForLoop(ULONG nLoopId, VARIANT* pvarFrameArray) override {
    return Call<&IFrameManager::GetAllFramesForLoop>(nLoopId, pvarFrameArray);
  }
  // The second ULONG is a limit here, in the place where the methods for a single frame have the
  // frame id.
  HRESULT GetFramesForLoop(ULONG nLoopId, ULONG nLimit, VARIANT* pvarFrameArray) override {
    return Call<&IFrameManager::GetFramesForLoop>(nLoopId, nLimit, pvarFrameArray);
  }
  HRESULT GetFrameById(ULONG nLoopId, ULONG nFrameId, VARIANT* pvarFrame) override {
    return Call<&IFrameManager::GetFrameById>(nLoopId, nFrameId, pvarFrame);
  }
  HRESULT CreateFrame(VARIANT* pvarFrame, BSTR pszThumbnailFilePath, BSTR pszImageFilePath) override {
    return Call<&IFrameManager::CreateFrame>(pvarFrame, pszThumbnailFilePath, pszImageFilePath);
  }
  HRESULT UpdateFrame(VARIANT* pvarFrame) override { return Call<&IFrameManager::UpdateFrame>(pvarFrame); }
  HRESULT RemoveFrame(ULONG nLoopId, ULONG nFrameId) override {
    return Call<&IFrameManager::RemoveFrame>(nLoopId, nFrameId);
  }
  // Gives two results, the path and the view count, and takes bIncViewCount as an input in front
  // of them.
  HRESULT GetFrameImage(ULONG nLoopId, ULONG nFrameId, LONG bIncViewCount, BSTR* pszFilePath,
                        ULONG* pViewCount) override {
    return Call<&IFrameManager::GetFrameImage>(nLoopId, nFrameId, bIncViewCount, pszFilePath, pViewCount);
  }
  HRESULT GetThumbnailImage(ULONG nLoopId, ULONG nFrameId, BSTR* pszFilePath) override {
    return Call<&IFrameManager::GetThumbnailImage>(nLoopId, nFrameId, pszFilePath);
  }
  HRESULT SetThumbnailImage(ULONG nLoopId, ULONG nFrameId, BSTR pszFilePath) override {
    return Call<&IFrameManager::SetThumbnailImage>(nLoopId, nFrameId, pszFilePath);
  }
  HRESULT GetFrameCount(ULONG nLoopId, ULONG* pCount) override {
    return Call<&IFrameManager::GetFrameCount>(nLoopId, pCount);
  }
  HRESULT SetFavorite(ULONG nLoopId, ULONG nFrameId, LONG bFavorite) override {
    return Call<&IFrameManager::SetFavorite>(nLoopId, nFrameId, bFavorite);
  }
  // Unlike in GetFrameImage, the table marks pszFilePath as InOut, so the caller's string is read
  // as well as replaced. By the COM rule for such parameters it must be null or a valid BSTR
  // before the call, not left uninitialised.
  HRESULT GetURLFrameImage(ULONG nLoopId, ULONG nFrameId, BSTR szRedirectImageURL, BSTR* pszFilePath) override {
    return Call<&IFrameManager::GetURLFrameImage>(nLoopId, nFrameId, szRedirectImageURL, pszFilePath);
  }
};

// The caller's side of ICommentLog. A comment is read by id or removed with the comment id alone,
// while the queries over several comments start from a loop id.
class CCommentLogProxy : public CIpcInterfaceProxy<ICommentLog> {
 public:
  using CIpcInterfaceProxy::CIpcInterfaceProxy;

  // ICommentLog
  HRESULT GetAllCommentsForLoop(ULONG nLoopId, VARIANT* pvarCommentArray) override {
    return Call<&ICommentLog::GetAllCommentsForLoop>(nLoopId, pvarCommentArray);
  }
  HRESULT GetCommentsCount(ULONG nLoopId, ULONG* pCount) override {
    return Call<&ICommentLog::GetCommentsCount>(nLoopId, pCount);
  }
  HRESULT GetMostRecentCommentForLoop(ULONG nLoopId, VARIANT* pvarComment) override {
    return Call<&ICommentLog::GetMostRecentCommentForLoop>(nLoopId, pvarComment);
  }
  HRESULT GetCommentById(ULONG nCommentId, VARIANT* pvarComment) override {
    return Call<&ICommentLog::GetCommentById>(nCommentId, pvarComment);
  }
  HRESULT CreateComment(VARIANT* pvarComment) override { return Call<&ICommentLog::CreateComment>(pvarComment); }
  HRESULT UpdateComment(VARIANT* pvarComment) override { return Call<&ICommentLog::UpdateComment>(pvarComment); }
  HRESULT RemoveComment(ULONG nCommentId) override { return Call<&ICommentLog::RemoveComment>(nCommentId); }
  // The counterpart of GetMostRecentCommentForLoop, with a frame id added between the loop id and
  // the result.
  HRESULT GetMostRecentCommentForFrame(ULONG nLoopId, ULONG nFrameId, VARIANT* pvarComment) override {
    return Call<&ICommentLog::GetMostRecentCommentForFrame>(nLoopId, nFrameId, pvarComment);
  }
};

// The caller's side of ISubscriptionList. Reading or removing one subscriber takes the loop id as
// well as the subscriber id, in that order, and both are ULONG.
class CSubscriptionListProxy : public CIpcInterfaceProxy<ISubscriptionList> {
 public:
  using CIpcInterfaceProxy::CIpcInterfaceProxy;

  // ISubscriptionList
  HRESULT GetAllSubscribersForLoop(ULONG nLoopId, VARIANT* pvarSubscriberArray) override {
    return Call<&ISubscriptionList::GetAllSubscribersForLoop>(nLoopId, pvarSubscriberArray);
  }
  HRESULT GetSubscriberCount(ULONG nLoopId, ULONG* pCount) override {
    return Call<&ISubscriptionList::GetSubscriberCount>(nLoopId, pCount);
  }
  // The id is called nSubsId here and nSubscriberId in RemoveSubscriber; the name strings in the
  // table keep the two spellings apart.
  HRESULT GetSubscriberById(ULONG nLoopId, ULONG nSubsId, VARIANT* pvarSubscriber) override {
    return Call<&ISubscriptionList::GetSubscriberById>(nLoopId, nSubsId, pvarSubscriber);
  }
  HRESULT CreateSubscriber(VARIANT* pvarSubscriber) override {
    return Call<&ISubscriptionList::CreateSubscriber>(pvarSubscriber);
  }
  HRESULT RemoveSubscriber(ULONG nLoopId, ULONG nSubscriberId) override {
    return Call<&ISubscriptionList::RemoveSubscriber>(nLoopId, nSubscriberId);
  }
};

// The caller's side of IAddressBook, whose contacts have no loop id: one nContactId is enough to
// remove a contact.
class CAddressBookProxy : public CIpcInterfaceProxy<IAddressBook> {
 public:
  using CIpcInterfaceProxy::CIpcInterfaceProxy;

  // IAddressBook
  HRESULT GetAllContacts(VARIANT* pvarContactsArray) override {
    return Call<&IAddressBook::GetAllContacts>(pvarContactsArray);
  }
  HRESULT CreateContact(VARIANT* pvarContact) override { return Call<&IAddressBook::CreateContact>(pvarContact); }
  HRESULT UpdateContact(VARIANT* pvarContact) override { return Call<&IAddressBook::UpdateContact>(pvarContact); }
  HRESULT RemoveContact(ULONG nContactId) override { return Call<&IAddressBook::RemoveContact>(nContactId); }
};

// Calls that wait on the network are long calls.
const SIpcMethod kServiceBrokerMethods[] = {
    IpcMethod<&IServiceBroker::Connect, Out>("Connect", "pSessionKey"),
    IpcMethod<&IServiceBroker::Disconnect, In, In>("Disconnect", "nSessionKey bExit"),
    IpcMethod<&IServiceBroker::GetUserProfile, Out>("GetUserProfile", "pvarUserProfile"),
    IpcMethod<&IServiceBroker::SetUserProfile, In>("SetUserProfile", "pvarUserProfile"),
    IpcMethod<&IServiceBroker::GetCacheUsage, Out>("GetCacheUsage", "pSize"),
    IpcMethod<&IServiceBroker::ClearCache>("ClearCache"),
    IpcMethod<&IServiceBroker::ApplySettingChanges>("ApplySettingChanges"),
    IpcMethod<&IServiceBroker::ReportAbuse, In, In, In, In, In, In, In>(
        "ReportAbuse", "nLoopId nFrameId bAdult bOffensive bCopyRight bOther bszMsg"),
    IpcMethod<&IServiceBroker::GetAdImage, In, In, In, In, Out, Out, Out>(
        "GetAdImage", "bszType nSize nLoopId bszKeywords pbszCaption pbszClickUrl pbszFilePath", kIpcLongCall),
    IpcMethod<&IServiceBroker::GetCachedAdImage, In, Out, Out, Out>("GetCachedAdImage",
                                                                    "bszType pbszCaption pbszClickUrl pbszFilePath"),
    IpcMethod<&IServiceBroker::SetPrintClick, In>("SetPrintClick", "nLoopId"),
};

// An entry has one direction per parameter, in the order of the signature, and one string with as
// many names, separated by spaces: GetLoopsByType has In, Out and "nLoopType pvarLoopArray". The
// direction has to be written out because the C++ type does not show it: GetAllLoops and
// UpdateLoop both take a VARIANT*, Out for the first and In for the second. CreateLoop is InOut,
// as the caller's record is filled in by the call. The ticket, the web link and SynchronizeLoop
// are long calls.
const SIpcMethod kLoopManagerMethods[] = {
    IpcMethod<&ILoopManager::GetLoopCategories, Out>("GetLoopCategories", "pvarCatArray"),
    IpcMethod<&ILoopManager::GetAllLoops, Out>("GetAllLoops", "pvarLoopArray"),
    IpcMethod<&ILoopManager::GetShareableLoops, Out>("GetShareableLoops", "pvarLoopArray"),
    IpcMethod<&ILoopManager::GetLoopsByType, In, Out>("GetLoopsByType", "nLoopType pvarLoopArray"),
    IpcMethod<&ILoopManager::GetLoopsByCategory, In, Out>("GetLoopsByCategory", "pszCategory pvarLoopArray"),
    IpcMethod<&ILoopManager::GetNowPlayingLoops, Out>("GetNowPlayingLoops", "pvarLoopArray"),
    IpcMethod<&ILoopManager::GetRecentLoops, Out>("GetRecentLoops", "pvarLoopArray"),
    IpcMethod<&ILoopManager::GetLoopById, In, Out>("GetLoopById", "nLoopId pvarLoop"),
    IpcMethod<&ILoopManager::CreateLoop, InOut>("CreateLoop", "pvarLoop"),
    IpcMethod<&ILoopManager::UpdateLoop, In>("UpdateLoop", "pvarLoop"),
    IpcMethod<&ILoopManager::RemoveLoop, In>("RemoveLoop", "nLoopId"),
    IpcMethod<&ILoopManager::SetNowPlaying, In, In>("SetNowPlaying", "nLoopId bNowPlaying"),
    IpcMethod<&ILoopManager::SetCategory, In, In>("SetCategory", "nLoopId pszCategory"),
    IpcMethod<&ILoopManager::GetLoopCount, Out>("GetLoopCount", "pCount"),
    IpcMethod<&ILoopManager::GetLoopCountByType, In, Out>("GetLoopCountByType", "nType pCount"),
    IpcMethod<&ILoopManager::GetLoopCountByCategory, In, Out>("GetLoopCountByCategory", "bszCategory pCount"),
    IpcMethod<&ILoopManager::GetNowPlayingLoopsCount, Out>("GetNowPlayingLoopsCount", "pCount"),
    IpcMethod<&ILoopManager::GetRecentLoopsCount, Out>("GetRecentLoopsCount", "pCount"),
    IpcMethod<&ILoopManager::PlayAllLoops>("PlayAllLoops"),
    IpcMethod<&ILoopManager::HideAllLoops>("HideAllLoops"),
    IpcMethod<&ILoopManager::SendInvitation, In, In, In, In, In, In>(
        "SendInvitation", "nLoopId pszSenderFirstName pszSenderLastName pszSenderEMail pszMessage pvarRecipientArray"),
    IpcMethod<&ILoopManager::SubscribeLoop, In>("SubscribeLoop", "pszTicket"),
    IpcMethod<&ILoopManager::GetLoopTicket, In, Out>("GetLoopTicket", "nLoopId pszTicket", kIpcLongCall),
    IpcMethod<&ILoopManager::GetWebLink, In, Out, Out>("GetWebLink", "nLoopId pszWebLink pszLink", kIpcLongCall),
    IpcMethod<&ILoopManager::SynchronizeLoop, In>("SynchronizeLoop", "nLoopId", kIpcLongCall),
};

// CreateFrame is InOut for the record and In for the two file paths. The three methods that fetch
// an image path, GetFrameImage, GetThumbnailImage and GetURLFrameImage, are long calls;
// SetThumbnailImage, which takes a path from the caller, is not.
const SIpcMethod kFrameManagerMethods[] = {
    IpcMethod<&IFrameManager::GetAllFramesForLoop, In, Out>("GetAllFramesForLoop", "nLoopId pvarFrameArray"),
    IpcMethod<&IFrameManager::GetFramesForLoop, In, In, Out>("GetFramesForLoop", "nLoopId nLimit pvarFrameArray"),
    IpcMethod<&IFrameManager::GetFrameById, In, In, Out>("GetFrameById", "nLoopId nFrameId pvarFrame"),
    IpcMethod<&IFrameManager::CreateFrame, InOut, In, In>("CreateFrame",
                                                          "pvarFrame pszThumbnailFilePath pszImageFilePath"),
    IpcMethod<&IFrameManager::UpdateFrame, In>("UpdateFrame", "pvarFrame"),
    IpcMethod<&IFrameManager::RemoveFrame, In, In>("RemoveFrame", "nLoopId nFrameId"),
    IpcMethod<&IFrameManager::GetFrameImage, In, In, In, Out, Out>(
        "GetFrameImage", "nLoopId nFrameId bIncViewCount pszFilePath pViewCount", kIpcLongCall),
    IpcMethod<&IFrameManager::GetThumbnailImage, In, In, Out>("GetThumbnailImage", "nLoopId nFrameId pszFilePath",
                                                              kIpcLongCall),
    IpcMethod<&IFrameManager::SetThumbnailImage, In, In, In>("SetThumbnailImage", "nLoopId nFrameId pszFilePath"),
    IpcMethod<&IFrameManager::GetFrameCount, In, Out>("GetFrameCount", "nLoopId pCount"),
    IpcMethod<&IFrameManager::SetFavorite, In, In, In>("SetFavorite", "nLoopId nFrameId bFavorite"),
    IpcMethod<&IFrameManager::GetURLFrameImage, In, In, In, InOut>(
        "GetURLFrameImage", "nLoopId nFrameId szRedirectImageURL pszFilePath", kIpcLongCall),
};

// CreateComment alone is InOut; UpdateComment takes the same VARIANT* as In, so changes to that
// record are not declared to travel back. No method of this table is a long call.
const SIpcMethod kCommentLogMethods[] = {
    IpcMethod<&ICommentLog::GetAllCommentsForLoop, In, Out>("GetAllCommentsForLoop", "nLoopId pvarCommentArray"),
    IpcMethod<&ICommentLog::GetCommentsCount, In, Out>("GetCommentsCount", "nLoopId pCount"),
    IpcMethod<&ICommentLog::GetMostRecentCommentForLoop, In, Out>("GetMostRecentCommentForLoop", "nLoopId pvarComment"),
    IpcMethod<&ICommentLog::GetCommentById, In, Out>("GetCommentById", "nCommentId pvarComment"),
    IpcMethod<&ICommentLog::CreateComment, InOut>("CreateComment", "pvarComment"),
    IpcMethod<&ICommentLog::UpdateComment, In>("UpdateComment", "pvarComment"),
    IpcMethod<&ICommentLog::RemoveComment, In>("RemoveComment", "nCommentId"),
    IpcMethod<&ICommentLog::GetMostRecentCommentForFrame, In, In, Out>("GetMostRecentCommentForFrame",
                                                                       "nLoopId nFrameId pvarComment"),
};

// Follows the same pattern: queries end in an Out, CreateSubscriber is InOut, and RemoveSubscriber
// has inputs only.
const SIpcMethod kSubscriptionListMethods[] = {
    IpcMethod<&ISubscriptionList::GetAllSubscribersForLoop, In, Out>("GetAllSubscribersForLoop",
                                                                     "nLoopId pvarSubscriberArray"),
    IpcMethod<&ISubscriptionList::GetSubscriberCount, In, Out>("GetSubscriberCount", "nLoopId pCount"),
    IpcMethod<&ISubscriptionList::GetSubscriberById, In, In, Out>("GetSubscriberById",
                                                                  "nLoopId nSubsId pvarSubscriber"),
    IpcMethod<&ISubscriptionList::CreateSubscriber, InOut>("CreateSubscriber", "pvarSubscriber"),
    IpcMethod<&ISubscriptionList::RemoveSubscriber, In, In>("RemoveSubscriber", "nLoopId nSubscriberId"),
};

// CreateContact and UpdateContact share a signature and differ just in InOut against In.
const SIpcMethod kAddressBookMethods[] = {
    IpcMethod<&IAddressBook::GetAllContacts, Out>("GetAllContacts", "pvarContactsArray"),
    IpcMethod<&IAddressBook::CreateContact, InOut>("CreateContact", "pvarContact"),
    IpcMethod<&IAddressBook::UpdateContact, In>("UpdateContact", "pvarContact"),
    IpcMethod<&IAddressBook::RemoveContact, In>("RemoveContact", "nContactId"),
};

}  // namespace

// Joins the interface, the proxy class and the method array under one name. The tables stand below
// the arrays on purpose: objects in one source file are initialised from top to bottom, so an
// array is ready before the table that refers to it.
const SIpcInterface kServiceBrokerTable =
    IpcInterface<IServiceBroker, CServiceBrokerProxy>("IServiceBroker", kServiceBrokerMethods);
const SIpcInterface kLoopManagerTable =
    IpcInterface<ILoopManager, CLoopManagerProxy>("ILoopManager", kLoopManagerMethods);
const SIpcInterface kFrameManagerTable =
    IpcInterface<IFrameManager, CFrameManagerProxy>("IFrameManager", kFrameManagerMethods);
const SIpcInterface kCommentLogTable = IpcInterface<ICommentLog, CCommentLogProxy>("ICommentLog", kCommentLogMethods);
const SIpcInterface kSubscriptionListTable =
    IpcInterface<ISubscriptionList, CSubscriptionListProxy>("ISubscriptionList", kSubscriptionListMethods);
const SIpcInterface kAddressBookTable =
    IpcInterface<IAddressBook, CAddressBookProxy>("IAddressBook", kAddressBookMethods);

// Returns the one registry of the process. It is built on the first call, and the language
// guarantees that this happens once even if several threads arrive together. The tables are
// objects at namespace scope, so a first call from the static initialiser of another source file
// could come before they are set up.
const CIpcInterfaceRegistry& GetServiceIpcInterfaces() {
  static const CIpcInterfaceRegistry registry = [] {
    // Filled as a local object and then returned, so the registry can be const for everyone who
    // gets it.
    CIpcInterfaceRegistry made;
    made.Add(kServiceBrokerTable);
    made.Add(kLoopManagerTable);
    made.Add(kFrameManagerTable);
    made.Add(kCommentLogTable);
    made.Add(kSubscriptionListTable);
    made.Add(kAddressBookTable);
    // The event interfaces have their tables elsewhere and join the same registry, so one lookup
    // place covers calls to the service and events from it.
    AddEventInterfaceTables(made);
    return made;
  }();
  return registry;
}
