/*
 * Drives CFileLogger through real files in the temporary folder and compares what they hold with
 * what was logged. The common path is to set a file name, Start, log, Stop, and then read the file
 * back through ReadLines, Parse and ReadMessages. Stop has to come before the reading: it joins
 * the writer thread, so the file is complete and closed by then. The fixture's tests share one
 * path, which its constructor clears. Some tests use the fixture's logger, while those that go
 * through several settings build a fresh one per row on a path of their choice.
 */
#include "base/FileLogger.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "win32/Thread.h"
#include "win32/Time.h"

namespace {

namespace fs = std::filesystem;

// One logger writing to a fresh file in the test's temporary folder.
class FileLoggerTest : public ::testing::Test {
 protected:
  // Sets the logger up but does not start it, so a test can queue lines first or change the file
  // before a writer opens it. Both files are removed because the path is the same in each test and
  // an earlier one may have left them.
  FileLoggerTest() : m_path(fs::temp_directory_path() / "server.log") {
    fs::remove(m_path);
    fs::remove(MovedAsidePath());
    m_logger.SetLevel(ILogger::LevelDebug);
    m_logger.SetFileName(m_path.c_str());
  }

  // The suffix goes behind the whole name, giving "server.log.1", as the writer's rename does.
  fs::path MovedAsidePath() const { return m_path.string() + ".1"; }

  std::string ReadFile() const { return ReadFile(m_path); }

  // A file that cannot be opened reads as empty text, so a test that cares whether the file exists
  // has to ask that separately.
  static std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // The lines of the file; each must end with a line end.
  std::vector<std::string> ReadLines() const { return ReadLines(m_path); }

