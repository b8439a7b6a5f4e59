#include "storage/sql/Connection.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "base/LogCapture_test.h"
#include "storage/sql/SQLException.h"

namespace {

std::string NewDatabasePath() {
  static int counter = 0;
  return (std::filesystem::temp_directory_path() / ("layer" + std::to_string(++counter) + ".db")).string();
}

// Runs `call` and returns the SQLException it threw; fails the test when it
// throws nothing.
SQLException Thrown(const std::function<void()>& call) {
  try {
    call();
  } catch (const SQLException& e) {
    return e;
  }
  ADD_FAILURE() << "no SQLException";
  return SQLException("none");
}

// Installs a replacement for the busy sleep for one test.
class ScopedBusyWait {
 public:
  explicit ScopedBusyWait(std::function<void()> wait) { Connection::SetBusyWaitForTesting(std::move(wait)); }
  ~ScopedBusyWait() { Connection::SetBusyWaitForTesting(nullptr); }
};

class ConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_path = NewDatabasePath();
    m_connection.open(m_path.c_str());
    Run("CREATE TABLE T (ID INTEGER PRIMARY KEY, NAME TEXT, N INTEGER)");
  }

  int Run(const char* sql) { return m_connection.createStatement()->executeUpdate(sql); }

  int CountRows() {
    auto rows = m_connection.createStatement()->executeQuery("SELECT COUNT(*) FROM T");
    return rows->next() ? rows->getInt(1) : -1;
  }

  std::string m_path;
  Connection m_connection;
};

TEST_F(ConnectionTest, QueryWithoutRowsStaysAtFalse) {
  auto rows = m_connection.prepareStatement("SELECT ID FROM T")->executeQuery();
  EXPECT_FALSE(rows->next());
  EXPECT_FALSE(rows->next());
  EXPECT_FALSE(rows->next());
  EXPECT_EQ(rows->getInt(1), 0);  // no current row reads as NULL
}

TEST_F(ConnectionTest, TwoRowsGiveTrueTrueFalseFalse) {
  Run("INSERT INTO T (NAME, N) VALUES ('a', 10), ('b', 20)");
  auto rows = m_connection.createStatement()->executeQuery("SELECT ID, NAME, N, N + 1 AS NEXT FROM T ORDER BY ID");
  ASSERT_TRUE(rows->next());
  EXPECT_EQ(rows->getInt(1), 1);
  EXPECT_EQ(rows->getString(2), "a");
  EXPECT_EQ(rows->getInt(4), 11);
  ASSERT_TRUE(rows->next());
  EXPECT_EQ(rows->getString(2), "b");
  EXPECT_FALSE(rows->next());
  EXPECT_FALSE(rows->next());
  EXPECT_EQ(rows->getString(2), "");  // exhausted: no current row

  auto columns = rows->getMetaData();
  ASSERT_EQ(columns->getColumnCount(), 4);
  const char* const names[] = {"ID", "NAME", "N", "NEXT"};
  const char* const types[] = {"INTEGER", "TEXT", "INTEGER", "VARIANT"};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(columns->getColumnName(i + 1), names[i]);
    EXPECT_EQ(columns->getColumnTypeName(i + 1), types[i]);
  }
}

TEST_F(ConnectionTest, NullsAndColumnsPastTheLastReadAsNull) {
  auto rows =
      m_connection.createStatement()->executeQuery("SELECT NULL, 1, 2, -1, 0, 4294967297, 'x', 'tab\tand ''quote'''");
  ASSERT_TRUE(rows->next());
  EXPECT_EQ(rows->getString(1), "");
  EXPECT_EQ(rows->getInt(1), 0);
  EXPECT_EQ(rows->getString(8), "tab\tand 'quote'");
  const bool booleans[] = {false, true, false, false, false, false, false, false};
  for (int column = 1; column <= 8; ++column) {
    SCOPED_TRACE(column);
    EXPECT_EQ(rows->getBoolean(column), booleans[column - 1]);
  }
  EXPECT_EQ(rows->getString(9), "");
  EXPECT_EQ(rows->getInt(9), 0);
  EXPECT_FALSE(rows->getBoolean(1000));
}

