// zbctl against the built server on a private session bus: its first call
// starts the server through the activation file, it creates a loop and lists
// it in both output forms, shows a failure with its error record, hears an
// event in watch mode, and refuses a wrong command line before it reaches
// the bus.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "RecordForms.h"
#include "ScopedVariable.h"
#include "ServerBus_test.h"
#include "VariantJson.h"
#include "model/LoopArray.h"
#include "model/LoopItem.h"
#include "win32/Paths.h"

namespace {

namespace fs = std::filesystem;
using zbtest::ServerPid;

using zbtest::ReadTextFile;

// One zbctl process, its output in files.
class CCtlRun {
 public:
  // The child runs as soon as the object exists, so a test can work beside it before calling
  // Wait().
  explicit CCtlRun(const std::vector<std::string>& args)
      : m_out(NextOutput(".out")), m_err(NextOutput(".err")), m_process(WithCtl(args), m_out, m_err) {}

  // Its exit status once it ended (-1 when it did not end in time or died).
  int Wait() { return m_process.Wait(); }
  // Both files are read afresh on each call, so the output of a process that is still running can
  // be polled, as the watch test does with Err().
  std::string Out() const { return ReadTextFile(m_out); }
  std::string Err() const { return ReadTextFile(m_err); }

 private:
  // The binary's path goes first, as a program's argument list expects, so {"fields"} becomes
  // {ZB_CTL_BINARY, "fields"}.
  static std::vector<std::string> WithCtl(const std::vector<std::string>& args) {
    std::vector<std::string> all{ZB_CTL_BINARY};
    all.insert(all.end(), args.begin(), args.end());
    return all;
  }
  // In the test environment's own temporary folder, removed with it.
  static fs::path NextOutput(const char* extension) {
    // One counter serves both extensions and all runs of this test process: the first run writes
    // 1.out and 2.err, the second 3.out and 4.err, so no run overwrites another's output.
    static int outputs = 0;
    // TMPDIR must be set, since a path cannot be built from the null that getenv gives for an
    // unset variable.
    const fs::path folder = fs::path(std::getenv("TMPDIR")) / "zbctl";
    fs::create_directories(folder);
    return folder / (std::to_string(++outputs) + extension);
  }

