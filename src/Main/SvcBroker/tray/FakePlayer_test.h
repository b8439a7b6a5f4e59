// A stand-in for the player application in tests: an automation object
// registered in the process's class table under the player's ProgID, as the
// player's installation registers its local server. It records every call
// (dispatch id, locale and VT_UI4 arguments in call order) and answers with
// `answer`. `startFails` makes the class refuse to create its object, as a
// player that cannot start.
//
// The test thread only.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "com/ClassFactory.h"
#include "com/ClassTable.h"
#include "com/Dispatch.h"
#include "tray/PlayerAutomation.h"

namespace zbtest {

struct PlayerCall {
  DISPID id = 0;
  LCID locale = 0;
  std::vector<ULONG> arguments;
  bool operator==(const PlayerCall& other) const { return id == other.id && arguments == other.arguments; }
};

class CFakePlayerObject : public ComObject<CFakePlayerObject, IDispatch> {
 public:
  CFakePlayerObject(std::vector<PlayerCall>* calls, const HRESULT* answer) : m_calls(calls), m_answer(answer) {}

  // IDispatch
  HRESULT GetTypeInfoCount(UINT* count) override {
    *count = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, void**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
  HRESULT Invoke(DISPID id, REFIID, LCID locale, WORD flags, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override {
    EXPECT_EQ(flags, DISPATCH_METHOD);
    PlayerCall call{id, locale, {}};
    // Arguments arrive last first.
    for (UINT i = params->cArgs; i-- > 0;) {
      EXPECT_EQ(params->rgvarg[i].vt, VT_UI4);
      call.arguments.push_back(params->rgvarg[i].ulVal);
    }
    m_calls->push_back(call);
    return *m_answer;
  }

 private:
  std::vector<PlayerCall>* const m_calls;
  const HRESULT* const m_answer;
};

class FakePlayer {
 public:
  static constexpr CLSID kClsid = {0x5a6b1c2d, 0x3e4f, 0x4a5b, {0x8c, 0x9d, 0x0e, 0x1f, 0x2a, 0x3b, 0x4c, 0x5d}};

  FakePlayer() {
    ComPtr<IClassFactory> factory =
        CClassFactory::CreateObject(CClassFactory::EMode::Ordinary, [this](REFIID riid, void** object) -> HRESULT {
          if (startFails) return CO_E_SERVER_EXEC_FAILURE;
          return CFakePlayerObject::CreateObject(&calls, &answer)->QueryInterface(riid, object);
        });
    EXPECT_EQ(CClassTable::Process().Register(kClsid, factory.Get(), {kPlayerProgId}, CLSCTX_LOCAL_SERVER,
                                              REGCLS_MULTIPLEUSE, &m_cookie),
              S_OK);
  }
  FakePlayer(const FakePlayer&) = delete;
  FakePlayer& operator=(const FakePlayer&) = delete;
  ~FakePlayer() { Unregister(); }

  // The player is uninstalled.
  void Unregister() {
    if (m_cookie) CClassTable::Process().Revoke(m_cookie);
    m_cookie = 0;
  }

  std::vector<PlayerCall> calls;
  HRESULT answer = S_OK;
  bool startFails = false;

 private:
  DWORD m_cookie = 0;
};

}  // namespace zbtest
