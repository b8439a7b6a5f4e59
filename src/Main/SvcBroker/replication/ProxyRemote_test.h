// Test helper: the server side of the few requests and notification tasks
// the replication tests run, sent through a proxy as the remote replicator
// sends them (a loop's update and information, a join, the profile). Every
// other operation is a test fault: no test here queues it.
//
// The thread that runs the requests; the proxy is connected around each.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "protocol/ServerProxy.h"
#include "requests/RemoteReplicatorInterface.h"

namespace zbtest {

class CProxyRemote final : public IRemoteReplicator {
 public:
  explicit CProxyRemote(std::shared_ptr<CServerProxy> proxy) : m_spProxy(std::move(proxy)) {}

  void UpdateLoopEx(const CLoopItem& loop) override { m_spProxy->UpdateLoop(loop); }
  void SubscribeLoop(const std::string& ticket) override { m_spProxy->SubscribeLoop(ticket); }
  void SetUserProfileEx(const CUserProfile& profile) override { m_spProxy->SetUserProfile(profile); }
  void GetLoopInfo(ULONG serverLoopId, CLoopItem& loop) override { m_spProxy->GetLoopInfo(serverLoopId, loop); }

  void CreateLoopEx(CLoopItem&) override { Unused(); }
  void RemoveLoopEx(ULONG) override { Unused(); }
  void DeleteSubscription(ULONG) override { Unused(); }
  void SendInvitationEx(ULONG, const CInvitation&) override { Unused(); }
  void CreateFrameEx(CFrameItem&, const std::string&) override { Unused(); }
  void UpdateFrameEx(const CFrameItem&) override { Unused(); }
  void RemoveFrameEx(ULONG, ULONG) override { Unused(); }
  void SetThumbnailImageEx(ULONG, ULONG, const std::string&) override { Unused(); }
  void SetFrameImageEx(ULONG, ULONG, const std::string&) override { Unused(); }
  void IncrementViewCount(ULONG, ULONG, ULONG&) override { Unused(); }
  void CreateCommentEx(CCommentItem&) override { Unused(); }
  void RemoveCommentEx(ULONG, ULONG) override { Unused(); }
  void RemoveSubscriberEx(ULONG, ULONG) override { Unused(); }
  void ReportAbuseEx(ULONG, ULONG, const CAbuseReport&) override { Unused(); }

 private:
  [[noreturn]] static void Unused() { throw std::logic_error("not sent by these tests"); }

  std::shared_ptr<CServerProxy> m_spProxy;
};

}  // namespace zbtest