  // Members are initialised in the order they are declared, so both paths must stay above
  // m_process, which takes them when it is built.
  fs::path m_out;
  fs::path m_err;
  zbtest::ChildProcess m_process;
};

struct SCtlResult {
  int status;
  std::string out;
  std::string err;
};

SCtlResult RunCtl(const std::vector<std::string>& args) {
  CCtlRun run(args);
  // The files are read only after the process has ended, so the result holds everything it wrote.
  const int status = run.Wait();
  return {status, run.Out(), run.Err()};
}

// The JSON object a --json call printed; null when it printed none.
JsonValuePtr ParseOutput(const std::string& out) {
  // Text that does not parse gives a null pointer. The expectation reports it without leaving the
  // test, so callers may go on with null, which Member() answers with null again.
  JsonValuePtr json(json_tokener_parse(out.c_str()));
  EXPECT_TRUE(json_object_is_type(json.get(), json_type_object)) << out;
  return json;
}

// The member is borrowed: json_object_object_get_ex adds no reference, so the pointer is good only
// while the parent object lives. A missing key and a JSON null both come back as nullptr.
json_object* Member(json_object* object, const char* key) {
  json_object* member = nullptr;
  json_object_object_get_ex(object, key, &member);
  return member;
}

// A missing member or one of another type reads as "", so a comparison fails cleanly and no
// std::string is built from a null pointer.
std::string StringMember(json_object* object, const char* key) {
  json_object* member = Member(object, key);
  return json_object_is_type(member, json_type_string) ? json_object_get_string(member) : std::string();
}

class ZbCtlBusTest : public zbtest::ServerBusTest {
 protected:
  void TearDown() override {
    // The bus started the server, so the test has no child object for it and must find it by its
    // pid. The pid is taken once, before the signal, because the wait below still needs it when
    // the server is gone.
    const pid_t server = ServerPid();
    // Besides meaning that no server runs, zero or a negative pid must never get to kill(), which
    // would take it as a process group or as every process it may signal.
    if (server <= 0) return;
    ::kill(server, SIGTERM);
    // kill() only delivers the request, so the end of the process has to be polled for.
    EXPECT_TRUE(zbtest::WaitUntil([&] { return zbtest::ProcessEnded(server); })) << "the server ended";
  }
};

// One loop goes through the whole test: created as "Fjord walk", renamed "Fjord run" through the
// tagged form and "Fjord swim" through the named form, and read back by its LOCAL_ID after each
// change.
TEST_F(ZbCtlBusTest, CreatesALoopAndListsItReadableAndAsJsonThatGoesBackAsItCame) {
  // Without this check the pid seen after the call would not prove that the call started the
  // server.
  ASSERT_LE(ServerPid(), 0) << "registered, not running";
  const SCtlResult created = RunCtl({"call", "LoopManager", "CreateLoop", "CAPTION=Fjord walk", "NOW_PLAYING=true"});
  ASSERT_EQ(created.status, 0) << created.out << created.err;
  EXPECT_GT(ServerPid(), 0) << "the first call started the server";
  std::istringstream lines(created.out);
  std::string line;
  std::vector<std::string> shown;
  while (std::getline(lines, line)) shown.push_back(line);
  // An assertion and not an expectation, because the lines below index into the vector.
  ASSERT_GE(shown.size(), 3u) << created.out;
  EXPECT_EQ(shown[0], "ILoopManager.CreateLoop: S_OK (0x00000000)");
  EXPECT_EQ(shown[1], "out 1: Loop record");
  // The value shown after a field's name.
  const auto field = [&](const std::string& name) {
    for (const std::string& text : shown) {
      // The first word is the key and what follows the blanks is the value: the line `CAPTION
      // bstr "Fjord walk"` gives `bstr "Fjord walk"`. A name with nothing after it makes getline
      // fail and is passed over, and a name that is not found gives "".
      std::istringstream words(text);
      std::string key;
      std::string rest;
      words >> key;
      if (key == name && std::getline(words >> std::ws, rest)) return rest;
    }
    return std::string();
  };
  EXPECT_EQ(field("CAPTION"), "bstr \"Fjord walk\"") << created.out;
  // VARIANT_TRUE is -1, so the word true from the command line is shown as -1 and not as 1.
  EXPECT_EQ(field("NOW_PLAYING"), "bool -1") << created.out;
  // rfind with position 0 can match only at the very start, which makes it a prefix test; the
  // other tests use it the same way.
  EXPECT_EQ(field("LOCAL_ID").rfind("ui4 ", 0), 0u) << created.out;
  // An empty string would pass this line too, so it relies on the prefix check above to show that
  // the field was there.
  EXPECT_NE(field("LOCAL_ID"), "ui4 0") << "the service gave it an id: " << created.out;

  const SCtlResult readable = RunCtl({"call", "LoopManager", "GetAllLoops"});
  EXPECT_EQ(readable.out.rfind("ILoopManager.GetAllLoops: S_OK (0x00000000)\nout 1: 1 Loop record\n", 0), 0u)
      << readable.out;
  EXPECT_NE(readable.out.find("\n    CAPTION       bstr \"Fjord walk\"\n"), std::string::npos) << readable.out;

  // This call names the class by its versioned ProgID while the others use the short name, so both
  // spellings are covered.
  const SCtlResult listed = RunCtl({"--json", "call", "ZbSvcBroker.LoopManager.1", "GetAllLoops"});
  ASSERT_EQ(listed.status, 0) << listed.out << listed.err;
  JsonValuePtr json = ParseOutput(listed.out);
  EXPECT_EQ(StringMember(json.get(), "status"), "S_OK");
  EXPECT_EQ(StringMember(json.get(), "method"), "GetAllLoops");
  json_object* outputs = Member(json.get(), "outputs");
  ASSERT_EQ(json_object_array_length(outputs), 1u) << listed.out;
  // Each record's fields under their names.
  EXPECT_NE(listed.out.find("{\"Loop[]\":[{\"BaseValue\":"), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find("\"CAPTION\":{\"bstr\":\"Fjord walk\"}"), std::string::npos) << listed.out;
  _variant_t loops;
  std::string problem;
  // Decoding the output into a CLoopArray checks the values as the program's own types, beyond the
  // text matches above.
  ASSERT_TRUE(RecordFromJson(json_object_array_get_idx(outputs, 0), &loops, &problem)) << problem;
  CLoopArray array;
  array.FromVariant(loops);
  // GetAt(0) is used from here to the end of the test, so any other count has to stop it.
  ASSERT_EQ(array.GetCount(), 1);
  EXPECT_EQ(array.GetAt(0)->CAPTION, "Fjord walk");
  EXPECT_TRUE(array.GetAt(0)->NOW_PLAYING);

  // The record as listed goes back as one tagged JSON word.
  _variant_t record;
  array.GetAt(0)->ToVariant(&record);
  JsonValuePtr tagged;
  ASSERT_TRUE(VariantToJson(record, &tagged, &problem));
  std::string word = JsonText(tagged.get());
  const std::string from = "\"Fjord walk\"";
  // The quotes belong to the search text, so only a complete string value can match. If it were
  // missing, find would give npos and replace would throw.
  word.replace(word.find(from), from.size(), "\"Fjord run\"");
  const SCtlResult updated = RunCtl({"--json", "call", "LoopManager", "UpdateLoop", word});
  EXPECT_EQ(updated.status, 0) << updated.out << updated.err;
  // Reading by the old id shows that the update changed the existing loop.
  const SCtlResult again = RunCtl({"call", "LoopManager", "GetLoopById", std::to_string(array.GetAt(0)->LOCAL_ID)});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_NE(again.out.find("bstr \"Fjord run\""), std::string::npos) << again.out;

  // So does the named form --json prints, field by field.
  const SCtlResult read =
      RunCtl({"--json", "call", "LoopManager", "GetLoopById", std::to_string(array.GetAt(0)->LOCAL_ID)});
  JsonValuePtr named = ParseOutput(read.out);
  std::string namedWord = JsonText(json_object_array_get_idx(Member(named.get(), "outputs"), 0));
  // A single record is keyed "Loop" where the list above was keyed "Loop[]"; the word must start
  // this way to be a valid named argument for UpdateLoop.
  ASSERT_EQ(namedWord.rfind("{\"Loop\":{", 0), 0u) << read.out;
  namedWord.replace(namedWord.find("\"Fjord run\""), std::string("\"Fjord run\"").size(), "\"Fjord swim\"");
  EXPECT_EQ(RunCtl({"call", "LoopManager", "UpdateLoop", namedWord}).status, 0);
  const SCtlResult swum =
      RunCtl({"--json", "call", "LoopManager", "GetLoopById", std::to_string(array.GetAt(0)->LOCAL_ID)});
  EXPECT_NE(swum.out.find("\"CAPTION\":{\"bstr\":\"Fjord swim\"}"), std::string::npos) << swum.out;
}

// S_FALSE is a success code to the FAILED macro, yet zbctl has to exit with 1 for it. The same
// call is made in both output forms so that their error records can be compared.
TEST_F(ZbCtlBusTest, AFailureShowsSFalseWithTheWholeErrorRecord) {
  const SCtlResult text = RunCtl({"call", "CommentLog", "GetCommentById", "99"});
  EXPECT_EQ(text.status, 1);
  EXPECT_EQ(text.out.rfind("ICommentLog.GetCommentById: S_FALSE (0x00000001)\nerror record:\n", 0), 0u) << text.out;
  for (const char* name : {"classId", "source", "description", "helpContext"}) {
    // The newline and two blanks tie each name to the start of its own indented line, so the same
    // word inside a description does not count.
    EXPECT_NE(text.out.find(std::string("\n  ") + name), std::string::npos) << name << "\n" << text.out;
  }
  EXPECT_EQ(text.out.find("out "), std::string::npos) << "no outputs travel with a failure";

  const SCtlResult json = RunCtl({"--json", "call", "CommentLog", "GetCommentById", "99"});
  EXPECT_EQ(json.status, 1);
  JsonValuePtr parsed = ParseOutput(json.out);
  // A missing member would read as 0, which differs from S_FALSE (1), so this also proves that
  // hresult is there.
  EXPECT_EQ(json_object_get_int(Member(parsed.get(), "hresult")), S_FALSE);
  EXPECT_EQ(StringMember(parsed.get(), "status"), "S_FALSE");
  EXPECT_EQ(Member(parsed.get(), "outputs"), nullptr);
  json_object* record = Member(parsed.get(), "error");
  ASSERT_NE(record, nullptr) << json.out;
  // A GUID in braces has 32 hex digits, 4 hyphens and 2 braces, 38 characters in all.
  EXPECT_EQ(StringMember(record, "classId").size(), 38u) << json.out;
  EXPECT_NE(StringMember(record, "description"), "") << json.out;
  // Only its presence is asked for; unlike the description, the source may be empty.
  EXPECT_NE(Member(record, "source"), nullptr) << json.out;
  EXPECT_TRUE(json_object_is_type(Member(record, "helpContext"), json_type_int)) << json.out;
  // Its description is the readable output's too.
  EXPECT_NE(text.out.find(StringMember(record, "description")), std::string::npos) << text.out;
}

TEST_F(ZbCtlBusTest, WatchPrintsTheEventAnotherClientsCallCausesAndACallHearsItsOwnFirst) {
  // The watch ends at the first event; the 60 seconds only keep it from running on if none comes.
  CCtlRun watch({"--json", "watch", "--count", "1", "--seconds", "60"});
  // zbctl writes this line to standard error once its sinks are advised. Creating the loop any
  // earlier could let the event pass unheard.
  ASSERT_TRUE(zbtest::WaitUntil([&] { return watch.Err().find("watching") != std::string::npos; })) << watch.Err();
  const SCtlResult created = RunCtl({"--json", "call", "LoopManager", "CreateLoop", "CAPTION=Heard"});
  ASSERT_EQ(created.status, 0) << created.out << created.err;
  JsonValuePtr result = ParseOutput(created.out);
  _variant_t record;
  std::string problem;
  // The new loop's id is known only from the call's output, and the event's argument is compared
  // with it below.
  ASSERT_TRUE(RecordFromJson(json_object_array_get_idx(Member(result.get(), "outputs"), 0), &record, &problem));
  CLoopItem loop;
  loop.FromVariant(record);

  ASSERT_EQ(watch.Wait(), 0) << watch.Out() << watch.Err();
  JsonValuePtr event = ParseOutput(watch.Out());
  EXPECT_EQ(StringMember(event.get(), "interface"), "ILoopEvent");
  EXPECT_EQ(StringMember(event.get(), "event"), "LoopCreated");
  // The whole argument list is compared, so an id of 7 must print as [{"ui4":7}] with nothing
  // beside it.
  EXPECT_EQ(JsonText(Member(event.get(), "args")), "[{\"ui4\":" + std::to_string(loop.LOCAL_ID) + "}]");

  // A call that listens too hears its own event before its result.
  const SCtlResult removed =
      RunCtl({"--json", "call", "--events", "LoopManager", "RemoveLoop", std::to_string(loop.LOCAL_ID)});
  ASSERT_EQ(removed.status, 0) << removed.out << removed.err;
  // Each JSON object takes one line, so the first newline parts the event from the result. Without
  // one, npos + 1 wraps to 0, both halves hold the whole output, and the expectations below fail.
  const size_t firstLineEnd = removed.out.find('\n');
  JsonValuePtr heard = ParseOutput(removed.out.substr(0, firstLineEnd));
  JsonValuePtr answered = ParseOutput(removed.out.substr(firstLineEnd + 1));
  EXPECT_EQ(StringMember(heard.get(), "event"), "LoopRemoved") << removed.out;
  EXPECT_EQ(StringMember(answered.get(), "method"), "RemoveLoop") << removed.out;
}

TEST_F(ZbCtlBusTest, AWrongCommandLineIsRefusedBeforeTheBusWithItsReason) {
  const struct {
    std::vector<std::string> args;
    // A fragment that standard error must contain. Where it ends in a newline, as for "fetch", it
    // also shows that no suggestion was added.
    const char* reason;
  } cases[] = {
      {{}, "no command"},
      {{"--colour", "call"}, "unknown option --colour; the options come before the command"},
      {{"--jsno", "call"}, "unknown option --jsno; did you mean --json?"},
      {{"--timeout"}, "--timeout takes a value"},
      {{"fetch"}, "unknown command \"fetch\"\n"},
      {{"metods"}, "unknown command \"metods\"; did you mean methods?"},
      {{"call", "LoopManager"}, "call takes a class and a method"},
      {{"call", "Nowhere", "GetAllLoops"}, "no class \"Nowhere\" (zbctl methods lists them)"},
      {{"call", "LopManager", "GetAllLoops"}, "no class \"LopManager\"; did you mean LoopManager? (zbctl methods"},
      {{"methods", "Comentlog"}, "no class \"Comentlog\"; did you mean CommentLog?"},
      {{"call", "LoopManager", "GetEverything"},
       "ILoopManager has no method \"GetEverything\" (zbctl methods LoopManager lists them)"},
      {{"call", "LoopManager", "GetAllLoop"}, "has no method \"GetAllLoop\"; did you mean GetAllLoops?"},
      {{"call", "LoopManager", "CreateLoop", "{\"CAPTION\": {\"bstr\": \"x\"}}"},
       "these are fields of a Loop record without its kind: a record goes as {\"Loop\": {...}}"},
      {{"call", "FrameManager", "UpdateFrame", "{\"caption\": {\"bstr\": \"x\"}}"},
       "fields of a Frame record without its kind: a record goes as {\"Frame\": {...}}"},
      {{"fields", "Lop"}, "no record \"Lop\"; did you mean Loop?; the records: Loop Frame"},
      {{"watch", "--cuont", "1"}, "; did you mean --count?"},
      {{"call", "LoopManager", "GetLoopById", "seven"},
       "argument 1 of GetLoopById(in ULONG nLoopId, out VARIANT pvarLoop: Loop record): \"seven\""},
      {{"call", "LoopManager", "GetLoopById", "1", "2"}, "\"2\" is more than GetLoopById"},
      {{"call", "LoopManager", "CreateLoop", "/tmp/x"}, "FIELD=value of a Loop record"},
      {{"call", "LoopManager", "CreateLoop", "CAPTON=x"}, "has no field \"CAPTON\"; did you mean CAPTION? Its fields:"},
      {{"call", "LoopManager", "CreateLoop", "NOW_PLAYING=true", "COLOUR=red"}, "has no field \"COLOUR\". Its fields:"},
      {{"--timeout", "0", "call", "LoopManager", "GetAllLoops"}, "--timeout takes a whole number of seconds above 0"},
      {{"call", "LoopManager", "CreateLoop", "{\"variant[]\": [{\"ui4\": -1}]}"}, "element 0: ui4 is a whole number"},
      {{"watch", "--count", "0"}, "watch takes --count N and --seconds S"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    const SCtlResult result = RunCtl(c.args);
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.err.find(c.reason), std::string::npos) << result.err;
    // The reason goes to standard error alone, so a reader of standard output never takes it for a
    // result.
    EXPECT_EQ(result.out, "");
  }
  // One check after all cases is enough: a call that reached the bus would have started the
  // server.
  EXPECT_LE(ServerPid(), 0) << "no wrong command line reached the service";
}

TEST_F(ZbCtlBusTest, ARecordsFieldsAreListedBeforeAnyRecordExists) {
  const SCtlResult all = RunCtl({"fields"});
  EXPECT_EQ(all.status, 0) << all.err;
  for (const SRecordForm& form : GetRecordForms()) EXPECT_NE(all.out.find(form.name + " record\n"), std::string::npos);

  // The lower-case word must find the record named Loop.
  const SCtlResult loop = RunCtl({"fields", "loop"});
  EXPECT_EQ(loop.status, 0) << loop.err;
  EXPECT_EQ(loop.out.rfind("Loop record\n", 0), 0u) << loop.out;
  // Each field with the kind a new item's record gives it.
  const size_t caption = loop.out.find("\n  CAPTION ");
  ASSERT_NE(caption, std::string::npos) << loop.out;
  // caption is the position of the newline before the line, so the text starts one further on.
  // With newlines at 10 and 30 this takes 19 characters, from 11 to 29.
  const std::string captionLine = loop.out.substr(caption + 1, loop.out.find('\n', caption + 1) - caption - 1);
  // The kind is the last word of the line, whatever the width of the padding before it.
  EXPECT_EQ(captionLine.substr(captionLine.find_last_of(' ') + 1), "bstr") << captionLine;
  EXPECT_EQ(loop.out.find("Frame record"), std::string::npos) << loop.out;
  // The methods say where the fields are.
  EXPECT_NE(RunCtl({"methods", "LoopManager"}).out.find("zbctl fields RECORD"), std::string::npos);
  EXPECT_LE(ServerPid(), 0) << "listing needs no service";
}

TEST_F(ZbCtlBusTest, WithoutASessionBusTheFailureSaysWhatToDo) {
  // The first address is set but leads nowhere; the empty one stands for a variable that is not
  // set at all, and the two must be explained differently.
  for (const char* address : {"unix:path=/nonexistent/zbtest-bus", ""}) {
    SCOPED_TRACE(address);
    zbtest::ScopedVariable lost("DBUS_SESSION_BUS_ADDRESS", *address ? address : nullptr);
    const SCtlResult result = RunCtl({"call", "LoopManager", "GetAllLoops"});
    // The command line was right, so this is status 1 and not the 2 of a usage error.
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(
        result.out.rfind("opening the session bus: RPC_E_DISCONNECTED (0x80010108)\n  there is no session bus", 0), 0u)
        << result.out;
    EXPECT_NE(result.out.find(*address ? address : "DBUS_SESSION_BUS_ADDRESS is not set"), std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("dbus-run-session"), std::string::npos) << result.out;
  }
}

TEST_F(ZbCtlBusTest, AServiceThatCannotBeReachedIsExplained) {
  const std::string log = GetAppDataFolder() + "/Zembla/Logs/server.log";
  const struct {
    const char* name;
    // Breaks the set-up just before the call. An ASSERT inside it leaves only the lambda, so the
    // loop body goes on after it.
    std::function<void()> fault;
    std::vector<std::string> said;
  } cases[] = {
      {"not registered",
       [] { ASSERT_EQ(zbtest::RunServer({"-UnregServer"}), 0); },
       {"CO_E_SERVER_EXEC_FAILURE (0x80080005)\n  the service is not running and is not registered to start on a "
        "call"}},
      {"ends at once",
       [] { fs::remove(std::getenv("ZB_MACHINE_REGISTRY")); },
       // The log's last error is the line the server said on its standard
       // error, which nobody saw: the bus started it.
       {"CO_E_SERVER_STOPPING", "the service was started for this call and ended at once; its log (" + log +
                                    ") ends in: ERROR   Start-up failed: the machine settings (" +
                                    std::getenv("ZB_MACHINE_REGISTRY") + ") have no key [SOFTWARE\\Zembla Player]"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.fault();
    const SCtlResult result = RunCtl({"call", "LoopManager", "GetAllLoops"});
    EXPECT_EQ(result.status, 1);
    for (const std::string& said : c.said) EXPECT_NE(result.out.find(said), std::string::npos) << result.out;
    // Registers the server again after each case; the second one needs it, because its server must
    // be started by the bus before it can end at once.
    ASSERT_EQ(zbtest::RunServer({"-RegServer"}), 0);
  }
}

TEST_F(ZbCtlBusTest, ADamagedDatabaseFailsCallsUntilItIsMovedAsideThenServes) {
  const fs::path database = fs::path(GetAppDataFolder()) / "Zembla" / "DB" / "Main.db";
  fs::create_directories(database.parent_path());
  const std::string damaged(8192, 'Z');
  // The temporary stream is destroyed at the end of this statement, so the bytes are written and
  // the file closed before the server opens it.
  std::ofstream(database, std::ios::binary) << damaged;

  const SCtlResult failed = RunCtl({"call", "LoopManager", "GetAllLoops"});
  EXPECT_EQ(failed.status, 1) << failed.out;
  EXPECT_GT(ServerPid(), 0) << "the server runs on without its database";
  // The damaged file must be left byte for byte as it was, since the user may still want to save
  // something from it.
  EXPECT_EQ(ReadTextFile(database), damaged);

  // Moved aside by the user: a later call finds the database again, with no
  // restart.
  const pid_t server = ServerPid();
  fs::rename(database, database.string() + ".damaged");
  // Declared outside the lambda so that the last attempt's output is still there for the checks
  // after the wait.
  SCtlResult served{};
  EXPECT_TRUE(zbtest::WaitUntil([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    served = RunCtl({"call", "LoopManager", "GetAllLoops"});
    return served.status == 0;
  })) << served.out;
  EXPECT_EQ(served.out.rfind("ILoopManager.GetAllLoops: S_OK", 0), 0u) << served.out;
  // The same pid shows that the running server recovered, and that the bus did not start a new
  // one.
  EXPECT_EQ(ServerPid(), server);
}

}  // namespace
