// CoLoopManager: the player's door to the loops, each method a thin shell
// around CLoopManagerImpl. A singleton; the COM thread only.
#pragma once

#include "broker/LoopManagerInterface.h"
#include "broker/ServiceCoClass.h"
#include "stores/LoopManagerImpl.h"

class CoLoopManager : public CServiceCoClass<CoLoopManager, ILoopManager> {
 public:
  static const SServiceClass kClass;

  HRESULT GetLoopCategories(VARIANT* pvarCatArray) override;
  HRESULT GetAllLoops(VARIANT* pvarLoopArray) override;
  HRESULT GetShareableLoops(VARIANT* pvarLoopArray) override;
  HRESULT GetLoopsByType(SHORT nLoopType, VARIANT* pvarLoopArray) override;
  HRESULT GetLoopsByCategory(BSTR pszCategory, VARIANT* pvarLoopArray) override;
  HRESULT GetNowPlayingLoops(VARIANT* pvarLoopArray) override;
  HRESULT GetRecentLoops(VARIANT* pvarLoopArray) override;
  HRESULT GetLoopById(ULONG nLoopId, VARIANT* pvarLoop) override;
  HRESULT CreateLoop(VARIANT* pvarLoop) override;
  HRESULT UpdateLoop(VARIANT* pvarLoop) override;
  HRESULT RemoveLoop(ULONG nLoopId) override;
  // Only 1 sets the loop playing; any other value clears it.
  HRESULT SetNowPlaying(ULONG nLoopId, LONG bNowPlaying) override;
  HRESULT SetCategory(ULONG nLoopId, BSTR pszCategory) override;
  HRESULT GetLoopCount(ULONG* pCount) override;
  HRESULT GetLoopCountByType(SHORT nType, ULONG* pCount) override;
  HRESULT GetLoopCountByCategory(BSTR bszCategory, ULONG* pCount) override;
  HRESULT GetNowPlayingLoopsCount(ULONG* pCount) override;
  // The now-playing count: the player shows the two as one number.
  HRESULT GetRecentLoopsCount(ULONG* pCount) override;
  HRESULT PlayAllLoops() override;
  HRESULT HideAllLoops() override;
  HRESULT SendInvitation(ULONG nLoopId, BSTR pszSenderFirstName, BSTR pszSenderLastName, BSTR pszSenderEMail,
                         BSTR pszMessage, VARIANT* pvarRecipientArray) override;
  HRESULT SubscribeLoop(BSTR pszTicket) override;
  // The three that reach the service at once, holding up the COM thread
  // until it answers.
  HRESULT GetLoopTicket(ULONG nLoopId, BSTR* pszTicket) override;
  HRESULT GetWebLink(ULONG nLoopId, BSTR* pszWebLink, BSTR* pszLink) override;
  HRESULT SynchronizeLoop(ULONG nLoopId) override;

 private:
  CLoopManagerImpl m_store;
};
