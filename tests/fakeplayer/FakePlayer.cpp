// zb-fakeplayer: a stand-in for the player application in a process of its
// own, for the tests that reach the player across the session bus. It
// registers an automation object under the player's ProgID, publishes it on
// the bus as the player does, and serves it until it is terminated.
//
//   zb-fakeplayer [--record FILE] [--answer HRESULT] [--end-on DISPID] [--ready-fd FD]
//
// --record appends one line a call before answering it: the dispatch id, the
//          locale, the call kind, then each argument in call order as
//          "u:<value>" (VT_UI4), "s:<text>" (VT_BSTR) or "vt:<type code>";
// --answer is what every call returns (default 0, S_OK);
// --end-on makes the process end, unanswered, while it serves that id;
// --ready-fd is a descriptor that receives the bus name and a line break once
//          the object is published, and is closed then.
// The process also ends when its bus goes, so that a player the test's
// private bus started never outlives that bus.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "com/Apartment.h"
#include "com/ClassFactory.h"
#include "com/ClassTable.h"
#include "com/ComObject.h"
#include "com/Dispatch.h"
#include "com/TextConversion.h"
#include "ipc/IpcAutomation.h"
#include "tray/PlayerAutomation.h"
#include "ui/MessageQueue.h"
#include "ui/Window.h"

namespace {

// {5A6B1C2D-3E4F-4A5B-8C9D-0E1F2A3B4C5E}
constexpr CLSID kFakePlayerClsid = {0x5a6b1c2d, 0x3e4f, 0x4a5b, {0x8c, 0x9d, 0x0e, 0x1f, 0x2a, 0x3b, 0x4c, 0x5e}};

struct SOptions {
  std::string record;
  HRESULT answer = S_OK;
  DISPID endOn = DISPID_UNKNOWN;
  int readyFd = -1;
};

SOptions g_options;

std::string DescribeArgument(const VARIANT& argument) {
  switch (argument.vt) {
    case VT_UI4:
      return "u:" + std::to_string(argument.ulVal);
    case VT_BSTR:
      return "s:" + BstrToUtf8(argument.bstrVal);
    default:
      return "vt:" + std::to_string(argument.vt);
  }
}

class CFakePlayerObject : public ComObject<CFakePlayerObject, IDispatch> {
 public:
  // IDispatch
  HRESULT GetTypeInfoCount(UINT* count) override {
    *count = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, void**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
  HRESULT Invoke(DISPID id, REFIID, LCID locale, WORD flags, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override {
    std::string line = std::to_string(id) + " " + std::to_string(locale) + " " + std::to_string(flags);
    // Arguments arrive last first.
    for (UINT i = params->cArgs; i-- > 0;) line += " " + DescribeArgument(params->rgvarg[i]);
    if (!g_options.record.empty()) {
      std::ofstream(g_options.record, std::ios::app) << line << "\n";
    }
    if (id == g_options.endOn) ::_exit(3);
    return g_options.answer;
  }
};

bool ParseOptions(int argc, char** argv) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    const char* value = argv[i + 1];
    if (option == "--record") {
      g_options.record = value;
    } else if (option == "--answer") {
      g_options.answer = static_cast<HRESULT>(std::strtoul(value, nullptr, 0));
    } else if (option == "--end-on") {
      g_options.endOn = static_cast<DISPID>(std::strtol(value, nullptr, 0));
    } else if (option == "--ready-fd") {
      g_options.readyFd = static_cast<int>(std::strtol(value, nullptr, 10));
    } else {
      return false;
    }
  }
  return argc % 2 == 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (!ParseOptions(argc, argv)) {
    std::fprintf(stderr, "usage: %s [--record FILE] [--answer HRESULT] [--end-on DISPID] [--ready-fd FD]\n", argv[0]);
    return 2;
  }
  GetThreadMessageQueue();
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  DWORD cookie = 0;
  if (FAILED(CClassTable::Process().Register(kFakePlayerClsid, MakeClassFactory<CFakePlayerObject>().Get(),
                                             {kPlayerProgId}, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie))) {
    std::fprintf(stderr, "zb-fakeplayer: cannot register the player's class\n");
    return 1;
  }
  CIpcAutomationPublisher publisher;
  if (FAILED(publisher.Publish(kPlayerProgId, [] { PostQuitMessage(0); }))) {
    std::fprintf(stderr, "zb-fakeplayer: cannot publish: %s\n", publisher.GetErrorText().c_str());
    return 1;
  }
  if (g_options.readyFd >= 0) {
    const std::string line = IpcAutomationBusName(kPlayerProgId) + "\n";
    if (::write(g_options.readyFd, line.data(), line.size()) < 0) return 1;
    ::close(g_options.readyFd);
  }
  MSG msg;
  while (GetMessage(&msg, nullptr, 0, 0) == TRUE) DispatchMessage(&msg);
  publisher.Withdraw();
  CClassTable::Process().Revoke(cookie);
  CoUninitialize();
  return 0;
}