TEST_F(ConnectionTest, ColumnsBelowOneAreInvalidColumnNumbers) {
  auto rows = m_connection.createStatement()->executeQuery("SELECT 1");
  ASSERT_TRUE(rows->next());
  struct Row {
    const char* name;
    std::function<void()> read;
  } const reads[] = {
      {"getInt(0)", [&] { rows->getInt(0); }},
      {"getString(0)", [&] { rows->getString(0); }},
      {"getBoolean(-1)", [&] { rows->getBoolean(-1); }},
  };
  for (const Row& read : reads) {
    SCOPED_TRACE(read.name);
    SQLException e = Thrown(read.read);
    EXPECT_EQ(e.getErrorCode(), 0);
    EXPECT_EQ(e.getMessage(), "Invalid column number");
  }
}

TEST_F(ConnectionTest, BoundValuesAreStoredAsGiven) {
  Run("CREATE TABLE V (S TEXT, S2 TEXT, SH INTEGER, I INTEGER, B INTEGER, F INTEGER)");
  auto insert = m_connection.prepareStatement("INSERT INTO V VALUES (?, ?, ?, ?, ?, ?)");
  // A value that would change the statement if it were pasted into the text.
  const std::string hostile = "x'); DROP TABLE T; --";
  char buffer[] = "original";
  insert->setString(1, hostile);
  insert->setString(2, buffer);
  std::strcpy(buffer, "changed!");  // SQLite copied the text at binding
  insert->setShort(3, -2);
  insert->setInt(4, 2147483647);
  insert->setBoolean(5, true);
  insert->setBoolean(6, false);
  EXPECT_EQ(insert->execute(), 1);
  EXPECT_EQ(m_connection.getLastInsertRowId(), 1);

  auto rows = m_connection.createStatement()->executeQuery("SELECT * FROM V");
  ASSERT_TRUE(rows->next());
  EXPECT_EQ(rows->getString(1), hostile);
  EXPECT_EQ(rows->getString(2), "original");
  EXPECT_EQ(rows->getInt(3), -2);
  EXPECT_EQ(rows->getInt(4), 2147483647);
  EXPECT_TRUE(rows->getBoolean(5));
  EXPECT_EQ(rows->getInt(6), 0);
  EXPECT_EQ(CountRows(), 0);  // T is still there
}

TEST_F(ConnectionTest, ExecuteOnASelectThatYieldsARowFailsWith100AndFinalizes) {
  Run("INSERT INTO T (NAME) VALUES ('a')");
  zbtest::CLogCapture log;
  auto select = m_connection.prepareStatement("SELECT ID FROM T");
  SQLException e = Thrown([&] { select->execute(); });
  EXPECT_EQ(e.getErrorCode(), 100);
  EXPECT_EQ(e.getMessage(), "Unknown database error");
  EXPECT_EQ(log.Lines(), (std::vector<zbtest::CLogCapture::Line>{
                             {ILogger::LevelError, "PreparedStatement::execute error, retcode: 100"}}));
  // The statement is finalized although the object is still alive.
  EXPECT_NO_THROW(m_connection.close());
}

