// zbctl: calls the service's classes from a shell, the way a player does
// through the client library. Every method of the six interfaces is reached
// through its bus table; records are given as FIELD=value words or in their
// tagged JSON form, and results, error records and events come back readable
// or, with --json, as one JSON object a line.
#include <strings.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "CallArguments.h"
#include "CtlPrinter.h"
#include "EventPrinter.h"
#include "RecordForms.h"
#include "broker/ServiceInterfaceTables.h"
#include "com/ConnectionPoint.h"
#include "com/SafeArray.h"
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
    "  fields [RECORD]                 the records' fields (Loop, Frame...) and their kinds\n"
    "  call [--events] CLASS METHOD [ARGUMENT...]\n"
    "                                  calls METHOD of CLASS (LoopManager or its ProgID);\n"
    "                                  --events also prints the events it causes\n"
    "  watch [--count N] [--seconds S] prints the service's events as they arrive, until\n"
    "                                  N events, S seconds or the service's shutdown\n"
    "\n"
    "A number or text argument is one word. A record is either FIELD=value words\n"
    "(CAPTION=Holiday NOW_PLAYING=true) over a new item, or one JSON word, the form\n"
    "--json prints: named ('{\"Loop\": {\"CAPTION\": {\"bstr\": \"Holiday\"}}}') or\n"
    "tagged ('{\"variant[]\": [{\"i4\": 0}, {\"bstr\": null}]}').\n"
    "Exit status: 0 for S_OK, 1 for any other answer or an unreachable service,\n"
    "2 for a wrong command line.\n";

// Writes to standard error, which keeps standard output for results, and returns the exit status
// so that a caller can report and leave in one statement.
int UsageError(const std::string& problem) {
  std::cerr << "zbctl: " << problem << "\n(zbctl --help shows how to call it)\n";
  return kExitUsage;
}

// "; did you mean X?" when one of `names` is near `word`, else "".
std::string DidYouMean(const std::string& word, const std::vector<std::string>& names) {
  // The text starts with "; " so that it can be appended to any message: "metods" gains "; did you
  // mean methods?", while "fetch", near no command, gains nothing.
  const std::string nearest = NearestName(word, names);
  return nearest.empty() ? std::string() : "; did you mean " + nearest + "?";
}

// Filled by main from the words before the command and only read after that.
struct SOptions {
  bool json = false;
  std::string service = kBrokerBusName;
  uint64_t timeoutUsec = 0;  // 0: the client library's own
};

// Takes digits alone, with no sign or blank. Nine digits at most keep the value to 999999999, so
// neither strtoull nor a later conversion to microseconds can overflow 64 bits. On failure *value
// is left as it was. Zero is accepted here and refused by the callers.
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
    // The short name, the ProgID without a version and the one with it all match, in any letter
    // case. The result points into the class table and not at these temporary strings, so it
    // outlives the loop.
    for (const std::string& known : {std::string(info.name), info.VersionIndependentProgId(), info.ProgId()}) {
      if (strcasecmp(known.c_str(), name.c_str()) == 0) return &info;
    }
  }
  return nullptr;
}

// Ignores letter case as FindClass does, and returns a pointer into the table, or null when no
// method matches.
const SIpcMethod* FindMethod(const SIpcInterface& table, const std::string& name) {
  for (size_t i = 0; i < table.methodCount; ++i) {
    if (strcasecmp(table.methods[i].name, name.c_str()) == 0) return &table.methods[i];
  }
  return nullptr;
}

// The lookup's result is dereferenced unchecked, so each class in the co-class table needs an
// interface table registered under its IID. Add the two together.
const SIpcInterface& TableOf(const SCoClassInfo& info) { return *GetServiceIpcInterfaces().FindByIid(*info.iid); }

// Why `name` is no class: the nearest class name, and where they are listed.
std::string NoClassProblem(const std::string& name) {
  std::vector<std::string> names;
  size_t count = 0;
  const SCoClassInfo* classes = GetCoClassTable(&count);
  // Only short names are offered as suggestions, although FindClass takes ProgIDs too.
  for (size_t i = 0; i < count; ++i) names.emplace_back(classes[i].name);
  return "no class \"" + name + "\"" + DidYouMean(name, names) + " (zbctl methods lists them)";
}

