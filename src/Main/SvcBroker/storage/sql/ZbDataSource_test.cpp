/*
 * Drives CZbDataSource against real SQLite files in the temporary folder and checks three things:
 * what Open leaves in the file, what it logs, and which connection a thread gets. A test usually
 * prepares the file through a separate connection, calls Open, then reads the result back through
 * another separate connection, so the data source's own state does not colour the answer. Expected
 * schema, creation order and recorded versions all come from one table of rows. The connection
 * tests start from a database that has already passed its check. Log expectations compare exact
 * texts and their order, so rewording a log line breaks them.
 */
#include "storage/sql/ZbDataSource.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "base/LogCapture_test.h"
#include "storage/sql/SQLException.h"

namespace {

using zbtest::CLogCapture;
using Line = CLogCapture::Line;

// One expected table. The version is the number Open should record for it, and 0 marks the table
// that gets no version row of its own.
struct TableRow {
  const char* name;
  const char* sql;
  int version;
  const char* label;  // as in the check's log lines
};

// The order matters: it is the order in which Open creates the tables, and kSchema[2] is used
// below as the frame table. The SQL must match character for character, tabs and runs of spaces
// included, because SQLite keeps the text after CREATE TABLE as it was written.
const TableRow kSchema[] = {
    {"ZB_TAB_VERSION", "CREATE TABLE ZB_TAB_VERSION (TABLE_NAME\t\tTEXT,VERSION\t\tINTEGER)", 0, "Version"},
    {"ZB_TAB_LOOP",
     "CREATE TABLE ZB_TAB_LOOP (LOCAL_ID\t\tINTEGER PRIMARY KEY,LOOP_ID\t\tINTEGER,OWNER_NAME\t\tTEXT,"
     "CAPTION\t\tTEXT,DESCRIPTION\tTEXT,KEYWORDS\t\tTEXT,PUBLIC\t\t\tINTEGER,COLLABORATIVE\tINTEGER,"
     "SHAREABLE\t\tINTEGER,COMMENTABLE\tINTEGER,TYPE\t\t\tTEXT,MAX_FRAMES\t\tINTEGER,CREATION_DATE\t"
     "INTEGER,MODIFIED_DATE\tINTEGER,LOOP_TYPE\t\tINTEGER,NOW_PLAYING\tINTEGER,USER_CATEGORY\tTEXT)",
     1, "Loop"},
    {"ZB_TAB_FRAME",
     "CREATE TABLE ZB_TAB_FRAME (LOCAL_ID\t\tINTEGER PRIMARY KEY,FRAME_ID\t\tINTEGER,LOOP_ID\t\tINTEGER,"
     "CAPTION\t\tTEXT,ORDER_NUM\t\tINTEGER,ROTATION\t\tINTEGER,URL\t\t\tTEXT,CREATION_DATE\t\tINTEGER,"
     "EXPIRATION_DATE\tINTEGER,SAVEABLE\t\tINTEGER,MY_FRAME\t\tINTEGER,AUTHOR_NAME\tTEXT,"
     "THUMB_IMAGE_URL\tTEXT,ZOOM_IMAGE_URL\t\tTEXT,ZOOM_AD_URL\t\tTEXT,VIEW_COUNT\t\tINTEGER,"
     "THUMB_IMAGE_WIDTH\tINTEGER)",
     2, "Frame"},
    {"ZB_TAB_SUBSCRIBER",
     "CREATE TABLE ZB_TAB_SUBSCRIBER (LOCAL_ID\t\t\tINTEGER PRIMARY KEY,SUBSCRIBER_ID\t\tINTEGER,"
     "LOOP_ID\t\t\tINTEGER,SUBSCRIBER_NAME\tTEXT,JOINING_DATE\t\tINTEGER)",
     1, "Subscriber"},
    {"ZB_TAB_CONTACT", "CREATE TABLE ZB_TAB_CONTACT (LOCAL_ID\t\tINTEGER PRIMARY KEY,NAME\t\t\tTEXT,EMAIL\t\t\tTEXT)",
     1, "Contact"},
    {"ZB_TAB_COMMENTS",
     "CREATE TABLE ZB_TAB_COMMENTS (LOCAL_ID\t\tINTEGER PRIMARY KEY,COMMENT_ID     INTEGER,"
     "LOOP_ID        INTEGER,FRAME_ID       INTEGER,AUTHOR_NAME\tTEXT,COMMENT_TEXT\tTEXT,"
     "CREATION_DATE\tINTEGER)",
     1, "Comment"},
    {"ZB_TAB_AD_FRAME",
     "CREATE TABLE ZB_TAB_AD_FRAME (LOCAL_ID\t\tINTEGER PRIMARY KEY,AD_TYPE\t\tTEXT,CAPTION\t\tTEXT,"
     "CLICK_URL\t\tTEXT,AD_IMAGE_PATH\tTEXT)",
     1, "AdFrame"},
    {"ZB_TAB_REQUEST_STASH",
     "CREATE TABLE ZB_TAB_REQUEST_STASH (LOCAL_ID\t\tINTEGER PRIMARY KEY,REQUEST_ID     TEXT,"
     "VALUE_1\t\tINTEGER,VALUE_2\t\tINTEGER,TEXT_PARAM\t\tTEXT)",
     1, "Request Stash"},
};

// The frame table as version 1 made it: without THUMB_IMAGE_WIDTH.
const char kFrameTableVersion1[] =
    "CREATE TABLE ZB_TAB_FRAME (LOCAL_ID\t\tINTEGER PRIMARY KEY,FRAME_ID\t\tINTEGER,LOOP_ID\t\tINTEGER,"
    "CAPTION\t\tTEXT,ORDER_NUM\t\tINTEGER,ROTATION\t\tINTEGER,URL\t\t\tTEXT,CREATION_DATE\t\tINTEGER,"
    "EXPIRATION_DATE\tINTEGER,SAVEABLE\t\tINTEGER,MY_FRAME\t\tINTEGER,AUTHOR_NAME\tTEXT,"
    "THUMB_IMAGE_URL\tTEXT,ZOOM_IMAGE_URL\t\tTEXT,ZOOM_AD_URL\t\tTEXT,VIEW_COUNT\t\tINTEGER)";

// Runs the call and hands back the exception so that a test can look at its code and message. When
// nothing is thrown the test is marked as failed but goes on with a placeholder exception. An
// exception of another type passes through.
SQLException Thrown(const std::function<void()>& call) {
  try {
    call();
  } catch (const SQLException& e) {
    return e;
  }
  ADD_FAILURE() << "no SQLException";
  return SQLException("none");
}

// Holds one data source and one file path per test. The constructor only chooses the path; a test
// creates the file itself or lets Open do it.
class DataSourceTest : public ::testing::Test {
 protected:
  DataSourceTest() {
    static int counter = 0;
    // The counter is shared by all tests of the process, so the first gets source1.db, the next
    // source2.db, and no two work on the same file.
    m_path = (std::filesystem::temp_directory_path() / ("source" + std::to_string(++counter) + ".db")).string();
  }

