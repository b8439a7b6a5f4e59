/*
 * Passes loop calls from COM clients to m_store, with one store call per method. Queries name the
 * record type their result is built in, such as CLoopArray for a list or CLoopItem for a single
 * loop, while commands with nothing to hand back use Run and report through the HRESULT alone.
 * BSTR inputs are converted inside the lambda, so a conversion that throws does so under the
 * helper and before the store call starts.
 */
#include "broker/CoLoopManager.h"

#include <string>

const SServiceClass CoLoopManager::kClass = {CLSID_CoLoopManager, "CoLoopManager"};

HRESULT CoLoopManager::GetLoopCategories(VARIANT* pvarCatArray) {
  // The list travels as a CStringObjectArray, the same record type that SendInvitation reads its
  // recipients into.
  return QueryRecord<CStringObjectArray>({"GetLoopCategories"}, pvarCatArray,
                                         [&](const auto& categories) { m_store.GetLoopCategories(categories); });
}

HRESULT CoLoopManager::GetAllLoops(VARIANT* pvarLoopArray) {
  return QueryRecord<CLoopArray>({"GetAllLoops"}, pvarLoopArray,
                                 [&](const auto& loops) { m_store.GetAllLoops(loops); });
}

HRESULT CoLoopManager::GetShareableLoops(VARIANT* pvarLoopArray) {
  return QueryRecord<CLoopArray>({"GetShareableLoops"}, pvarLoopArray,
                                 [&](const auto& loops) { m_store.GetShareableLoops(loops); });
}

HRESULT CoLoopManager::GetLoopsByType(SHORT nLoopType, VARIANT* pvarLoopArray) {
  return QueryRecord<CLoopArray>({"GetLoopsByType"}, pvarLoopArray,
                                 [&](const auto& loops) { m_store.GetLoopsByType(nLoopType, loops); });
}

HRESULT CoLoopManager::GetLoopsByCategory(BSTR pszCategory, VARIANT* pvarLoopArray) {
  return QueryRecord<CLoopArray>({"GetLoopsByCategory"}, pvarLoopArray, [&](const auto& loops) {
    m_store.GetLoopsByCategory(ServiceText(pszCategory), loops);
  });
}

HRESULT CoLoopManager::GetNowPlayingLoops(VARIANT* pvarLoopArray) {
  return QueryRecord<CLoopArray>({"GetNowPlayingLoops"}, pvarLoopArray,
                                 [&](const auto& loops) { m_store.GetNowPlayingLoops(loops); });
}

HRESULT CoLoopManager::GetRecentLoops(VARIANT* pvarLoopArray) {
  return QueryRecord<CLoopArray>({"GetRecentLoops"}, pvarLoopArray,
                                 [&](const auto& loops) { m_store.GetRecentLoops(loops); });
}

HRESULT CoLoopManager::GetLoopById(ULONG nLoopId, VARIANT* pvarLoop) {
  return QueryRecord<CLoopItem>({"GetLoopById"}, pvarLoop,
                                [&](const auto& loop) { m_store.GetLoopById(nLoopId, loop); });
}

HRESULT CoLoopManager::CreateLoop(VARIANT* pvarLoop) {
  // Creation is the one loop call that goes through WriteBack, since its VARIANT serves as both
  // input and output; UpdateLoop only reads the one it is given.
  return WriteBack<CLoopItem>({"CreateLoop"}, pvarLoop, [&](const auto& loop) { m_store.CreateLoop(loop, true); });
}

HRESULT CoLoopManager::UpdateLoop(VARIANT* pvarLoop) {
  return Run({"UpdateLoop"},
             [&](CServiceOutputs&) { m_store.UpdateLoop(ReadServiceRecord<CLoopItem>(pvarLoop), true); });
}

HRESULT CoLoopManager::RemoveLoop(ULONG nLoopId) {
  return Run({"RemoveLoop"}, [&](CServiceOutputs&) { m_store.RemoveLoop(nLoopId, true); });
}

HRESULT CoLoopManager::SetNowPlaying(ULONG nLoopId, LONG bNowPlaying) {
  // The LONG becomes a bool by comparison: 1 gives true, while 0, 2 and -1 (VARIANT_TRUE) give
  // false.
  return Run({"SetNowPlaying"}, [&](CServiceOutputs&) { m_store.SetNowPlaying(nLoopId, bNowPlaying == 1); });
}