  // The check on the last character matters because getline would return an unfinished last line
  // just like a whole one. A message that contains a line end would come back as two lines.
  static std::vector<std::string> ReadLines(const fs::path& path) {
    const std::string text = ReadFile(path);
    EXPECT_TRUE(text.empty() || text.back() == '\n') << "last line has no line end";
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // A line split into its columns: fields[1] to fields[8] are month, day,
  // year, hour, minute, second, thread id and level name.
  struct LogLine {
    // fields[0] is the whole line, which makes the columns count from 1.
    std::vector<std::string> fields;
    std::string message;
  };

  // Checks the fixed-width date and time first, then steps over a thread id of any length, and
  // places the rest relative to `end`, where the id stops. With a 5-digit id, `end` is 26: the
  // level name takes 27 to 33, a space stands at 34 and the message starts at 35. `parsed` is
  // filled only when the whole line fits.
  static bool Parse(const std::string& line, LogLine* parsed) {
    // 'd' stands for a digit; every other character must be itself.
    static const std::string kHead = "dd/dd/dddd dd:dd:dd  ";
    if (line.size() < kHead.size()) return false;
    for (size_t i = 0; i < kHead.size(); ++i) {
      const bool digit = std::isdigit(static_cast<unsigned char>(line[i])) != 0;
      if (kHead[i] == 'd' ? !digit : line[i] != kHead[i]) return false;
    }
    size_t end = kHead.size();
    while (end < line.size() && std::isdigit(static_cast<unsigned char>(line[end]))) ++end;
    // At least one digit of thread id is required. A size of exactly end + 9 is accepted: that is
    // a line with an empty message.
    if (end == kHead.size() || line.size() < end + 9 || line[end] != ' ' || line[end + 8] != ' ') {
      return false;
    }
    const std::string level = line.substr(end + 1, 7);
    static const std::set<std::string> kLevels = {"DEBUG  ", "INFO   ", "WARNING", "ERROR  ", "FATAL  "};
    if (kLevels.count(level) == 0) return false;
    parsed->fields = {line,
                      line.substr(0, 2),
                      line.substr(3, 2),
                      line.substr(6, 4),
                      line.substr(11, 2),
                      line.substr(14, 2),
                      line.substr(17, 2),
                      line.substr(kHead.size(), end - kHead.size()),
                      level};
    parsed->message = line.substr(end + 9);
    return true;
  }

  // The message of each line: what follows the 7-character level name.
  std::vector<std::string> ReadMessages() const { return ReadMessages(m_path); }

  static std::vector<std::string> ReadMessages(const fs::path& path) {
    std::vector<std::string> messages;
    for (const std::string& line : ReadLines(path)) {
      LogLine parsed;
      // EXPECT rather than ASSERT, since ASSERT can return only from a void function. A line that
      // does not parse still adds an empty message, so the indexes keep matching the lines.
      EXPECT_TRUE(Parse(line, &parsed)) << line;
      messages.push_back(parsed.message);
    }
    return messages;
  }

  fs::path m_path;
  CFileLogger m_logger;
};

TEST_F(FileLoggerTest, EachLevelWritesOneLineInTheExactFormat) {
  // The time is taken on both sides of the logging so that the year check also holds when the year
  // changes in between.
  SYSTEMTIME before;
  GetLocalTime(&before);
  ASSERT_TRUE(m_logger.Start());
  m_logger.Debug("debug %d", 1);
  m_logger.Info("info %s", "two");
  m_logger.Warning("warning %u", 3u);
  m_logger.Error("error %c", '4');
  m_logger.Fatal("fatal %.1f", 5.0);
  ASSERT_TRUE(m_logger.Stop());
  SYSTEMTIME after;
  GetLocalTime(&after);

  struct Row {
    const char* level;
    const char* message;
  } const rows[] = {{"DEBUG  ", "debug 1"},
                    {"INFO   ", "info two"},
                    {"WARNING", "warning 3"},
                    {"ERROR  ", "error 4"},
                    {"FATAL  ", "fatal 5.0"}};
  const std::vector<std::string> lines = ReadLines();
  ASSERT_EQ(lines.size(), std::size(rows));
  for (size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    LogLine line;
    ASSERT_TRUE(Parse(lines[i], &line));
    const std::vector<std::string>& f = line.fields;
    const int month = std::stoi(f[1]), day = std::stoi(f[2]), year = std::stoi(f[3]);
    EXPECT_TRUE(month >= 1 && month <= 12 && day >= 1 && day <= 31);
    EXPECT_TRUE(year == before.wYear || year == after.wYear);
    EXPECT_LE(std::stoi(f[4]), 23);
    EXPECT_LE(std::stoi(f[5]), 59);
    // 60 leaves room for a leap second.
    EXPECT_LE(std::stoi(f[6]), 60);
    // The id must be the caller's and not the writer's, as the line is formatted on the thread
    // that logs it.
    EXPECT_EQ(std::stoul(f[7]), GetCurrentThreadId());
    EXPECT_EQ(f[8], rows[i].level);
    EXPECT_EQ(line.message, rows[i].message);
  }
}

TEST_F(FileLoggerTest, TheThresholdDropsLowerLevels) {
  struct Row {
    int threshold;
    std::vector<std::string> written;
  } const rows[] = {
      {0, {"debug", "info", "warning", "error", "fatal"}},
      {1, {"info", "warning", "error", "fatal"}},
      {2, {"warning", "error", "fatal"}},
      {3, {"error", "fatal"}},
      {4, {"fatal"}},
      {5, {}},
  };
  // Each row's writer empties the file when it opens it, so nothing of the previous row is read.
  // At threshold 5 even Fatal, level 4, is dropped and the file stays empty.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.threshold);
    CFileLogger logger;
    logger.SetLevel(row.threshold);
    logger.SetFileName(m_path.c_str());
    ASSERT_TRUE(logger.Start());
    logger.Debug("debug");
    logger.Info("info");
    logger.Warning("warning");
    logger.Error("error");
    logger.Fatal("fatal");
    logger.Stop();
    EXPECT_EQ(ReadMessages(), row.written);
  }
}

TEST_F(FileLoggerTest, MessagesAreWrittenAsFormattedWhateverTheirContent) {
  struct Row {
    const char* name;
    std::string argument;
  } const rows[] = {
      {"percent signs in an argument stay as they are", "100%s %d %n %%"},
      {"empty message", ""},
      {"longer than the stack buffer", std::string(3000, 'y') + "end"},
      {"longer than any fixed buffer", std::string(20000, 'x') + "end"},
      {"utf-8 text", "Fotos \xc3\xa9t\xc3\xa9"},
  };
  ASSERT_TRUE(m_logger.Start());
  for (const Row& row : rows) m_logger.Info("%s", row.argument.c_str());
  m_logger.Stop();
  const std::vector<std::string> messages = ReadMessages();
  ASSERT_EQ(messages.size(), std::size(rows));
  for (size_t i = 0; i < messages.size(); ++i) {
    SCOPED_TRACE(rows[i].name);
    EXPECT_EQ(messages[i], rows[i].argument);
  }
}

TEST_F(FileLoggerTest, ConcurrentCallersLoseNoLineAndKeepTheirOwnOrder) {
  constexpr int kThreads = 4;
  constexpr int kLinesPerThread = 3000;
  ASSERT_TRUE(m_logger.Start());
  std::vector<std::thread> threads;
  // Sized before the threads start, so each one writes its own element and the vector does not
  // move under them. The elements are read after the joins.
  std::vector<DWORD> threadIds(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t, &threadIds] {
      threadIds[t] = GetCurrentThreadId();
      for (int n = 0; n < kLinesPerThread; ++n) m_logger.Info("thread %d line %d", t, n);
    });
  }
  for (std::thread& thread : threads) thread.join();
  m_logger.Stop();

  std::map<int, int> next;  // per thread: the line number expected next
  const std::vector<std::string> lines = ReadLines();
  ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLinesPerThread));
  for (const std::string& text : lines) {
    LogLine line;
    ASSERT_TRUE(Parse(text, &line)) << text;
    int t = -1, n = -1;
    ASSERT_EQ(std::sscanf(line.message.c_str(), "thread %d line %d", &t, &n), 2) << text;
    ASSERT_TRUE(t >= 0 && t < kThreads) << text;
    EXPECT_EQ(std::stoul(line.fields[7]), threadIds[t]) << text;
    // The count of lines is already checked, so an unbroken run from 0 for each thread also rules
    // out a lost or doubled line. Lines of different threads may interleave freely.
    ASSERT_EQ(n, next[t]++) << text;
  }
}

