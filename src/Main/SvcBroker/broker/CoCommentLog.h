// CoCommentLog: the player's door to the comments, each method a thin shell
// around CCommentLogImpl. Its class object makes a new object for every
// request; the COM thread only.
#pragma once

#include "broker/CommentLogInterface.h"
#include "broker/ServiceCoClass.h"
#include "stores/CommentLogImpl.h"

class CoCommentLog : public CServiceCoClass<CoCommentLog, ICommentLog> {
 public:
  static const SServiceClass kClass;

  HRESULT GetAllCommentsForLoop(ULONG nLoopId, VARIANT* pvarCommentArray) override;
  HRESULT GetCommentsCount(ULONG nLoopId, ULONG* pCount) override;
  HRESULT GetMostRecentCommentForLoop(ULONG nLoopId, VARIANT* pvarComment) override;
  HRESULT GetCommentById(ULONG nCommentId, VARIANT* pvarComment) override;
  HRESULT CreateComment(VARIANT* pvarComment) override;
  HRESULT UpdateComment(VARIANT* pvarComment) override;
  HRESULT RemoveComment(ULONG nCommentId) override;
  HRESULT GetMostRecentCommentForFrame(ULONG nLoopId, ULONG nFrameId, VARIANT* pvarComment) override;

 private:
  CCommentLogImpl m_store;
};