  // Runs SQL on a connection of its own, outside the data source.
  void Run(const char* sql) {
    Connection connection;
    connection.open(m_path.c_str());
    connection.createStatement()->executeUpdate(sql);
  }

  // Flattens the result into one list, row after row: two rows of two columns come back as four
  // strings. Columns are numbered from 1, and a NULL is expected to read as an empty string.
  std::vector<std::string> Query(const char* sql) {
    Connection connection;
    connection.open(m_path.c_str());
    std::vector<std::string> values;
    auto rows = connection.createStatement()->executeQuery(sql);
    const int columns = rows->getMetaData()->getColumnCount();
    while (rows->next()) {
      for (int column = 1; column <= columns; ++column) values.push_back(rows->getString(column));
    }
    return values;
  }

  // Reads the main database file only. In write-ahead mode SQLite keeps fresh commits in a file
  // beside it and normally moves them over when the last connection closes, so compare bytes only
  // while no connection is open.
  std::string FileBytes() {
    std::ifstream in(m_path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  // Matches the start of a text at any level, so "Creating" finds "Creating Loop table..." as well
  // as the same line for another table.
  static bool Logged(const CLogCapture& log, const std::string& prefix) {
    for (const std::string& text : log.Texts()) {
      if (text.compare(0, prefix.size(), prefix) == 0) return true;
    }
    return false;
  }

  std::string m_path;
  CZbDataSource m_source;
};

TEST_F(DataSourceTest, NewFileGetsEveryTableWithItsExactTextAndVersion) {
  CLogCapture log;
  ASSERT_TRUE(m_source.Open(m_path.c_str()));

  // The complete log of a first open: these three lines, four for each of the eight tables and two
  // at the end, 37 in all.
  std::vector<Line> expected = {{ILogger::LevelInfo, "Opening the database..."},
                                {ILogger::LevelInfo, "Database Metadata:\n\n"},
                                {ILogger::LevelInfo, "Checking database metadata..."}};
  std::vector<std::string> schema, versions;
  for (const TableRow& table : kSchema) {
    const std::string label = table.label;
    // The labels are not used evenly in the log. For "AdFrame" the four lines are "Checking for
    // AdFrame table...", "AdFrame table doesn't exist", "Creating AdFrame table..." and "AdTable
    // table created"; "Version" is in lower case in its first line only.
    const std::string created = label == "AdFrame" ? "AdTable" : label;
    expected.push_back({ILogger::LevelInfo, "Checking for " + (label == "Version" ? "version" : label) + " table..."});
    expected.push_back({ILogger::LevelInfo, label + " table doesn't exist"});
    expected.push_back({ILogger::LevelInfo, "Creating " + label + " table..."});
    expected.push_back({ILogger::LevelInfo, created + " table created"});
    schema.push_back(table.name);
    schema.push_back(table.sql);
    // The version table has no row about itself, so eight tables give seven rows, or fourteen
    // strings.
    if (table.version) {
      versions.push_back(table.name);
      versions.push_back(std::to_string(table.version));
    }
  }
  expected.push_back({ILogger::LevelInfo, "Database metadata check is done..."});
  expected.push_back({ILogger::LevelInfo, "Database ready..."});
  EXPECT_EQ(log.Lines(), expected);

  // Ordering by rowid shows the order of creation, and the type filter leaves out the indexes that
  // Open also makes.
  EXPECT_EQ(Query("SELECT name, sql FROM sqlite_master WHERE type = 'table' ORDER BY rowid"), schema);
  EXPECT_EQ(Query("SELECT TABLE_NAME, VERSION FROM ZB_TAB_VERSION ORDER BY rowid"), versions);
  struct stat info {};
  ASSERT_EQ(stat(m_path.c_str(), &info), 0);
  // The mask drops the file type bits. What remains must be read and write for the owner and
  // nothing for group or others.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(DataSourceTest, UpToDateDatabaseIsOnlyExamined) {
  ASSERT_TRUE(m_source.Open(m_path.c_str()));
  // Taken after the first Open has closed its connection, so the bytes already hold the finished
  // schema.
  const std::string before = FileBytes();
  CLogCapture log;
  ASSERT_TRUE(m_source.Open(m_path.c_str()));
  // No CREATE, ALTER or VACUUM: each would have rewritten part of the file.
  EXPECT_EQ(FileBytes(), before);
  EXPECT_FALSE(Logged(log, "Creating"));
  EXPECT_FALSE(Logged(log, "Error"));
}

TEST_F(DataSourceTest, EarlierDatabaseGainsTheIndexesTheStoresReadBy) {
  // A database of an earlier version: the tables and a row, no index.
  for (const TableRow& table : kSchema) Run(table.sql);
  // The version table exists here but is empty, so the frame table counts as version 1 although it
  // already has the newer column. The row shows that opening such a file keeps its data.
  Run("INSERT INTO ZB_TAB_FRAME (FRAME_ID, LOOP_ID, CAPTION) VALUES (77, 4, 'kept')");
  CLogCapture log;
  ASSERT_TRUE(m_source.Open(m_path.c_str()));
  // The indexes are added without a line that starts with "Creating"; such a line would mean a
  // table was made again.
  EXPECT_FALSE(Logged(log, "Creating"));
  EXPECT_FALSE(Logged(log, "Failed"));
  EXPECT_EQ(Query("SELECT CAPTION FROM ZB_TAB_FRAME WHERE LOOP_ID = 4 AND FRAME_ID = 77"),
            std::vector<std::string>{"kept"});

  // No read by parent loop or by the service's id walks its whole table.
  const char* const reads[] = {
      "SELECT * FROM ZB_TAB_FRAME WHERE LOOP_ID = ? ORDER BY ORDER_NUM",
      "SELECT COUNT(*) FROM ZB_TAB_FRAME WHERE LOOP_ID = ?",
      "SELECT LOCAL_ID FROM ZB_TAB_FRAME WHERE LOOP_ID = ? AND FRAME_ID = ?",
      "DELETE FROM ZB_TAB_FRAME WHERE LOOP_ID = ?",
      "SELECT * FROM ZB_TAB_COMMENTS WHERE LOOP_ID = ? ORDER BY CREATION_DATE DESC",
      "SELECT * FROM ZB_TAB_COMMENTS WHERE LOOP_ID = ? AND FRAME_ID = ? ORDER BY CREATION_DATE DESC",
      "SELECT LOCAL_ID FROM ZB_TAB_COMMENTS WHERE LOOP_ID = ? AND COMMENT_ID = ?",
      "DELETE FROM ZB_TAB_COMMENTS WHERE LOOP_ID = ?",
      "SELECT * FROM ZB_TAB_SUBSCRIBER WHERE LOOP_ID = ?",
      "SELECT LOCAL_ID FROM ZB_TAB_SUBSCRIBER WHERE LOOP_ID = ? AND SUBSCRIBER_ID = ?",
      "SELECT LOCAL_ID FROM ZB_TAB_LOOP WHERE LOOP_ID = ?",
  };
  for (const char* read : reads) {
    SCOPED_TRACE(read);
    // EXPLAIN QUERY PLAN only describes the statement, so the DELETEs remove nothing and the
    // unbound parameters do no harm. Query returns the numeric columns of the plan too, but those
    // cannot match the texts searched for below.
    const std::vector<std::string> plan = Query(("EXPLAIN QUERY PLAN " + std::string(read)).c_str());
    bool indexed = false;
    for (const std::string& step : plan) {
      // SQLite writes SCAN for a walk through a whole table and SEARCH for a lookup.
      EXPECT_EQ(step.find("SCAN ZB_TAB"), std::string::npos) << step;
      // One step with an index is enough, since a sorted read can add a step for the sorting that
      // names none. SQLite says COVERING when the index alone holds all the columns needed.
      indexed = indexed || step.find("USING INDEX") != std::string::npos ||
                step.find("USING COVERING INDEX") != std::string::npos;
    }
    EXPECT_TRUE(indexed);
  }

  // The next open finds them and writes nothing.
  const std::string before = FileBytes();
  ASSERT_TRUE(m_source.Open(m_path.c_str()));
  EXPECT_EQ(FileBytes(), before);
}

TEST_F(DataSourceTest, EarlierDatabaseMovesToTheWriteAheadLogAndAWriterNoLongerHoldsReadersOff) {
  for (const TableRow& table : kSchema) Run(table.sql);
  Run("INSERT INTO ZB_TAB_LOOP (LOOP_ID, CAPTION) VALUES (9, 'kept')");
  // Makes sure the file starts with the rollback journal; otherwise the "wal" below would prove
  // nothing.
  ASSERT_EQ(Query("PRAGMA journal_mode"), std::vector<std::string>{"delete"});
  ASSERT_TRUE(m_source.Open(m_path.c_str()));
  // Write-ahead mode is stored in the file, so this separate connection sees what Open set.
  EXPECT_EQ(Query("PRAGMA journal_mode"), std::vector<std::string>{"wal"});
  EXPECT_EQ(Query("SELECT CAPTION FROM ZB_TAB_LOOP WHERE LOOP_ID = 9"), std::vector<std::string>{"kept"});

  // One thread's write in progress; another's read sees the last commit
  // without waiting for it.
  Connection writer;
  writer.open(m_path.c_str());
  // IMMEDIATE takes the write lock at once instead of at the first write, so the lock is surely
  // held while the other connection reads.
  writer.createStatement()->executeUpdate("BEGIN IMMEDIATE");
  writer.createStatement()->executeUpdate("UPDATE ZB_TAB_LOOP SET CAPTION = 'pending' WHERE LOOP_ID = 9");
  // The counter is compared before and after the read: an equal value shows that the read did not
  // wait, not merely that it succeeded in the end.
  const uint64_t waits = Connection::BusyWaitsSoFar();
  EXPECT_EQ(Query("SELECT CAPTION FROM ZB_TAB_LOOP WHERE LOOP_ID = 9"), std::vector<std::string>{"kept"});
  EXPECT_EQ(Connection::BusyWaitsSoFar(), waits);
  writer.createStatement()->executeUpdate("COMMIT");
  EXPECT_EQ(Query("SELECT CAPTION FROM ZB_TAB_LOOP WHERE LOOP_ID = 9"), std::vector<std::string>{"pending"});
}

TEST_F(DataSourceTest, VersionOneFrameTableIsUpgradedOnceAndCompacted) {
  Run(kFrameTableVersion1);
  Run("INSERT INTO ZB_TAB_FRAME (CAPTION) VALUES ('kept')");
  // Free pages, which only a VACUUM gives back.
  Run("CREATE TABLE SCRATCH (B BLOB)");
  // Deleting the large blob moves its pages to the free list without shrinking the file.
  Run("INSERT INTO SCRATCH VALUES (zeroblob(200000))");
  Run("DELETE FROM SCRATCH");
  // Without free pages at the start, the zero expected after the upgrade would hold even if no
  // VACUUM had run.
  ASSERT_NE(Query("PRAGMA freelist_count"), std::vector<std::string>{"0"});

  CLogCapture log;
  ASSERT_TRUE(m_source.Open(m_path.c_str()));
  EXPECT_FALSE(Logged(log, "Creating Frame table..."));
  // The other tables are missing from this file, so one Open both creates tables and upgrades an
  // existing one.
  EXPECT_TRUE(Logged(log, "Creating Loop table..."));
  // The old row survives, and the added column is NULL in it, which reads as an empty string.
  EXPECT_EQ(Query("SELECT CAPTION, THUMB_IMAGE_WIDTH FROM ZB_TAB_FRAME"), (std::vector<std::string>{"kept", ""}));
  EXPECT_EQ(Query("SELECT VERSION FROM ZB_TAB_VERSION WHERE TABLE_NAME = 'ZB_TAB_FRAME'"),
            std::vector<std::string>{"2"});
  EXPECT_EQ(Query("PRAGMA freelist_count"), std::vector<std::string>{"0"});

  // With version 2 recorded, another Open must neither alter the table nor compact the file again.
  const std::string before = FileBytes();
  ASSERT_TRUE(m_source.Open(m_path.c_str()));
  EXPECT_EQ(FileBytes(), before);
}

TEST_F(DataSourceTest, FrameTableThatHasTheColumnOpensWhateverItsVersionRowSays) {
  // A process that stopped between adding the column and recording the
  // version leaves one of these behind.
  struct Row {
    const char* name;
    const char* damage;
  } const rows[] = {
      {"no version row", "DELETE FROM ZB_TAB_VERSION WHERE TABLE_NAME = 'ZB_TAB_FRAME'"},
      {"version row at 1", "UPDATE ZB_TAB_VERSION SET VERSION = 1 WHERE TABLE_NAME = 'ZB_TAB_FRAME'"},
  };
  // The cases build on each other. The second one's UPDATE needs a version row to change, and that
  // row exists only because the Open in the first case put it back.
  ASSERT_TRUE(m_source.Open(m_path.c_str()));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Run(row.damage);
    EXPECT_TRUE(m_source.Open(m_path.c_str()));
    EXPECT_EQ(Query("SELECT VERSION FROM ZB_TAB_VERSION WHERE TABLE_NAME = 'ZB_TAB_FRAME'"),
              std::vector<std::string>{"2"});
    // The text is unchanged, so the column was not added a second time; SQLite refuses a duplicate
    // column name, which would have failed the Open.
    EXPECT_EQ(Query("SELECT sql FROM sqlite_master WHERE name = 'ZB_TAB_FRAME'"),
              std::vector<std::string>{kSchema[2].sql});
  }
}

// The view takes the name of the loop table without being a table, so the check finds the table
// missing and its CREATE TABLE then fails.
TEST_F(DataSourceTest, FailedCreationFailsTheOpenAndKeepsEarlierTables) {
  Run("CREATE VIEW ZB_TAB_LOOP AS SELECT 1 AS A");
  CLogCapture log;
  EXPECT_FALSE(m_source.Open(m_path.c_str()));
  std::vector<Line> lines = log.Lines();
  // Must stop the test here: with fewer than six lines, the subtraction below would step before
  // the start of the vector.
  ASSERT_GE(lines.size(), 6u);
  const std::vector<Line> tail(lines.end() - 6, lines.end());
  EXPECT_EQ(tail, (std::vector<Line>{
                      {ILogger::LevelInfo, "Creating Loop table..."},
                      {ILogger::LevelError, "Error creating Loop Table [ZB_TAB_LOOP]"},
                      {ILogger::LevelError, "SQLException: 1 - SQL error or missing database"},
                      {ILogger::LevelFatal, "Database metadata check failed, closing the database..."},
                      {ILogger::LevelFatal, "Failed to open the database at \"" + m_path + "\""},
                      {ILogger::LevelError, "SQLException: 1 - SQL error or missing database"},
                  }));
  // The version table comes before the loop table and stays, since the failure does not roll it
  // back. Nothing after the loop table is tried.
  EXPECT_EQ(Query("SELECT name FROM sqlite_master WHERE type = 'table'"), std::vector<std::string>{"ZB_TAB_VERSION"});
}

TEST_F(DataSourceTest, FailedFrameUpgradeFailsTheOpen) {
  // A virtual table cannot gain a column.
  Run("CREATE VIRTUAL TABLE ZB_TAB_FRAME USING fts4(CAPTION)");
  CLogCapture log;
  EXPECT_FALSE(m_source.Open(m_path.c_str()));
  std::vector<Line> lines = log.Lines();
  ASSERT_GE(lines.size(), 5u);
  const std::vector<Line> tail(lines.end() - 5, lines.end());
  EXPECT_EQ(tail, (std::vector<Line>{
                      {ILogger::LevelError, "Error altering Frame Table [ZB_TAB_FRAME]"},
                      {ILogger::LevelError, "SQLException: 1 - SQL error or missing database"},
                      {ILogger::LevelFatal, "Database metadata check failed, closing the database..."},
                      {ILogger::LevelFatal, "Failed to open the database at \"" + m_path + "\""},
                      {ILogger::LevelError, "SQLException: 1 - SQL error or missing database"},
                  }));
  // The loop table was created and recorded before the frame table's turn. The failed upgrade
  // records no version for the frame table, and the later tables are not reached.
  EXPECT_EQ(Query("SELECT TABLE_NAME FROM ZB_TAB_VERSION ORDER BY rowid"), std::vector<std::string>{"ZB_TAB_LOOP"});
}

TEST_F(DataSourceTest, OpenFailsOnMissingPathsAndUnopenableFiles) {
  CLogCapture log;
  EXPECT_FALSE(m_source.Open(""));
  EXPECT_FALSE(m_source.Open(nullptr));
  EXPECT_TRUE(log.Lines().empty());

  // SQLite creates a missing file but not a missing folder, so the open itself fails. That is why
  // no line about the metadata check appears among the three expected ones.
  const std::string missing = (std::filesystem::temp_directory_path() / "no-such-folder" / "Main.db").string();
  EXPECT_FALSE(m_source.Open(missing.c_str()));
  EXPECT_EQ(log.Lines(), (std::vector<Line>{
                             {ILogger::LevelInfo, "Opening the database..."},
                             {ILogger::LevelFatal, "Failed to open the database at \"" + missing + "\""},
                             {ILogger::LevelError, "SQLException: 14 - Unable to open the database file"},
                         }));
}

TEST_F(DataSourceTest, AnUnusableDatabaseIsCheckedAgainWhenAThreadNeedsItAndNeverWrittenOver) {
  // A file of this content lacks the header SQLite looks for, which gives SQLITE_NOTADB rather
  // than an open error.
  const std::string damaged(4096, 'Z');
  std::ofstream(m_path, std::ios::binary) << damaged;
  // One minute, set before Open, so that no further check falls due until the interval is changed
  // below.
  m_source.SetRetryInterval(60 * 1000);
  EXPECT_FALSE(m_source.Open(m_path.c_str()));
  EXPECT_FALSE(m_source.IsUsable());
  EXPECT_EQ(m_source.GetLastOpenError(), SQLITE_NOTADB);
  // This failed call also registers the main thread as waiting for a connection. The later
  // GetConnection calls rely on that; without it they would report SQLITE_INTERNAL, as the new
  // thread below does.
  EXPECT_EQ(Thrown([&] { m_source.OpenConnection(); }).getErrorCode(), SQLITE_NOTADB);
  // A thread that never asked for a connection still gets none.
  std::thread([&] { EXPECT_EQ(Thrown([&] { m_source.GetConnection(); }).getErrorCode(), SQLITE_INTERNAL); }).join();

  // Checks go no faster than the retry interval; none writes to the file.
  std::filesystem::remove(m_path);
  CLogCapture log;
  // With the file gone a check would succeed and create a new database. Getting the old code back
  // therefore shows that no check ran.
  EXPECT_EQ(Thrown([&] { m_source.GetConnection(); }).getErrorCode(), SQLITE_NOTADB);
  EXPECT_EQ(log.Count("Opening the database..."), 0);

  // The damaged file is back, and the next due check only reads it.
  std::ofstream(m_path, std::ios::binary) << damaged;
  // With an interval of 0 a check is due at every call that needs the database.
  m_source.SetRetryInterval(0);
  EXPECT_EQ(Thrown([&] { m_source.GetConnection(); }).getErrorCode(), SQLITE_NOTADB);
  EXPECT_EQ(log.Count("Opening the database..."), 1);
  EXPECT_EQ(FileBytes(), damaged);

  // Moved aside: the next call that needs the database gets it whole.
  std::filesystem::remove(m_path);
  // One call does everything here: it checks again, creates the schema in a new file and opens
  // this thread's connection, with no further OpenConnection.
  std::shared_ptr<Connection> connection = m_source.GetConnection();
  ASSERT_NE(connection, nullptr);
  EXPECT_TRUE(m_source.IsUsable());
  EXPECT_EQ(m_source.GetLastOpenError(), 0);
  EXPECT_EQ(Query("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table'"),
            std::vector<std::string>{std::to_string(std::size(kSchema))});
  // The connection was stored for the thread, so asking again returns the same object and does not
  // open another.
  EXPECT_EQ(m_source.GetConnection(), connection);
  m_source.CloseConnection();
}

TEST_F(DataSourceTest, VersionTableFailuresAreOnlyWarnings) {
  Connection connection;
  connection.open(m_path.c_str());
  CLogCapture log;
  // The file has no version table, so the read fails and the default of 1 is returned instead of
  // an exception.
  EXPECT_EQ(CZbDataSource::GetTableVersion(connection, "ZB_TAB_FRAME"), 1u);
  CZbDataSource::SetTableVersion(connection, "ZB_TAB_FRAME", 2);
  // Two such lines are expected from the two calls together, and no exception details with them.
  EXPECT_EQ(log.Count("GetTableVersion failed..."), 2);
  EXPECT_FALSE(Logged(log, "SQLException"));
}

// Starts from a database that passed its check. No thread has a connection yet, because Open
// closes the one it used.
class DataSourceConnectionTest : public DataSourceTest {
 protected:
  void SetUp() override { ASSERT_TRUE(m_source.Open(m_path.c_str())); }
};

TEST_F(DataSourceConnectionTest, ThreadWithoutAConnectionGetsCode2) {
  SQLException e = Thrown([&] { m_source.GetConnection(); });
  // This thread never tried to open a connection, so it is not waiting for one and gets the
  // internal error even though the database is usable.
  EXPECT_EQ(e.getErrorCode(), 2);
  EXPECT_EQ(e.getMessage(), "An internal logic error in the database");

  CLogCapture log;
  m_source.CloseConnection();
  EXPECT_EQ(log.Lines(), (std::vector<Line>{{ILogger::LevelInfo, "Closing the database..."}}));
}

TEST_F(DataSourceConnectionTest, ThreadKeepsItsFirstConnectionUntilItClosesIt) {
  CLogCapture log;
  m_source.OpenConnection();
  auto first = m_source.GetConnection();
  EXPECT_EQ(log.Count("Setting PRAGMA synchronous=OFF ..."), 1);
  // The synchronous setting belongs to a connection and is not stored in the file, so it has to be
  // read through the thread's own connection. The value 0 means OFF.
  auto rows = first->createStatement()->executeQuery("PRAGMA synchronous");
  ASSERT_TRUE(rows->next());
  EXPECT_EQ(rows->getInt(1), 0);
  // Lets go of the statement first, because a connection with an unfinished statement cannot be
  // closed.
  rows.reset();

  m_source.OpenConnection();
  EXPECT_EQ(m_source.GetConnection(), first);

  m_source.CloseConnection();
  // The test's own pointer keeps the object alive, so this shows that CloseConnection really
  // closes the connection and does not just drop its reference.
  EXPECT_FALSE(first->isOpen());
  EXPECT_EQ(Thrown([&] { m_source.GetConnection(); }).getErrorCode(), 2);
}

TEST_F(DataSourceConnectionTest, FailedCloseKeepsTheConnection) {
  m_source.OpenConnection();
  auto connection = m_source.GetConnection();
  // Held on purpose: the open result keeps its statement alive, and SQLite then refuses to close
  // with code 5.
  auto rows = connection->createStatement()->executeQuery("SELECT 1");
  CLogCapture log;
  m_source.CloseConnection();
  EXPECT_EQ(log.Lines(), (std::vector<Line>{
                             {ILogger::LevelInfo, "Closing the database..."},
                             {ILogger::LevelError, "Failed to close the database, Exception is"},
                             {ILogger::LevelError, "SQLException: 5 - The database file is locked"},
                         }));
  // The connection stays registered after the failure, so the thread can release the statement and
  // close again, as the next lines do.
  EXPECT_EQ(m_source.GetConnection(), connection);
  rows.reset();
  m_source.CloseConnection();
  EXPECT_EQ(Thrown([&] { m_source.GetConnection(); }).getErrorCode(), 2);
}

TEST_F(DataSourceConnectionTest, TwoThreadsOpenAndCloseTheirOwnConnectionsAtOnce) {
  // Both threads spin until the count reaches 2, so their rounds start together and their calls
  // are likely to overlap.
  std::atomic<int> ready{0};
  std::shared_ptr<Connection> seen[2];
  auto work = [&](int index) {
    ++ready;
    while (ready.load() < 2) std::this_thread::yield();
    for (int round = 0; round < 20; ++round) {
      m_source.OpenConnection();
      auto connection = m_source.GetConnection();
      // A failed ASSERT only returns from this lambda and so ends this one thread's work; the
      // other thread and the joins carry on.
      ASSERT_TRUE(connection->isOpen());
      auto rows = connection->createStatement()->executeQuery("SELECT COUNT(*) FROM ZB_TAB_LOOP");
      ASSERT_TRUE(rows->next());
      EXPECT_EQ(rows->getInt(1), 0);
      rows.reset();
      EXPECT_EQ(m_source.GetConnection(), connection);
      // Each thread writes its own slot and the main thread reads them after the joins, so no lock
      // is needed. The pointers also keep both last connections alive, so their addresses cannot
      // coincide through reuse.
      seen[index] = connection;
      m_source.CloseConnection();
      EXPECT_FALSE(connection->isOpen());
      EXPECT_EQ(Thrown([&] { m_source.GetConnection(); }).getErrorCode(), 2);
    }
  };
  std::thread first(work, 0), second(work, 1);
  first.join();
  second.join();
  EXPECT_NE(seen[0], seen[1]);
  // The main thread gains nothing from what the two others opened, because connections are kept by
  // thread id.
  EXPECT_EQ(Thrown([&] { m_source.GetConnection(); }).getErrorCode(), 2);
}

}  // namespace
