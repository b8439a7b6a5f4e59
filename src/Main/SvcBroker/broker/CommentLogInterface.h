// ICommentLog: the custom interface of CoCommentLog, the comments on loops
// and frames. Methods in slot order after IUnknown's. Called on the server's
// COM thread.
#pragma once

#include "com/Unknown.h"
#include "com/Variant.h"
#include "res/Guids.h"

struct ICommentLog : IUnknown {
  static constexpr IID iid = IID_ICommentLog;

  virtual HRESULT GetAllCommentsForLoop(ULONG nLoopId, VARIANT* pvarCommentArray) = 0;
  virtual HRESULT GetCommentsCount(ULONG nLoopId, ULONG* pCount) = 0;
  virtual HRESULT GetMostRecentCommentForLoop(ULONG nLoopId, VARIANT* pvarComment) = 0;
  virtual HRESULT GetCommentById(ULONG nCommentId, VARIANT* pvarComment) = 0;
  virtual HRESULT CreateComment(VARIANT* pvarComment) = 0;  // [in, out]
  virtual HRESULT UpdateComment(VARIANT* pvarComment) = 0;
  virtual HRESULT RemoveComment(ULONG nCommentId) = 0;
  virtual HRESULT GetMostRecentCommentForFrame(ULONG nLoopId, ULONG nFrameId, VARIANT* pvarComment) = 0;
};