std::string NoMethodProblem(const SCoClassInfo& info, const SIpcInterface& table, const std::string& name) {
  std::vector<std::string> names;
  for (size_t i = 0; i < table.methodCount; ++i) names.emplace_back(table.methods[i].name);
  // The message needs both names: the interface is what lacks the method, as in "ILoopManager has
  // no method", and the class is the word that zbctl methods accepts.
  return std::string(table.name) + " has no method \"" + name + "\"" + DidYouMean(name, names) + " (zbctl methods " +
         info.name + " lists them)";
}

std::vector<std::string> RecordFormNames() {
  std::vector<std::string> names;
  for (const SRecordForm& form : GetRecordForms()) names.push_back(form.name);
  return names;
}

// Each record's fields in record order, with the kind a new item's record
// gives each: what FIELD=value words and a named JSON record may set.
int ListFields(const std::vector<std::string>& words) {
  if (words.size() > 1) return UsageError("fields takes at most one record");
  const SRecordForm* only = nullptr;
  // A null `only` later means every record, so an unknown name has to return here and not fall
  // through to the full list.
  if (!words.empty() && !(only = FindRecordForm(words[0]))) {
    std::string known;
    for (const std::string& name : RecordFormNames()) known += " " + name;
    return UsageError("no record \"" + words[0] + "\"" + DidYouMean(words[0], RecordFormNames()) +
                      "; the records:" + known);
  }
  for (const SRecordForm& form : GetRecordForms()) {
    // Compares addresses, which works because FindRecordForm is expected to point at an element of
    // this same list.
    if (only && only != &form) continue;
    std::cout << form.name << " record\n";
    // The defaults are a VARIANT holding an array of VARIANTs in the order of form.fields, so one
    // index serves both: element i gives the kind of field i.
    const auto* defaults = static_cast<const VARIANT*>(form.defaults.parray->pvData);
    size_t width = 0;
    for (const std::string& field : form.fields) width = std::max(width, field.size());
    for (size_t i = 0; i < form.fields.size(); ++i) {
      // Pads each name to the longest one plus a blank: with a width of 11, CAPTION (7 letters) is
      // followed by 5 blanks.
      std::cout << "  " << form.fields[i] << std::string(width - form.fields[i].size() + 1, ' ')
                << VarTypeName(defaults[i].vt) << '\n';
    }
  }
  return kExitOk;
}

int ListMethods(const std::vector<std::string>& words) {
  if (words.size() > 1) return UsageError("methods takes at most one class");
  const SCoClassInfo* only = nullptr;
  if (!words.empty() && !(only = FindClass(words[0]))) return UsageError(NoClassProblem(words[0]));
  size_t count = 0;
  const SCoClassInfo* classes = GetCoClassTable(&count);
  for (size_t i = 0; i < count; ++i) {
    // FindClass returned a pointer into this same table, so comparing addresses picks out the
    // class.
    if (only && only != &classes[i]) continue;
    const SIpcInterface& table = TableOf(classes[i]);
    std::cout << classes[i].name << " (" << classes[i].VersionIndependentProgId() << ", " << table.name << ")\n";
    for (size_t m = 0; m < table.methodCount; ++m) std::cout << "  " << DescribeIpcMethod(table.methods[m]) << '\n';
  }
  std::cout << "(zbctl fields RECORD lists a record's fields)\n";
  return kExitOk;
}

