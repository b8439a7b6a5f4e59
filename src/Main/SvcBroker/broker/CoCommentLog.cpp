/*
 * Serves a client's comment calls by handing each one to m_store in a lambda that a shared helper
 * runs. Queries go through QueryRecord or QueryCount, creation through WriteBack, and update and
 * removal through Run; the helper's HRESULT is the method's result. The lambdas capture the
 * parameters by reference, so they are good only until the method returns.
 */
#include "broker/CoCommentLog.h"

const SServiceClass CoCommentLog::kClass = {CLSID_CoCommentLog, "CoCommentLog"};

// The queries log no "Processed" line.

HRESULT CoCommentLog::GetAllCommentsForLoop(ULONG nLoopId, VARIANT* pvarCommentArray) {
  return QueryRecord<CCommentItemArray>(
      SMethodLog{"GetAllCommentsForLoop"}.WithoutProcessed(), pvarCommentArray,
      [&](const auto& comments) { m_store.GetAllCommentsForLoop(nLoopId, comments); });
}

HRESULT CoCommentLog::GetCommentsCount(ULONG nLoopId, ULONG* pCount) {
  // The opening text is longer than the method's name, so a whole-word search of the log for
  // GetCommentsCount does not find it.
  return QueryCount(SMethodLog{"GetCommentsCount"}.Opening("GetCommentsCountForLoop").WithoutProcessed(), pCount,
                    [&](ULONG& count) { m_store.GetCommentsCount(nLoopId, count); });
}

HRESULT CoCommentLog::GetMostRecentCommentForLoop(ULONG nLoopId, VARIANT* pvarComment) {
  return QueryRecord<CCommentItem>(SMethodLog{"GetMostRecentCommentForLoop"}.WithoutProcessed(), pvarComment,
                                   [&](const auto& comment) { m_store.GetMostRecentCommentForLoop(nLoopId, comment); });
}

HRESULT CoCommentLog::GetCommentById(ULONG nCommentId, VARIANT* pvarComment) {
  return QueryRecord<CCommentItem>(SMethodLog{"GetCommentById"}.WithoutProcessed(), pvarComment,
                                   [&](const auto& comment) { m_store.GetCommentById(nCommentId, comment); });
}

HRESULT CoCommentLog::CreateComment(VARIANT* pvarComment) {
  // The VARIANT is [in, out], hence WriteBack and not Run.
  return WriteBack<CCommentItem>({"CreateComment"}, pvarComment,
                                 [&](const auto& comment) { m_store.CreateComment(comment, true); });
}

HRESULT CoCommentLog::UpdateComment(VARIANT* pvarComment) {
  // The VARIANT is read inside the lambda, so a conversion that throws does so within Run and
  // before the store is called.
  return Run({"UpdateComment"},
             [&](CServiceOutputs&) { m_store.UpdateComment(ReadServiceRecord<CCommentItem>(pvarComment), true); });
}

HRESULT CoCommentLog::RemoveComment(ULONG nCommentId) {
  return Run({"RemoveComment"}, [&](CServiceOutputs&) { m_store.RemoveComment(nCommentId, true); });
}

HRESULT CoCommentLog::GetMostRecentCommentForFrame(ULONG nLoopId, ULONG nFrameId, VARIANT* pvarComment) {
  return QueryRecord<CCommentItem>(
      SMethodLog{"GetMostRecentCommentForFrame"}.WithoutProcessed(), pvarComment,
      [&](const auto& comment) { m_store.GetMostRecentCommentForFrame(nLoopId, nFrameId, comment); });
}
