// ILoopManager: the custom interface of CoLoopManager, the loops, their
// categories, counts, now-playing flags, invitations and joins. Methods in
// slot order after IUnknown's. Called on the server's COM thread.
#pragma once

#include "com/Bstr.h"
#include "com/Unknown.h"
#include "com/Variant.h"
#include "res/Guids.h"

// Every method is pure virtual, so a client calls it by its position in the table: IUnknown fills
// the first three slots and GetLoopCategories is the fourth. Inserting, removing or reordering a
// method, or changing a parameter, makes clients built earlier call the wrong slot or pass the
// wrong arguments. Results come back through the pointer parameters, and the HRESULT tells only
// how the call went.
struct ILoopManager : IUnknown {
  static constexpr IID iid = IID_ILoopManager;

  virtual HRESULT GetLoopCategories(VARIANT* pvarCatArray) = 0;
  virtual HRESULT GetAllLoops(VARIANT* pvarLoopArray) = 0;
  virtual HRESULT GetShareableLoops(VARIANT* pvarLoopArray) = 0;
  virtual HRESULT GetLoopsByType(SHORT nLoopType, VARIANT* pvarLoopArray) = 0;
  virtual HRESULT GetLoopsByCategory(BSTR pszCategory, VARIANT* pvarLoopArray) = 0;
  virtual HRESULT GetNowPlayingLoops(VARIANT* pvarLoopArray) = 0;
  virtual HRESULT GetRecentLoops(VARIANT* pvarLoopArray) = 0;
  virtual HRESULT GetLoopById(ULONG nLoopId, VARIANT* pvarLoop) = 0;
  // One VARIANT carries the record both ways, so the caller passes it filled in and must expect
  // its contents to differ on return.
  virtual HRESULT CreateLoop(VARIANT* pvarLoop) = 0;  // [in, out]
  virtual HRESULT UpdateLoop(VARIANT* pvarLoop) = 0;
  virtual HRESULT RemoveLoop(ULONG nLoopId) = 0;
  virtual HRESULT SetNowPlaying(ULONG nLoopId, LONG bNowPlaying) = 0;
  virtual HRESULT SetCategory(ULONG nLoopId, BSTR pszCategory) = 0;
  virtual HRESULT GetLoopCount(ULONG* pCount) = 0;
  virtual HRESULT GetLoopCountByType(SHORT nType, ULONG* pCount) = 0;
  virtual HRESULT GetLoopCountByCategory(BSTR bszCategory, ULONG* pCount) = 0;
  virtual HRESULT GetNowPlayingLoopsCount(ULONG* pCount) = 0;
  virtual HRESULT GetRecentLoopsCount(ULONG* pCount) = 0;
  virtual HRESULT PlayAllLoops() = 0;
  virtual HRESULT HideAllLoops() = 0;
  virtual HRESULT SendInvitation(ULONG nLoopId, BSTR pszSenderFirstName, BSTR pszSenderLastName, BSTR pszSenderEMail,
                                 BSTR pszMessage, VARIANT* pvarRecipientArray) = 0;
  virtual HRESULT SubscribeLoop(BSTR pszTicket) = 0;
  // By COM convention a BSTR returned through a pointer belongs to the caller, who frees it with
  // SysFreeString.
  virtual HRESULT GetLoopTicket(ULONG nLoopId, BSTR* pszTicket) = 0;
  virtual HRESULT GetWebLink(ULONG nLoopId, BSTR* pszWebLink, BSTR* pszLink) = 0;
  virtual HRESULT SynchronizeLoop(ULONG nLoopId) = 0;
};