// The client, open on the service's bus, with the options' time-outs.
bool OpenClient(const SOptions& options, CIpcClient& client, CCtlPrinter& printer) {
  const HRESULT hr = client.Open(options.service, GetServiceIpcInterfaces());
  if (FAILED(hr)) {
    // Read only to word the message. An empty value counts as not set, and a set one is quoted so
    // that the user sees which address failed.
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    printer.PrintFailure(
        "opening the session bus", hr,
        std::string("there is no session bus to reach the service on (") +
            (address && *address ? std::string("DBUS_SESSION_BUS_ADDRESS=") + address + " names none that answers"
                                 : std::string("DBUS_SESSION_BUS_ADDRESS is not set")) +
            "): call it from the desktop session the service runs in, or run both on one "
            "bus: dbus-run-session -- $SHELL, then the service and zbctl from that shell");
    return false;
  }
  // Zero leaves the library's own time-outs in place; otherwise both of them get the same value.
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
  // A failure here is not reported at once: hr skips both steps of the first round below, which
  // then prints it under the first event interface.
  hr = (*broker)->QueryInterface(uuidof<IConnectionPointContainer>(), container.ReleaseAndGetVoidAddress());
  for (const SIpcInterface* table :
       {&kLoopEventTable, &kFrameEventTable, &kCommentEventTable, &kSystemEventTable, &kSubscriberEventTable}) {
    ComPtr<IConnectionPoint> point;
    DWORD cookie = 0;
    if (SUCCEEDED(hr)) hr = container->FindConnectionPoint(*table->iid, point.ReleaseAndGetAddressOf());
    // The cookie is not kept, because nothing here unadvises: the sink listens until the command
    // ends.
    if (SUCCEEDED(hr)) hr = point->Advise(sink.GetUnknown(), &cookie);
    if (FAILED(hr)) {
      printer.PrintFailure(std::string("advising a sink for ") + table->name, hr);
      return false;
    }
  }
  return true;
}

// Everything that can be wrong with the command line is checked before the client opens, so a
// usage error never starts the service. The words come by value because --events is removed from
// them.
int Call(const SOptions& options, std::vector<std::string> words) {
  bool events = false;
  // Recognised only as the first word; further on it would be taken as the class, the method or an
  // argument.
  if (!words.empty() && words[0] == "--events") {
    events = true;
    words.erase(words.begin());
  }
  if (words.size() < 2) return UsageError("call takes a class and a method");
  const SCoClassInfo* info = FindClass(words[0]);
  if (!info) return UsageError(NoClassProblem(words[0]));
  const SIpcInterface& table = TableOf(*info);
  const SIpcMethod* method = FindMethod(table, words[1]);
  if (!method) return UsageError(NoMethodProblem(*info, table, words[1]));
  CIpcFrame frame(method->argCount);
  std::string problem;
  // The words after the class and the method are turned into the input arguments held by frame.
  if (!ReadCallInputs(*method, std::vector<std::string>(words.begin() + 2, words.end()), frame, &problem)) {
    return UsageError(problem);
  }

  // Declared before the client and the sink, and so destroyed after them, since the sink is given
  // this printer to write to.
  CCtlPrinter printer(std::cout, options.json);
  CIpcClient client;
  if (!OpenClient(options, client, printer)) return kExitFailed;
  ComPtr<CEventPrinter> sink = CEventPrinter::CreateObject(printer);
  ComPtr<CIpcRemoteObject> broker;
  // Must come before Invoke, or the events that the call causes would find no sink.
  if (events && !AdviseEvents(client, *sink, printer, &broker)) return kExitFailed;
  const std::string progId = info->VersionIndependentProgId();
  ComPtr<CIpcRemoteObject> object;
  HRESULT hr = client.CreateRemoteObject(progId.c_str(), *info->iid, &object);
  if (FAILED(hr)) {
    printer.PrintFailure("creating " + progId, hr);
    return kExitFailed;
  }
  SIpcArgRef refs[kIpcMaxArgs];
  // refs is filled from frame, which therefore has to stay alive until PrintResult has shown the
  // outputs.
  IpcFrameRefs(*method, frame, refs);
  hr = object->Invoke(table, method->key, refs);
  ComPtr<IErrorInfo> record;
  // Fetched straight after Invoke, because GetErrorInfo takes the thread's current error object
  // and another call could replace it. With none set, record stays null.
  GetErrorInfo(0, record.ReleaseAndGetAddressOf());
  printer.PrintResult(table, *method, hr, record.Get(), refs);
  // Compared with S_OK and not tested with FAILED, so S_FALSE, a success code by its bits, still
  // exits with 1.
  return hr == S_OK ? kExitOk : kExitFailed;
}