HRESULT CoLoopManager::SetCategory(ULONG nLoopId, BSTR pszCategory) {
  return Run({"SetCategory"}, [&](CServiceOutputs&) { m_store.SetCategory(nLoopId, ServiceText(pszCategory)); });
}

HRESULT CoLoopManager::GetLoopCount(ULONG* pCount) {
  return QueryCount({"GetLoopCount"}, pCount, [&](ULONG& count) { m_store.GetLoopCount(count); });
}

HRESULT CoLoopManager::GetLoopCountByType(SHORT nType, ULONG* pCount) {
  return QueryCount({"GetLoopCountByType"}, pCount, [&](ULONG& count) { m_store.GetLoopCountByType(nType, count); });
}

HRESULT CoLoopManager::GetLoopCountByCategory(BSTR bszCategory, ULONG* pCount) {
  return QueryCount({"GetLoopCountByCategory"}, pCount,
                    [&](ULONG& count) { m_store.GetLoopCountByCategory(ServiceText(bszCategory), count); });
}

HRESULT CoLoopManager::GetNowPlayingLoopsCount(ULONG* pCount) {
  return QueryCount({"GetNowPlayingLoopsCount"}, pCount, [&](ULONG& count) { m_store.GetNowPlayingLoopsCount(count); });
}

HRESULT CoLoopManager::GetRecentLoopsCount(ULONG* pCount) {
  // Runs the same store query as GetNowPlayingLoopsCount. GetRecentLoops has a list query of its
  // own, so this number is not taken from that list.
  return QueryCount({"GetRecentLoopsCount"}, pCount, [&](ULONG& count) { m_store.GetNowPlayingLoopsCount(count); });
}

HRESULT CoLoopManager::PlayAllLoops() {
  return Run({"PlayAllLoops"}, [&](CServiceOutputs&) { m_store.PlayAllLoops(); });
}

HRESULT CoLoopManager::HideAllLoops() {
  return Run({"HideAllLoops"}, [&](CServiceOutputs&) { m_store.HideAllLoops(); });
}

HRESULT CoLoopManager::SendInvitation(ULONG nLoopId, BSTR pszSenderFirstName, BSTR pszSenderLastName,
                                      BSTR pszSenderEMail, BSTR pszMessage, VARIANT* pvarRecipientArray) {
  return Run({"SendInvitation"}, [&](CServiceOutputs&) {
    // C++ does not fix the order in which these arguments are evaluated, but all of them are ready
    // before the store is entered. If one of the conversions throws, the store has not been asked
    // to send anything.
    m_store.SendInvitation(nLoopId, ServiceText(pszSenderFirstName), ServiceText(pszSenderLastName),
                           ServiceText(pszSenderEMail), ServiceText(pszMessage),
                           ReadServiceRecord<CStringObjectArray>(pvarRecipientArray));
  });
}

HRESULT CoLoopManager::SubscribeLoop(BSTR pszTicket) {
  return Run({"SubscribeLoop"}, [&](CServiceOutputs&) { m_store.SubscribeLoop(ServiceText(pszTicket)); });
}

HRESULT CoLoopManager::GetLoopTicket(ULONG nLoopId, BSTR* pszTicket) {
  return Run({"GetLoopTicket"}, [&](CServiceOutputs& out) {
    std::string ticket;
    m_store.GetLoopTicket(nLoopId, ticket);
    // Reached only when the store call returns normally; if it throws, no ticket is handed to the
    // caller from here.
    out.Text(pszTicket, ticket);
  });
}

HRESULT CoLoopManager::GetWebLink(ULONG nLoopId, BSTR* pszWebLink, BSTR* pszLink) {
  return Run({"GetWebLink"}, [&](CServiceOutputs& out) {
    std::string webLink, link;
    // One store call fills both strings before either is handed out, so a failure in it skips both
    // outputs. The web link comes first and the link second, here as in the signature; both are
    // plain strings, so the compiler would not notice a swap.
    m_store.GetWebLink(nLoopId, webLink, link);
    out.Text(pszWebLink, webLink);
    out.Text(pszLink, link);
  });
}

HRESULT CoLoopManager::SynchronizeLoop(ULONG nLoopId) {
  // There is no output to fill, so the caller learns how the exchange went from the HRESULT alone.
  return Run({"SynchronizeLoop"}, [&](CServiceOutputs&) { m_store.SynchronizeLoop(nLoopId); });
}