TEST_F(FileLoggerTest, LinesOfThreadsThatEndedBeforeTheWriterRanAreWritten) {
  // Lines wait in the queue for a writer, whole and in order, whatever
  // became of the threads that logged them.
  constexpr int kThreads = 3;
  constexpr int kLinesPerThread = 500;
  for (int t = 0; t < kThreads; ++t) {
    // Joining each thread before the next begins fixes the order of the queue, so the whole file
    // can be compared.
    std::thread([this, t] {
      for (int n = 0; n < kLinesPerThread; ++n) m_logger.Info("thread %d line %d", t, n);
    }).join();
  }
  ASSERT_TRUE(m_logger.Start());
  // Stopping at once loses nothing: the writer looks at the stop event only after it has found the
  // queue empty.
  ASSERT_TRUE(m_logger.Stop());
  std::vector<std::string> expected;
  for (int t = 0; t < kThreads; ++t) {
    for (int n = 0; n < kLinesPerThread; ++n) {
      expected.push_back("thread " + std::to_string(t) + " line " + std::to_string(n));
    }
  }
  EXPECT_EQ(ReadMessages(), expected);
}

TEST_F(FileLoggerTest, StopWritesEveryQueuedLineFirst) {
  constexpr int kLines = 20000;
  ASSERT_TRUE(m_logger.Start());
  for (int n = 0; n < kLines; ++n) m_logger.Info("line %d", n);
  ASSERT_TRUE(m_logger.Stop());
  const std::vector<std::string> messages = ReadMessages();
  ASSERT_EQ(messages.size(), static_cast<size_t>(kLines));
  EXPECT_EQ(messages.front(), "line 0");
  EXPECT_EQ(messages.back(), "line 19999");
}

TEST_F(FileLoggerTest, LinesLoggedAfterStopAreNotWritten) {
  ASSERT_TRUE(m_logger.Start());
  m_logger.Info("Server stopped.");
  m_logger.Stop();
  // This line stays in the queue. A further Start would write it, so the file is read without one.
  m_logger.Info("too late");
  EXPECT_EQ(ReadMessages(), std::vector<std::string>{"Server stopped."});
}