TEST_F(ConnectionTest, FailuresCarrySqliteCodes) {
  Run("CREATE TABLE U (K INTEGER UNIQUE)");
  Run("INSERT INTO U VALUES (1)");
  zbtest::CLogCapture log;
  struct Row {
    const char* name;
    std::function<void()> call;
    int code;
    const char* message;
  } const rows[] = {
      {"constraint", [&] { m_connection.prepareStatement("INSERT INTO U VALUES (1)")->execute(); }, 19,
       "Abort due to contraint violation"},
      {"plain text", [&] { Run("NOT SQL"); }, 1, "SQL error or missing database"},
      {"query text", [&] { m_connection.createStatement()->executeQuery("SELECT FROM"); }, 1,
       "SQL error or missing database"},
      {"prepare", [&] { m_connection.prepareStatement("SELECT * FROM MISSING"); }, 1, "SQL error or missing database"},
      {"parameter past the last", [&] { m_connection.prepareStatement("SELECT ?")->setInt(2, 1); }, 25,
       "Unknown database error"},
      {"empty query text", [&] { m_connection.createStatement()->executeQuery(""); }, 0, "NULL statement object"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SQLException e = Thrown(row.call);
    EXPECT_EQ(e.getErrorCode(), row.code);
    EXPECT_EQ(e.getMessage(), row.message);
  }
  EXPECT_EQ(log.Count("Connection::prepareStatement error, retcode: 1"), 1);
  // The connection stays usable after failed statements.
  EXPECT_EQ(Run("INSERT INTO U VALUES (2)"), 1);
}

TEST_F(ConnectionTest, PreparedStatementServesOneRun) {
  auto select = m_connection.prepareStatement("SELECT 1");
  auto rows = select->executeQuery();
  EXPECT_TRUE(rows->next());
  SQLException e = Thrown([&] { select->executeQuery(); });
  EXPECT_EQ(e.getMessage(), "NULL statement object");

  // A spent statement refuses to bind or run again instead of touching a
  // finalized statement.
  EXPECT_EQ(Thrown([&] { select->execute(); }).getErrorCode(), SQLITE_MISUSE);
  auto insert = m_connection.prepareStatement("INSERT INTO T (NAME) VALUES (?)");
  insert->setString(1, "once");
  EXPECT_EQ(insert->execute(), 1);
  EXPECT_EQ(Thrown([&] { insert->setString(1, "twice"); }).getErrorCode(), SQLITE_MISUSE);
  EXPECT_EQ(Thrown([&] { insert->execute(); }).getErrorCode(), SQLITE_MISUSE);
  EXPECT_EQ(Thrown([&] { insert->executeQuery(); }).getMessage(), "NULL statement object");
  EXPECT_EQ(CountRows(), 1);
}

TEST_F(ConnectionTest, AStatementPreparedAgainStartsClean) {
  // The same texts run again and again, as the stores run theirs: each run
  // must see none of the last one's bindings, rows or locks.
  const char* insert = "INSERT INTO T (NAME, N) VALUES (?, ?)";
  const char* select = "SELECT NAME FROM T ORDER BY ID";
  auto first = m_connection.prepareStatement(insert);
  first->setString(1, "a");
  first->setInt(2, 7);
  EXPECT_EQ(first->execute(), 1);
  auto second = m_connection.prepareStatement(insert);
  second->setString(1, "b");  // N left unbound: NULL, not the 7 before
  EXPECT_EQ(second->execute(), 1);
  {
    auto nulls = m_connection.createStatement()->executeQuery("SELECT COUNT(*) FROM T WHERE N IS NULL");
    ASSERT_TRUE(nulls->next());
    EXPECT_EQ(nulls->getInt(1), 1);
  }

  // Two runs of one text at once, and one dropped halfway through its rows.
  auto outer = m_connection.prepareStatement(select)->executeQuery();
  ASSERT_TRUE(outer->next());
  {
    auto inner = m_connection.prepareStatement(select)->executeQuery();
    ASSERT_TRUE(inner->next());
    EXPECT_EQ(inner->getString(1), "a");
  }
  ASSERT_TRUE(outer->next());
  EXPECT_EQ(outer->getString(1), "b");
  outer.reset();
  EXPECT_EQ(m_connection.prepareStatement("SELECT * FROM T")->executeQuery()->getMetaData()->getColumnCount(), 3);
  {
    // The dropped run holds no read lock: another connection writes at once.
    Connection other;
    other.open(m_path.c_str());
    ScopedBusyWait wait([] { throw SQLException("still locked"); });
    EXPECT_NO_THROW(other.createStatement()->executeUpdate("BEGIN EXCLUSIVE; ALTER TABLE T ADD COLUMN M; COMMIT"));
  }
  // The other connection's new column shows in this one's kept statement.
  EXPECT_EQ(m_connection.prepareStatement("SELECT * FROM T")->executeQuery()->getMetaData()->getColumnCount(), 4);

  // The kept statements do not keep the connection from closing.
  EXPECT_NO_THROW(m_connection.close());
}

TEST_F(ConnectionTest, ATextIsCompiledOnceWhereverItLivesAndNeverMistakenForAnother) {
  // The first column of the one row `sql` selects.
  auto select = [&](const char* sql) {
    auto rows = m_connection.prepareStatement(sql)->executeQuery();
    return rows->next() ? rows->getInt(1) : -1;
  };
  char buffer[32];
  std::string copy;
  struct Row {
    const char* name;
    std::function<int()> run;
    int result;
    uint64_t compiles;  // compiled by this row
  } const rows[] = {
      {"a literal", [&] { return select("SELECT 11"); }, 11, 1},
      {"the same literal again", [&] { return select("SELECT 11"); }, 11, 0},
      {"the same text elsewhere",
       [&] {
         copy = "SELECT 11";
         return select(copy.c_str());
       },
       11, 0},
      {"a text in a buffer",
       [&] {
         std::strcpy(buffer, "SELECT 12");
         return select(buffer);
       },
       12, 1},
      {"another text in the same buffer",
       [&] {
         std::strcpy(buffer, "SELECT 13");
         return select(buffer);
       },
       13, 1},
      {"the first text back in the buffer",
       [&] {
         std::strcpy(buffer, "SELECT 12");
         return select(buffer);
       },
       12, 0},
      // Only the first statement of the text is compiled: not kept.
      {"two statements", [&] { return select("SELECT 14; SELECT 15"); }, 14, 1},
      {"two statements again", [&] { return select("SELECT 14; SELECT 15"); }, 14, 1},
      {"two runs at once",
       [&] {
         auto outer = m_connection.prepareStatement("SELECT 16")->executeQuery();
         return select("SELECT 16") + (outer->next() ? outer->getInt(1) : -1);
       },
       32, 2},
      {"both kept", [&] { return select("SELECT 16") + select("SELECT 16"); }, 32, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const uint64_t before = m_connection.CompilesForTesting();
    EXPECT_EQ(row.run(), row.result);
    EXPECT_EQ(m_connection.CompilesForTesting() - before, row.compiles);
  }
}

TEST_F(ConnectionTest, ParametersLeftUnboundRunAsNullOnAKeptStatement) {
  // Each text runs once with every parameter bound, then again from the
  // cache with only the first: the others must not keep the values before.
  struct Row {
    const char* name;
    const char* sql;
    int last;  // the last parameter's number
  } const rows[] = {
      {"two parameters", "SELECT ?1, ?2 IS NULL", 2},
      // Past the parameters a statement notes one by one.
      {"sixty-four parameters", "SELECT ?1, ?64 IS NULL", 64},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    for (const bool bindLast : {true, false, true}) {
      auto statement = m_connection.prepareStatement(row.sql);
      statement->setInt(1, 5);
      if (bindLast) statement->setInt(row.last, 7);
      auto rows = statement->executeQuery();
      ASSERT_TRUE(rows->next());
      EXPECT_EQ(rows->getInt(1), 5);
      EXPECT_EQ(rows->getBoolean(2), !bindLast);
    }
  }
  EXPECT_EQ(m_connection.CompilesForTesting(), 2u);
}

TEST(ConnectionLifetimeTest, StatementsThatOutliveTheirConnectionAreFinalizedAfterIt) {
  const std::string path = NewDatabasePath();
  auto connection = std::make_unique<Connection>();
  connection->open(path.c_str());
  connection->createStatement()->executeUpdate("CREATE TABLE T (N INTEGER); INSERT INTO T VALUES (1), (2)");
  const char kSelect[] = "SELECT N FROM T ORDER BY N";
  connection->prepareStatement(kSelect)->executeQuery();  // kept, idle
  // A kept statement halfway through its rows, and one never run.
  auto rows = connection->prepareStatement(kSelect)->executeQuery();
  ASSERT_TRUE(rows->next());
  auto insert = connection->prepareStatement("INSERT INTO T VALUES (?)");
  insert->setInt(1, 3);
  connection.reset();
  rows.reset();
  insert.reset();

  // The half-read query held a read lock until its statement was finalized.
  Connection other;
  other.open(path.c_str());
  ScopedBusyWait wait([] { throw SQLException("still locked"); });
  EXPECT_NO_THROW(other.createStatement()->executeUpdate("BEGIN EXCLUSIVE; DELETE FROM T; COMMIT"));
}

TEST_F(ConnectionTest, CloseWithALiveResultSetFailsWith5AndStaysOpen) {
  auto rows = m_connection.createStatement()->executeQuery("SELECT ID FROM T");
  SQLException e = Thrown([&] { m_connection.close(); });
  EXPECT_EQ(e.getErrorCode(), 5);
  EXPECT_EQ(e.getMessage(), "The database file is locked");
  EXPECT_TRUE(m_connection.isOpen());
  auto insert = m_connection.prepareStatement("INSERT INTO T (NAME) VALUES (?)");
  insert->setString(1, "still usable");
  EXPECT_EQ(insert->execute(), 1);

  rows.reset();
  EXPECT_NO_THROW(m_connection.close());
  EXPECT_FALSE(m_connection.isOpen());
  EXPECT_NO_THROW(m_connection.close());
}

TEST_F(ConnectionTest, StatementsThatFailedEarlyStillLetTheConnectionClose) {
  // A statement whose first step fails, made each way, and one dropped after
  // a failed binding without ever running.
  struct Row {
    const char* name;
    std::function<void()> call;
  } const rows[] = {
      {"prepared query", [&] { m_connection.prepareStatement("SELECT abs(-9223372036854775808)")->executeQuery(); }},
      {"plain query", [&] { m_connection.createStatement()->executeQuery("SELECT abs(-9223372036854775808)"); }},
      {"failed binding", [&] { m_connection.prepareStatement("INSERT INTO T (NAME) VALUES (?)")->setString(0, "x"); }},
  };
  zbtest::CLogCapture log;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SQLException e = Thrown(row.call);
    EXPECT_NE(e.getErrorCode(), 0);
  }
  EXPECT_EQ(log.Count("ResultSet::ResultSet, retcode: 1"), 2);
  EXPECT_NO_THROW(m_connection.close());
}

TEST_F(ConnectionTest, EveryWaitingCallRetriesUntilTheLockIsGone) {
  // Another connection holds an exclusive transaction; the installed wait
  // releases it at the second wait, so each call must retry at least twice.
  struct Row {
    const char* name;
    std::function<void()> call;
    const char* busyLine;  // null: the call waits without a line
  } const rows[] = {
      {"PreparedStatement::execute",
       [&] { m_connection.prepareStatement("INSERT INTO T (NAME) VALUES ('p')")->execute(); },
       "PreparedStatement::execute SQLITE_BUSY....Waiting for 300ms..."},
      {"PreparedStatement::executeQuery", [&] { m_connection.prepareStatement("SELECT ID FROM T")->executeQuery(); },
       "ResultSet::ResultSet: SQLITE_BUSY....Waiting for 300ms..."},
      {"Statement::executeUpdate", [&] { Run("INSERT INTO T (NAME) VALUES ('s')"); }, nullptr},
      {"Statement::executeQuery", [&] { m_connection.createStatement()->executeQuery("SELECT ID FROM T"); },
       "ResultSet::ResultSet: SQLITE_BUSY....Waiting for 300ms..."},
      // A thread's connection opened while another commits.
      {"Connection::open",
       [&] {
         Connection opened;
         opened.open(m_path.c_str());
         EXPECT_TRUE(opened.getMetaData()->hasObject("T", "table"));
       },
       "Connection::open: SQLITE_BUSY....Waiting for 300ms..."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Connection holder;
    holder.open(m_path.c_str());
    holder.createStatement()->executeUpdate("BEGIN EXCLUSIVE");
    int waits = 0;
    ScopedBusyWait wait([&] {
      if (++waits == 2) holder.createStatement()->executeUpdate("COMMIT");
    });
    zbtest::CLogCapture log;
    EXPECT_NO_THROW(row.call());
    EXPECT_EQ(waits, 2);
    std::vector<zbtest::CLogCapture::Line> expected;
    if (row.busyLine) expected.assign(2, {ILogger::LevelDebug, row.busyLine});
    EXPECT_EQ(log.Lines(), expected);
  }
  EXPECT_EQ(CountRows(), 2);
}

TEST(ConnectionBusyWaitTest, TheRealWaitRetriesInShortStepsWithinItsBound) {
  // Every other test replaces the wait; this one runs the real one against
  // a call that stays busy for a number of tries, or for a span of time.
  using Clock = std::chrono::steady_clock;
  const char kLine[] = "busy line";
  struct Row {
    const char* name;
    int busyTries;                      // busy this many tries...
    std::chrono::milliseconds busyFor;  // ...or for this long
    int fewestLines, mostLines;
  } const rows[] = {
      // A lock that goes within the wait: one line, and the call goes on as
      // soon as it is free, not at the end of the bound.
      {"five busy tries", 5, std::chrono::milliseconds(0), 1, 1},
      // A lock that stays: a new wait, and its line, at most every 300 ms.
      {"busy for 700 ms", 0, std::chrono::milliseconds(700), 1, 3},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    zbtest::CLogCapture log;
    int tries = 0;
    const auto start = Clock::now();
    const int rc = Connection::RunWaitingWhileBusy(kLine, [&] {
      ++tries;
      const bool busy = row.busyTries ? tries <= row.busyTries : Clock::now() - start < row.busyFor;
      return busy ? SQLITE_BUSY : SQLITE_DONE;
    });
    EXPECT_EQ(rc, SQLITE_DONE);
    if (row.busyTries) EXPECT_EQ(tries, row.busyTries + 1);
    EXPECT_GE(Clock::now() - start, row.busyFor);
    const int lines = log.Count(kLine);
    EXPECT_GE(lines, row.fewestLines);
    EXPECT_LE(lines, row.mostLines);
  }
}

TEST_F(ConnectionTest, AWriteTransactionKeepsItsWritesOnlyWhenCommitted) {
  try {
    WriteTransaction transaction(m_connection);
    Run("INSERT INTO T (NAME) VALUES ('undone')");
    throw std::runtime_error("a failure halfway");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(CountRows(), 0);
  {
    WriteTransaction transaction(m_connection);
    Run("INSERT INTO T (NAME) VALUES ('kept')");
    Run("INSERT INTO T (NAME) VALUES ('kept too')");
    transaction.Commit();
  }
  EXPECT_EQ(CountRows(), 2);
  // The connection is out of the transaction either way.
  EXPECT_NO_THROW({ WriteTransaction again(m_connection); });
}

TEST_F(ConnectionTest, WriteWaitsForAnotherThreadsExclusiveTransaction) {
  // The holder thread commits only after the writer has waited once, and the
  // writer's wait ends with that commit: the write must meet the lock, wait,
  // and succeed on the retry that follows.
  std::promise<void> locked, waited, committed;
  std::thread holder([&] {
    Connection other;
    other.open(m_path.c_str());
    other.createStatement()->executeUpdate("BEGIN EXCLUSIVE");
    other.createStatement()->executeUpdate("INSERT INTO T (NAME) VALUES ('holder')");
    locked.set_value();
    waited.get_future().wait();
    other.createStatement()->executeUpdate("COMMIT");
    committed.set_value();
  });
  locked.get_future().wait();
  std::future<void> commit = committed.get_future();
  int waits = 0;
  ScopedBusyWait wait([&] {
    if (++waits == 1) {
      waited.set_value();
      commit.wait();
    }
  });
  zbtest::CLogCapture log;
  int changed = -1;
  EXPECT_NO_THROW({
    auto insert = m_connection.prepareStatement("INSERT INTO T (NAME) VALUES (?)");
    insert->setString(1, "waiter");
    changed = insert->execute();
  });
  if (waits == 0) waited.set_value();  // never blocked: let the holder finish
  holder.join();
  EXPECT_EQ(changed, 1);
  EXPECT_EQ(waits, 1);
  EXPECT_EQ(log.Lines(), (std::vector<zbtest::CLogCapture::Line>{
                             {ILogger::LevelDebug, "PreparedStatement::execute SQLITE_BUSY....Waiting for 300ms..."}}));
  EXPECT_EQ(CountRows(), 2);
}

TEST(ConnectionOpenTest, OpenCreatesAPrivateFileAndListsItsSchema) {
  const std::string path = NewDatabasePath();
  Connection connection;
  connection.open(path.c_str());
  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_TRUE(connection.getMetaData()->getObjects().empty());

  connection.createStatement()->executeUpdate("CREATE TABLE ZB_TAB_LOOP (A TEXT)");
  connection.createStatement()->executeUpdate("CREATE INDEX LOOP_A ON ZB_TAB_LOOP (A)");
  // The list is the one loaded at open; opening again reloads it.
  EXPECT_FALSE(connection.getMetaData()->hasObject("ZB_TAB_LOOP", "table"));
  connection.open(path.c_str());
  auto metaData = connection.getMetaData();
  EXPECT_TRUE(metaData->hasObject("zb_tab_loop", "TABLE"));
  EXPECT_TRUE(metaData->hasObject("loop_a", "index"));
  EXPECT_FALSE(metaData->hasObject("ZB_TAB_LOOP", "index"));
  EXPECT_EQ(metaData->getObjects()[0].sql, "CREATE TABLE ZB_TAB_LOOP (A TEXT)");

  std::ostringstream printed;
  metaData->print(printed);
  EXPECT_EQ(printed.str(),
            "Database Metadata:\n"
            "\n\tObject: 0\n\t  Name: ZB_TAB_LOOP\n\t  Type: table\n"
            "\n\tObject: 1\n\t  Name: LOOP_A\n\t  Type: index\n"
            "\n");

  // The index SQLite makes for a UNIQUE column has no SQL text.
  connection.createStatement()->executeUpdate("CREATE TABLE U (K TEXT UNIQUE)");
  connection.open(path.c_str());
  ASSERT_TRUE(connection.getMetaData()->hasObject("sqlite_autoindex_U_1", "index"));
  for (const DatabaseMetaData::Object& object : connection.getMetaData()->getObjects()) {
    if (object.name == "sqlite_autoindex_U_1") {
      EXPECT_EQ(object.sql, "");
    }
  }
}

// In write-ahead-log mode each connection keeps a shared lock on the file,
// which tells another process closing the database that it is not the last
// user. Opening one more connection must not drop the others' locks, or that
// process checkpoints and deletes the log this one still commits into, and a
// kill then loses what was committed since.
TEST(ConnectionOpenTest, AnotherProcessClosingTheDatabaseNeverTakesOurCommittedWrites) {
  const std::string path = NewDatabasePath();
  int toWriter[2];
  int fromWriter[2];
  ASSERT_EQ(pipe(toWriter), 0);
  ASSERT_EQ(pipe(fromWriter), 0);
  const pid_t writer = fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    // The server's side: two connections, a write before and after the
    // other process's visit, each answered once it is committed.
    char step = 0;
    try {
      Connection first;
      first.open(path.c_str());
      auto mode = first.createStatement()->executeQuery("PRAGMA journal_mode=WAL");
      if (!mode->next() || mode->getString(1) != "wal") _exit(4);
      mode.reset();
      first.createStatement()->executeUpdate("CREATE TABLE T (ID INTEGER PRIMARY KEY)");
      first.createStatement()->executeUpdate("INSERT INTO T VALUES (1)");
      Connection second;
      second.open(path.c_str());
      if (write(fromWriter[1], "o", 1) != 1 || read(toWriter[0], &step, 1) != 1) _exit(2);
      first.createStatement()->executeUpdate("INSERT INTO T VALUES (2)");
      second.createStatement()->executeUpdate("INSERT INTO T VALUES (3)");
      if (write(fromWriter[1], "w", 1) != 1) _exit(2);
    } catch (...) {
      _exit(3);
    }
    pause();
    _exit(0);
  }
  char step = 0;
  ASSERT_EQ(read(fromWriter[0], &step, 1), 1);
  // A shell or a backup tool: opens the database, reads it, closes it.
  sqlite3* visitor = nullptr;
  ASSERT_EQ(sqlite3_open_v2(path.c_str(), &visitor, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(visitor, "SELECT COUNT(*) FROM T", nullptr, nullptr, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_close(visitor), SQLITE_OK);
  ASSERT_EQ(write(toWriter[1], "g", 1), 1);
  ASSERT_EQ(read(fromWriter[0], &step, 1), 1);
  ASSERT_EQ(step, 'w');
  kill(writer, SIGKILL);
  int status = 0;
  waitpid(writer, &status, 0);

  Connection after;
  after.open(path.c_str());
  auto rows = after.createStatement()->executeQuery("SELECT COUNT(*) FROM T");
  ASSERT_TRUE(rows->next());
  EXPECT_EQ(rows->getInt(1), 3) << "every committed write outlives the kill";
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(path).parent_path())) {
    EXPECT_EQ(entry.path().filename().string().find(std::filesystem::path(path).filename().string() + ".new-"),
              std::string::npos)
        << "the file made for a new database is gone: " << entry.path();
  }
  for (int fd : {toWriter[0], toWriter[1], fromWriter[0], fromWriter[1]}) close(fd);
}

TEST(ConnectionOpenTest, FailedOpensKeepWhatTheyCannotClose) {
  Connection connection;
  const std::string missingFolder = (std::filesystem::temp_directory_path() / "no-such-folder" / "x.db").string();
  SQLException e = Thrown([&] { connection.open(missingFolder.c_str()); });
  EXPECT_EQ(e.getErrorCode(), 14);
  EXPECT_FALSE(connection.isOpen());

  // Reopening while a result set is alive cannot close the old handle.
  const std::string path = NewDatabasePath();
  connection.open(path.c_str());
  auto rows = connection.createStatement()->executeQuery("SELECT 7");
  EXPECT_EQ(Thrown([&] { connection.open(path.c_str()); }).getErrorCode(), 5);
  EXPECT_TRUE(rows->next());
  EXPECT_EQ(rows->getInt(1), 7);
}

}  // namespace
