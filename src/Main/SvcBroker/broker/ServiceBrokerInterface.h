// IServiceBroker: the custom interface of CoServiceBroker, the player's door
// to sessions, the user profile, the caches, settings, abuse reports and ads.
//
// Start-up creates the broker through its class object for this interface
// and registers it as the running broker. Methods in slot order after
// IUnknown's.
//
// Called on the server's COM thread only.
#pragma once

#include "com/Bstr.h"
#include "com/Unknown.h"
#include "com/Variant.h"
#include "res/Guids.h"

struct IServiceBroker : IUnknown {
  static constexpr IID iid = IID_IServiceBroker;

  virtual HRESULT Connect(ULONG* pSessionKey) = 0;
  virtual HRESULT Disconnect(ULONG nSessionKey, LONG bExit) = 0;
  virtual HRESULT GetUserProfile(VARIANT* pvarUserProfile) = 0;
  virtual HRESULT SetUserProfile(VARIANT* pvarUserProfile) = 0;
  virtual HRESULT GetCacheUsage(ULONG* pSize) = 0;
  virtual HRESULT ClearCache() = 0;
  virtual HRESULT ApplySettingChanges() = 0;
  virtual HRESULT ReportAbuse(ULONG nLoopId, ULONG nFrameId, LONG bAdult, LONG bOffensive, LONG bCopyRight, LONG bOther,
                              BSTR bszMsg) = 0;
  virtual HRESULT GetAdImage(BSTR bszType, ULONG nSize, ULONG nLoopId, BSTR bszKeywords, BSTR* pbszCaption,
                             BSTR* pbszClickUrl, BSTR* pbszFilePath) = 0;
  virtual HRESULT GetCachedAdImage(BSTR bszType, BSTR* pbszCaption, BSTR* pbszClickUrl, BSTR* pbszFilePath) = 0;
  virtual HRESULT SetPrintClick(ULONG nLoopId) = 0;
};
