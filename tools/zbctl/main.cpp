// zbctl: calls the service's classes from a shell, the way a player does
// through the client library. Every method of the six interfaces is reached
// through its bus table; records are given as FIELD=value words or in their
// tagged JSON form, and results, error records and events come back readable
// or, with --json, as one JSON object a line.
#include <strings.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "CallArguments.h"
#include "CtlPrinter.h"
#include "EventPrinter.h"
#include "broker/ServiceInterfaceTables.h"
#include "com/ConnectionPoint.h"
#include "ipc/IpcClient.h"
#include "ipc/IpcWire.h"
#include "res/CoClassTable.h"
#include "res/Resource.h"

namespace {

// Exit statuses: the method answered S_OK (or the watch ended as asked); the
// method answered anything else, or the service could not be reached; the
// command line was wrong.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

const char kUsage[] =
    "usage: zbctl [--json] [--service NAME] [--timeout SECONDS] COMMAND\n"
    "\n"
    "  methods [CLASS]                 the classes and their methods' arguments\n"
    "  call [--events] CLASS METHOD [ARGUMENT...]\n"
    "                                  calls METHOD of CLASS (LoopManager or its ProgID);\n"
    "                                  --events also prints the events it causes\n"
    "  watch [--count N] [--seconds S] prints the service's events as they arrive, until\n"
    "                                  N events, S seconds or the service's shutdown\n"
    "\n"
    "A number or text argument is one word. A record is either FIELD=value words\n"
    "(CAPTION=Holiday NOW_PLAYING=true) over a new item, or one tagged JSON word\n"
    "('{\"variant[]\": [{\"i4\": 0}, {\"bstr\": null}]}'), the form --json prints.\n"
    "Exit status: 0 for S_OK, 1 for any other answer or an unreachable service,\n"
    "2 for a wrong command line.\n";

int UsageError(const std::string& problem) {
  std::cerr << "zbctl: " << problem << "\n(zbctl --help shows how to call it)\n";
  return kExitUsage;
}

struct SOptions {
  bool json = false;
  std::string service = kBrokerBusName;
  uint64_t timeoutUsec = 0;  // 0: the client library's own
};

bool ReadCount(const std::string& text, uint64_t* value) {
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  *value = std::strtoull(text.c_str(), nullptr, 10);
  return true;
}

const SCoClassInfo* FindClass(const std::string& name) {
  size_t count = 0;
  const SCoClassInfo* classes = GetCoClassTable(&count);
  for (size_t i = 0; i < count; ++i) {
    const SCoClassInfo& info = classes[i];
    for (const std::string& known : {std::string(info.name), info.VersionIndependentProgId(), info.ProgId()}) {
      if (strcasecmp(known.c_str(), name.c_str()) == 0) return &info;
    }
  }
  return nullptr;
}

const SIpcMethod* FindMethod(const SIpcInterface& table, const std::string& name) {
  for (size_t i = 0; i < table.methodCount; ++i) {
    if (strcasecmp(table.methods[i].name, name.c_str()) == 0) return &table.methods[i];
  }
  return nullptr;
}

const SIpcInterface& TableOf(const SCoClassInfo& info) { return *GetServiceIpcInterfaces().FindByIid(*info.iid); }

int ListMethods(const std::vector<std::string>& words) {
  if (words.size() > 1) return UsageError("methods takes at most one class");
  const SCoClassInfo* only = nullptr;
  if (!words.empty() && !(only = FindClass(words[0]))) return UsageError("no class \"" + words[0] + "\"");
  size_t count = 0;
  const SCoClassInfo* classes = GetCoClassTable(&count);
  for (size_t i = 0; i < count; ++i) {
    if (only && only != &classes[i]) continue;
    const SIpcInterface& table = TableOf(classes[i]);
    std::cout << classes[i].name << " (" << classes[i].VersionIndependentProgId() << ", " << table.name << ")\n";
    for (size_t m = 0; m < table.methodCount; ++m) std::cout << "  " << DescribeIpcMethod(table.methods[m]) << '\n';
  }
  return kExitOk;
}

// The client, open on the service's bus, with the options' time-outs.
bool OpenClient(const SOptions& options, CIpcClient& client, CCtlPrinter& printer) {
  const HRESULT hr = client.Open(options.service, GetServiceIpcInterfaces());
  if (FAILED(hr)) {
    printer.PrintFailure("opening the session bus", hr);
    return false;
  }
  if (options.timeoutUsec) client.SetCallTimeouts(options.timeoutUsec, options.timeoutUsec);
  return true;
}

// Creates the broker and advises `sink` at its five connection points.
bool AdviseEvents(CIpcClient& client, CEventPrinter& sink, CCtlPrinter& printer, ComPtr<CIpcRemoteObject>* broker) {
  const std::string progId = std::string(kProjectName) + ".ServiceBroker";
  HRESULT hr = client.CreateRemoteObject(progId.c_str(), IID_IServiceBroker, broker);
  if (FAILED(hr)) {
    printer.PrintFailure("creating " + progId, hr);
    return false;
  }
  ComPtr<IConnectionPointContainer> container;
  hr = (*broker)->QueryInterface(uuidof<IConnectionPointContainer>(), container.ReleaseAndGetVoidAddress());
  for (const SIpcInterface* table :
       {&kLoopEventTable, &kFrameEventTable, &kCommentEventTable, &kSystemEventTable, &kSubscriberEventTable}) {
    ComPtr<IConnectionPoint> point;
    DWORD cookie = 0;
    if (SUCCEEDED(hr)) hr = container->FindConnectionPoint(*table->iid, point.ReleaseAndGetAddressOf());
    if (SUCCEEDED(hr)) hr = point->Advise(sink.GetUnknown(), &cookie);
    if (FAILED(hr)) {
      printer.PrintFailure(std::string("advising a sink for ") + table->name, hr);
      return false;
    }
  }
  return true;
}

int Call(const SOptions& options, std::vector<std::string> words) {
  bool events = false;
  if (!words.empty() && words[0] == "--events") {
    events = true;
    words.erase(words.begin());
  }
  if (words.size() < 2) return UsageError("call takes a class and a method");
  const SCoClassInfo* info = FindClass(words[0]);
  if (!info) return UsageError("no class \"" + words[0] + "\"; zbctl methods lists them");
  const SIpcInterface& table = TableOf(*info);
  const SIpcMethod* method = FindMethod(table, words[1]);
  if (!method) return UsageError(std::string(table.name) + " has no method \"" + words[1] + "\"");
  CIpcFrame frame(method->argCount);
  std::string problem;
  if (!ReadCallInputs(*method, std::vector<std::string>(words.begin() + 2, words.end()), frame, &problem)) {
    return UsageError(problem);
  }

  CCtlPrinter printer(std::cout, options.json);
  CIpcClient client;
  if (!OpenClient(options, client, printer)) return kExitFailed;
  ComPtr<CEventPrinter> sink = CEventPrinter::CreateObject(printer);
  ComPtr<CIpcRemoteObject> broker;
  if (events && !AdviseEvents(client, *sink, printer, &broker)) return kExitFailed;
  const std::string progId = info->VersionIndependentProgId();
  ComPtr<CIpcRemoteObject> object;
  HRESULT hr = client.CreateRemoteObject(progId.c_str(), *info->iid, &object);
  if (FAILED(hr)) {
    printer.PrintFailure("creating " + progId, hr);
    return kExitFailed;
  }
  SIpcArgRef refs[kIpcMaxArgs];
  IpcFrameRefs(*method, frame, refs);
  hr = object->Invoke(table, method->key, refs);
  ComPtr<IErrorInfo> record;
  GetErrorInfo(0, record.ReleaseAndGetAddressOf());
  printer.PrintResult(table, *method, hr, record.Get(), refs);
  return hr == S_OK ? kExitOk : kExitFailed;
}

int Watch(const SOptions& options, const std::vector<std::string>& words) {
  uint64_t count = 0;
  uint64_t seconds = 0;
  for (size_t i = 0; i < words.size(); i += 2) {
    const bool valued = i + 1 < words.size();
    if (words[i] == "--count" && valued && ReadCount(words[i + 1], &count) && count > 0) continue;
    if (words[i] == "--seconds" && valued && ReadCount(words[i + 1], &seconds) && seconds > 0) continue;
    return UsageError("watch takes --count N and --seconds S, each a whole number above 0");
  }

  CCtlPrinter printer(std::cout, options.json);
  CIpcClient client;
  if (!OpenClient(options, client, printer)) return kExitFailed;
  ComPtr<CEventPrinter> sink = CEventPrinter::CreateObject(printer);
  ComPtr<CIpcRemoteObject> broker;
  if (!AdviseEvents(client, *sink, printer, &broker)) return kExitFailed;
  std::cerr << "zbctl: watching the service's events" << std::endl;

  using Clock = std::chrono::steady_clock;
  const auto deadline = seconds ? Clock::now() + std::chrono::seconds(seconds) : Clock::time_point::max();
  while (!sink->HeardShutdown() && (count == 0 || sink->GetEventCount() < count)) {
    const auto now = Clock::now();
    if (now >= deadline) break;
    const uint64_t wait =
        seconds ? std::chrono::duration_cast<std::chrono::microseconds>(deadline - now).count() : UINT64_MAX;
    if (!client.WaitAndProcess(wait)) {
      printer.PrintFailure("watching the service's events", RPC_E_DISCONNECTED);
      return kExitFailed;
    }
  }
  return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> words(argv + 1, argv + argc);
  SOptions options;
  size_t next = 0;
  for (; next < words.size() && (words[next].rfind("--", 0) == 0 || words[next] == "-h"); ++next) {
    const std::string& option = words[next];
    const bool valued = next + 1 < words.size();
    uint64_t seconds = 0;
    if (option == "--json") {
      options.json = true;
    } else if (option == "--service" && valued) {
      options.service = words[++next];
    } else if (option == "--timeout" && valued) {
      if (!ReadCount(words[next + 1], &seconds) || seconds == 0) {
        return UsageError("--timeout takes a whole number of seconds above 0, not \"" + words[next + 1] + "\"");
      }
      options.timeoutUsec = seconds * 1000 * 1000;
      ++next;
    } else if (option == "--help" || option == "-h") {
      std::cout << kUsage;
      return kExitOk;
    } else {
      return UsageError("unknown option or missing value: " + option);
    }
  }
  if (next == words.size()) return UsageError("no command");
  const std::string command = words[next];
  const std::vector<std::string> rest(words.begin() + next + 1, words.end());
  if (command == "methods") return ListMethods(rest);
  if (command == "call") return Call(options, rest);
  if (command == "watch") return Watch(options, rest);
  return UsageError("unknown command \"" + command + "\"");
}