int Watch(const SOptions& options, const std::vector<std::string>& words) {
  uint64_t count = 0;
  uint64_t seconds = 0;
  // The words are taken in pairs of option and value. An option without a value, a bad value or an
  // unknown word falls through to the error, and a repeated option keeps its last value.
  for (size_t i = 0; i < words.size(); i += 2) {
    const bool valued = i + 1 < words.size();
    // Zero is refused because count and seconds use it below to mean "no limit given".
    if (words[i] == "--count" && valued && ReadCount(words[i + 1], &count) && count > 0) continue;
    if (words[i] == "--seconds" && valued && ReadCount(words[i + 1], &seconds) && seconds > 0) continue;
    return UsageError("watch takes --count N and --seconds S, each a whole number above 0" +
                      DidYouMean(words[i], {"--count", "--seconds"}));
  }

  CCtlPrinter printer(std::cout, options.json);
  CIpcClient client;
  if (!OpenClient(options, client, printer)) return kExitFailed;
  ComPtr<CEventPrinter> sink = CEventPrinter::CreateObject(printer);
  ComPtr<CIpcRemoteObject> broker;
  if (!AdviseEvents(client, *sink, printer, &broker)) return kExitFailed;
  // Printed only after all the sinks are advised, so whoever waits for this line misses no later
  // event. It goes to standard error to keep the events alone on standard output, and endl flushes
  // it at once.
  std::cerr << "zbctl: watching the service's events" << std::endl;

  using Clock = std::chrono::steady_clock;
  // Without --seconds the deadline is the clock's last moment, so the test in the loop never ends
  // the watch.
  const auto deadline = seconds ? Clock::now() + std::chrono::seconds(seconds) : Clock::time_point::max();
  while (!sink->HeardShutdown() && (count == 0 || sink->GetEventCount() < count)) {
    const auto now = Clock::now();
    if (now >= deadline) break;
    // The time left is worked out anew on each round, so events do not extend the watch: 15
    // seconds into a limit of 60, the wait is at most 45000000 microseconds.
    const uint64_t wait =
        seconds ? std::chrono::duration_cast<std::chrono::microseconds>(deadline - now).count() : UINT64_MAX;
    // A false return is treated as a lost connection, the one way this loop ends in failure. The
    // count, the deadline and the service's shutdown all end it with status 0.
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
  // Stops at the first word that is not an option. Whatever follows the command is left to the
  // command, which is why --count or --events is not looked for here.
  for (; next < words.size() && (words[next].rfind("--", 0) == 0 || words[next] == "-h"); ++next) {
    const std::string& option = words[next];
    const bool valued = next + 1 < words.size();
    uint64_t seconds = 0;
    if (option == "--json") {
      options.json = true;
    } else if (option == "--service" && valued) {
      options.service = words[++next];
    } else if (option == "--timeout" && valued) {
      // The value is read at next + 1, and next moves on only once it is accepted, so the message
      // can quote the refused word.
      if (!ReadCount(words[next + 1], &seconds) || seconds == 0) {
        return UsageError("--timeout takes a whole number of seconds above 0, not \"" + words[next + 1] + "\"");
      }
      // ReadCount's nine digits keep this product below 10^15, well inside 64 bits.
      options.timeoutUsec = seconds * 1000 * 1000;
      ++next;
    } else if (option == "--help" || option == "-h") {
      std::cout << kUsage;
      return kExitOk;
    } else if (option == "--service" || option == "--timeout") {
      // Reached only when the option is the last word, since the branches above took the cases
      // with a value.
      return UsageError(option + " takes a value");
    } else {
      return UsageError("unknown option " + option +
                        DidYouMean(option, {"--json", "--service", "--timeout", "--help"}) +
                        "; the options come before the command");
    }
  }
  // Options alone, as in "zbctl --json", end here, so words[next] below is always a real word.
  if (next == words.size()) return UsageError("no command");
  const std::string command = words[next];
  const std::vector<std::string> rest(words.begin() + next + 1, words.end());
  if (command == "methods") return ListMethods(rest);
  if (command == "call") return Call(options, rest);
  if (command == "watch") return Watch(options, rest);
  if (command == "fields") return ListFields(rest);
  return UsageError("unknown command \"" + command + "\"" +
                    DidYouMean(command, {"methods", "fields", "call", "watch"}));
}