TEST_F(FileLoggerTest, AnExistingFileIsEmptiedAndANewOneIsPrivate) {
  {
    std::ofstream old(m_path);
    old << "a line from the last run\n";
  }
  ASSERT_TRUE(m_logger.Start());
  m_logger.Stop();
  EXPECT_EQ(ReadFile(), "");

  // The mode given to open counts only when the file is created, so the old file has to go before
  // the permissions can be checked.
  fs::remove(m_path);
  ASSERT_TRUE(m_logger.Start());  // a stopped logger starts again
  m_logger.Stop();
  struct stat info {};
  ASSERT_EQ(::stat(m_path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(FileLoggerTest, StartNeedsAFileNameAndOneWriterAtATime) {
  CFileLogger unnamed;
  EXPECT_FALSE(unnamed.Start());
  EXPECT_TRUE(unnamed.Stop());  // stopping a logger that never ran does nothing
  unnamed.Info("goes nowhere");

  ASSERT_TRUE(m_logger.Start());
  // The refused call leaves the running writer alone, and the line logged next is written once.
  EXPECT_FALSE(m_logger.Start());
  m_logger.Info("once");
  m_logger.Stop();
  EXPECT_EQ(ReadMessages(), std::vector<std::string>{"once"});
}

TEST_F(FileLoggerTest, ALogThatCannotBeWrittenDropsLinesAndSaysWhyOnceOnStandardError) {
  struct Row {
    const char* name;
    fs::path path;
    std::string said;
  } rows[] = {
      {"folder missing", fs::temp_directory_path() / "no-such-folder" / "server.log",
       "cannot open the log " + (fs::temp_directory_path() / "no-such-folder" / "server.log").string() +
           ": No such file or directory"},
      {"disk full", "/dev/full", "cannot write the log /dev/full: No space left on device"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CFileLogger logger;
    logger.SetFileName(row.path.c_str());
    // Capturing starts before the writer does, because the writer reports from its own thread as
    // soon as it opens the file.
    testing::internal::CaptureStderr();
    // Start succeeds even for a path that cannot be opened: the file is opened later, on the
    // writer thread.
    ASSERT_TRUE(logger.Start());
    logger.Error("lost %d", 1);
    EXPECT_TRUE(logger.Stop());
    ASSERT_TRUE(logger.Start());
    logger.Error("lost %d", 2);
    EXPECT_TRUE(logger.Stop());
    const std::string said = testing::internal::GetCapturedStderr();
    // Once per writer: the second start says it again, no more.
    size_t count = 0;
    for (size_t at = said.find(row.said); at != std::string::npos; at = said.find(row.said, at + 1)) ++count;
    EXPECT_EQ(count, 2u) << said;
  }
  EXPECT_FALSE(fs::exists(rows[0].path));
}

TEST_F(FileLoggerTest, AFileAtItsLimitIsMovedAsideOnceAndANewOneStarted) {
  struct Row {
    const char* name;
    size_t limit;
    std::vector<size_t> lengths;  // of the messages logged, in order
    // What each file holds at the end: indexes into the messages logged.
    std::vector<size_t> movedAside;
    std::vector<size_t> current;
  };
  // Each line is its head ("MM/DD/YYYY hh:mm:ss  <thread id> INFO    "), the
  // message and its line end. However the writer batches the lines, each
  // file ends at a whole line.
  const size_t head = 30 + std::to_string(GetCurrentThreadId()).size();
  // The head is 21 characters of date and time, the id, and 9 for the level name with its two
  // spaces. With a 5-digit id it is 35, so the message gets 64 and the line end makes 100.
  const size_t line100 = 100 - head - 1;  // a message making a 100-byte line
  const Row rows[] = {
      {"under the limit nothing moves", 1000, {line100, line100}, {}, {0, 1}},
      {"a line that would pass the limit starts a new file", 250, {line100, line100, line100}, {0, 1}, {2}},
      {"a line that reaches the limit exactly stays", 200, {line100, line100, line100}, {0, 1}, {2}},
      {"only one older file is kept", 200, {line100, line100, line100, line100, line100}, {2, 3}, {4}},
      {"a line longer than the limit stands alone", 150, {line100, 400, line100}, {1}, {2}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove(m_path);
    // Opening the log empties the current file but leaves an older one moved aside, which would
    // upset the check that none exists.
    fs::remove(MovedAsidePath());
    CFileLogger logger;
    logger.SetFileName(m_path.c_str());
    logger.SetMaxFileSize(row.limit);
    ASSERT_TRUE(logger.Start());
    std::vector<std::string> messages;
    for (size_t i = 0; i < row.lengths.size(); ++i) {
      std::string message = "line " + std::to_string(i) + " ";
      // Pads the message to its exact length, as the limits are counted in bytes.
      message.resize(row.lengths[i], 'x');
      messages.push_back(message);
      logger.Info("%s", message.c_str());
    }
    logger.Stop();
    auto expected = [&](const std::vector<size_t>& indexes) {
      std::vector<std::string> held;
      for (size_t i : indexes) held.push_back(messages[i]);
      return held;
    };
    EXPECT_EQ(ReadMessages(), expected(row.current));
    if (row.movedAside.empty()) {
      EXPECT_FALSE(fs::exists(MovedAsidePath()));
    } else {
      EXPECT_EQ(ReadMessages(MovedAsidePath()), expected(row.movedAside));
    }
  }
}

TEST_F(FileLoggerTest, DestroyingARunningLoggerWritesItsLinesFirst) {
  {
    CFileLogger logger;
    logger.SetFileName(m_path.c_str());
    ASSERT_TRUE(logger.Start());
    logger.Info("before the end");
  }
  // The logger's destructor has called Stop at the end of the block, so the file is complete here.
  EXPECT_EQ(ReadMessages(), std::vector<std::string>{"before the end"});
}

}  // namespace
