#include "storage/sql/ZbDataSource.h"

#include <strings.h>

#include <sstream>
#include <utility>

#include "base/ProcessLogger.h"
#include "storage/sql/SQLException.h"
#include "win32/Thread.h"

namespace {

// One table of the schema with the lines its check and creation log. The
// CREATE texts are kept byte for byte (tabs included): sqlite_master stores
// them as written, and existing databases were made with them.
struct TableDefinition {
  const char* name;
  const char* createSql;
  DWORD version;  // 0: no row in ZB_TAB_VERSION (the version table itself)
  const char* checking;
  const char* missing;
  const char* creating;
  const char* created;
  const char* failed;
};

// In the order the check runs: the version table first, so that the other
// creators can record their versions.
const TableDefinition kTables[] = {
    {"ZB_TAB_VERSION", "CREATE TABLE ZB_TAB_VERSION (TABLE_NAME\t\tTEXT,VERSION\t\tINTEGER)", 0,
     "Checking for version table...", "Version table doesn't exist", "Creating Version table...",
     "Version table created", "Error creating Version Table [ZB_TAB_VERSION]"},
    {"ZB_TAB_LOOP",
     "CREATE TABLE ZB_TAB_LOOP (LOCAL_ID\t\tINTEGER PRIMARY "
     "KEY,LOOP_ID\t\tINTEGER,OWNER_NAME\t\tTEXT,CAPTION\t\tTEXT,DESCRIPTION\tTEXT,KEYWORDS\t\tTEXT,PUBLIC\t\t\tINTEGER,"
     "COLLABORATIVE\tINTEGER,SHAREABLE\t\tINTEGER,COMMENTABLE\tINTEGER,TYPE\t\t\tTEXT,MAX_FRAMES\t\tINTEGER,CREATION_"
     "DATE\tINTEGER,MODIFIED_DATE\tINTEGER,LOOP_TYPE\t\tINTEGER,NOW_PLAYING\tINTEGER,USER_CATEGORY\tTEXT)",
     1, "Checking for Loop table...", "Loop table doesn't exist", "Creating Loop table...", "Loop table created",
     "Error creating Loop Table [ZB_TAB_LOOP]"},
    {"ZB_TAB_FRAME",
     "CREATE TABLE ZB_TAB_FRAME (LOCAL_ID\t\tINTEGER PRIMARY "
     "KEY,FRAME_ID\t\tINTEGER,LOOP_ID\t\tINTEGER,CAPTION\t\tTEXT,ORDER_NUM\t\tINTEGER,ROTATION\t\tINTEGER,"
     "URL\t\t\tTEXT,CREATION_DATE\t\tINTEGER,EXPIRATION_DATE\tINTEGER,SAVEABLE\t\tINTEGER,MY_FRAME\t\tINTEGER,AUTHOR_"
     "NAME\tTEXT,THUMB_IMAGE_URL\tTEXT,ZOOM_IMAGE_URL\t\tTEXT,ZOOM_AD_URL\t\tTEXT,VIEW_COUNT\t\tINTEGER,THUMB_IMAGE_"
     "WIDTH\tINTEGER)",
     2, "Checking for Frame table...", "Frame table doesn't exist", "Creating Frame table...", "Frame table created",
     "Error creating Frame Table [ZB_TAB_FRAME]"},
    {"ZB_TAB_SUBSCRIBER",
     "CREATE TABLE ZB_TAB_SUBSCRIBER (LOCAL_ID\t\t\tINTEGER PRIMARY "
     "KEY,SUBSCRIBER_ID\t\tINTEGER,LOOP_ID\t\t\tINTEGER,SUBSCRIBER_NAME\tTEXT,JOINING_DATE\t\tINTEGER)",
     1, "Checking for Subscriber table...", "Subscriber table doesn't exist", "Creating Subscriber table...",
     "Subscriber table created", "Error creating Subscriber Table [ZB_TAB_SUBSCRIBER]"},
    {"ZB_TAB_CONTACT", "CREATE TABLE ZB_TAB_CONTACT (LOCAL_ID\t\tINTEGER PRIMARY KEY,NAME\t\t\tTEXT,EMAIL\t\t\tTEXT)",
     1, "Checking for Contact table...", "Contact table doesn't exist", "Creating Contact table...",
     "Contact table created", "Error creating Contact Table [ZB_TAB_CONTACT]"},
    {"ZB_TAB_COMMENTS",
     "CREATE TABLE ZB_TAB_COMMENTS (LOCAL_ID\t\tINTEGER PRIMARY KEY,COMMENT_ID     INTEGER,LOOP_ID        "
     "INTEGER,FRAME_ID       INTEGER,AUTHOR_NAME\tTEXT,COMMENT_TEXT\tTEXT,CREATION_DATE\tINTEGER)",
     1, "Checking for Comment table...", "Comment table doesn't exist", "Creating Comment table...",
     "Comment table created", "Error creating Comment Table [ZB_TAB_COMMENTS]"},
    {"ZB_TAB_AD_FRAME",
     "CREATE TABLE ZB_TAB_AD_FRAME (LOCAL_ID\t\tINTEGER PRIMARY "
     "KEY,AD_TYPE\t\tTEXT,CAPTION\t\tTEXT,CLICK_URL\t\tTEXT,AD_IMAGE_PATH\tTEXT)",
     1, "Checking for AdFrame table...", "AdFrame table doesn't exist", "Creating AdFrame table...",
     "AdTable table created", "Error creating AdFrame Table [ZB_TAB_AD_FRAME]"},
    {"ZB_TAB_REQUEST_STASH",
     "CREATE TABLE ZB_TAB_REQUEST_STASH (LOCAL_ID\t\tINTEGER PRIMARY KEY,REQUEST_ID     "
     "TEXT,VALUE_1\t\tINTEGER,VALUE_2\t\tINTEGER,TEXT_PARAM\t\tTEXT)",
     1, "Checking for Request Stash table...", "Request Stash table doesn't exist", "Creating Request Stash table...",
     "Request Stash table created", "Error creating Request Stash Table [ZB_TAB_REQUEST_STASH]"},
};

enum ETable {
  TableVersion,
  TableLoop,
  TableFrame,
  TableSubscriber,
  TableContact,
  TableComments,
  TableAdFrame,
  TableRequestStash
};

// The indexes behind the stores' look-ups by parent loop and by the
// service's ids: without them each such read walks the whole table, and a
// user with many photos pays for all of them on every loop opened and every
// photo the poll adds. Created at every open when missing, so a database of
// an earlier version gains them; the tables themselves stay as they were.
struct IndexDefinition {
  const char* name;
  const char* createSql;
};

const IndexDefinition kIndexes[] = {
    {"ZB_IDX_LOOP_SERVER_ID", "CREATE INDEX ZB_IDX_LOOP_SERVER_ID ON ZB_TAB_LOOP (LOOP_ID)"},
    {"ZB_IDX_FRAME_LOOP", "CREATE INDEX ZB_IDX_FRAME_LOOP ON ZB_TAB_FRAME (LOOP_ID, FRAME_ID)"},
    {"ZB_IDX_COMMENTS_LOOP", "CREATE INDEX ZB_IDX_COMMENTS_LOOP ON ZB_TAB_COMMENTS (LOOP_ID, FRAME_ID)"},
    {"ZB_IDX_SUBSCRIBER_LOOP", "CREATE INDEX ZB_IDX_SUBSCRIBER_LOOP ON ZB_TAB_SUBSCRIBER (LOOP_ID, SUBSCRIBER_ID)"},
};

const char kFrameTable[] = "ZB_TAB_FRAME";
const char kSelectVersion[] = "SELECT VERSION FROM ZB_TAB_VERSION WHERE TABLE_NAME = ?";

void CreateTable(Connection& connection, const TableDefinition& table) {
  auto logger = GetProcessLogger();
  try {
    logger->Info("%s", table.creating);
    connection.createStatement()->executeUpdate(table.createSql);
    logger->Info("%s", table.created);
    if (table.version != 0) CZbDataSource::SetTableVersion(connection, table.name, table.version);
  } catch (const SQLException& e) {
    logger->Error("%s", table.failed);
    e.log();
    throw;
  }
}

// True when the frame table already has the version-2 column: a process
// that stopped between adding it and recording the version must not try to
// add it again, which would fail on every later start.
bool FrameTableHasThumbWidth(Connection& connection) {
  auto columns = connection.prepareStatement("PRAGMA table_info(ZB_TAB_FRAME)")->executeQuery();
  while (columns->next()) {
    if (strcasecmp(columns->getString(2).c_str(), "THUMB_IMAGE_WIDTH") == 0) return true;
  }
  return false;
}

// An index only speeds reads up: one that cannot be made costs speed, not
// the open, and is tried again at the next one.
void CreateMissingIndexes(Connection& connection, const DatabaseMetaData& metaData) {
  for (const IndexDefinition& index : kIndexes) {
    if (metaData.hasObject(index.name, "index")) continue;
    try {
      connection.createStatement()->executeUpdate(index.createSql);
    } catch (const SQLException& e) {
      GetProcessLogger()->Warning("Failed to create index %s...", index.name);
      e.log();
    }
  }
}

// Every thread has a connection of its own, and in the default rollback
// journal a reader holds off a writer and each write transaction creates and
// deletes a journal file: the player's write and the replication thread's
// write-back then wait for each other. The write-ahead log lets readers go
// on beside the one writer and appends each transaction to one file. The
// mode stays with the file, so this changes it once; a file system that
// cannot share the log's index keeps the old journal, which only costs speed.
void UseWriteAheadLog(Connection& connection) {
  try {
    auto mode = connection.createStatement()->executeQuery("PRAGMA journal_mode=WAL");
    if (mode->next() && strcasecmp(mode->getString(1).c_str(), "wal") == 0) return;
    GetProcessLogger()->Warning("The database keeps its rollback journal: no write-ahead log here");
  } catch (const SQLException& e) {
    GetProcessLogger()->Warning("The database keeps its rollback journal: no write-ahead log here");
    e.log();
  }
}

void CloseAndLog(Connection& connection) {
  try {
    connection.close();
  } catch (const SQLException& e) {
    GetProcessLogger()->Error("Failed to close the database, Exception is");
    e.log();
  }
}

}  // namespace

CZbDataSource::CZbDataSource() = default;

CZbDataSource::~CZbDataSource() {
  std::map<DWORD, std::shared_ptr<Connection>> connections;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    connections.swap(m_connections);
  }
  // Connections still open are closed by their own destructors, here,
  // outside the lock.
  connections.clear();
  m_path.clear();
}

bool CZbDataSource::Open(const char* path) {
  if (!path || !*path) return false;
  m_path = path;
  {
    std::lock_guard<std::mutex> lock(m_checkMutex);
    m_lastCheck = std::chrono::steady_clock::now();
  }
  m_checked = true;
  return Check();
}

bool CZbDataSource::Check() {
  auto logger = GetProcessLogger();
  logger->Info("Opening the database...");
  Connection connection;
  try {
    connection.open(m_path.c_str());
    CheckMetadata(connection);
    UseWriteAheadLog(connection);
  } catch (const SQLException& e) {
    logger->Fatal("Failed to open the database at \"%s\"", m_path.c_str());
    e.log();
    CloseAndLog(connection);
    m_lastOpenError = e.getErrorCode() != 0 ? e.getErrorCode() : SQLITE_ERROR;
    m_usable = false;
    return false;
  }
  CloseAndLog(connection);
  logger->Info("Database ready...");
  m_lastOpenError = 0;
  m_usable = true;
  return true;
}

bool CZbDataSource::CheckAgainIfDue() {
  if (m_usable || !m_checked) return m_usable;
  std::unique_lock<std::mutex> lock(m_checkMutex, std::try_to_lock);
  if (!lock.owns_lock() || m_usable) return m_usable;
  const auto now = std::chrono::steady_clock::now();
  if (now - m_lastCheck < std::chrono::milliseconds(m_retryInterval.load())) return false;
  m_lastCheck = now;
  return Check();
}

void CZbDataSource::OpenConnection() {
  const DWORD thread = GetCurrentThreadId();
  try {
    if (m_checked && !CheckAgainIfDue()) {
      const int code = m_lastOpenError.load();
      throw SQLException(code != 0 ? code : SQLITE_CANTOPEN);
    }
    OpenUsableConnection();
  } catch (const SQLException&) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_waitingThreads.insert(thread);
    throw;
  }
  std::lock_guard<std::mutex> lock(m_mutex);
  m_waitingThreads.erase(thread);
}

void CZbDataSource::OpenUsableConnection() {
  auto connection = std::make_shared<Connection>();
  connection->open(m_path.c_str());
  auto logger = GetProcessLogger();
  try {
    connection->createStatement()->executeUpdate("PRAGMA synchronous=OFF;");
    logger->Info("Setting PRAGMA synchronous=OFF ...");
  } catch (const SQLException&) {
    // Only the speed setting is lost; the connection works as it is.
    logger->Debug("Setting PRAGMA synchronous failed...");
  }
  const DWORD thread = GetCurrentThreadId();
  std::lock_guard<std::mutex> lock(m_mutex);
  // A thread that already has a connection keeps it; the new one is closed by
  // its destructor after the lock is released (it was declared first).
  m_connections.emplace(thread, connection);
}

std::shared_ptr<Connection> CZbDataSource::GetConnection() {
  const DWORD thread = GetCurrentThreadId();
  bool waiting = false;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_connections.find(thread);
    if (found != m_connections.end()) return found->second;
    waiting = m_waitingThreads.count(thread) != 0;
  }
  if (waiting) {
    // Throws while the database stays unusable.
    OpenConnection();
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_connections.find(thread);
    if (found != m_connections.end()) return found->second;
  }
  throw SQLException(SQLITE_INTERNAL);
}

void CZbDataSource::CloseConnection() {
  GetProcessLogger()->Info("Closing the database...");
  const DWORD thread = GetCurrentThreadId();
  std::shared_ptr<Connection> connection;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_waitingThreads.erase(thread);
    auto found = m_connections.find(thread);
    if (found == m_connections.end()) return;
    connection = found->second;
  }
  try {
    connection->close();
  } catch (const SQLException& e) {
    GetProcessLogger()->Error("Failed to close the database, Exception is");
    e.log();
    return;
  }
  std::lock_guard<std::mutex> lock(m_mutex);
  m_connections.erase(thread);
}

DWORD CZbDataSource::GetTableVersion(Connection& connection, const char* tableName) {
  try {
    auto statement = connection.prepareStatement(kSelectVersion);
    statement->setString(1, tableName);
    auto rows = statement->executeQuery();
    if (rows->next()) return static_cast<DWORD>(rows->getInt(1));
  } catch (const SQLException&) {
    GetProcessLogger()->Warning("GetTableVersion failed...");
  }
  return 1;
}

void CZbDataSource::SetTableVersion(Connection& connection, const char* tableName, DWORD version) {
  auto logger = GetProcessLogger();
  try {
    bool exists;
    {
      auto lookup = connection.prepareStatement(kSelectVersion);
      lookup->setString(1, tableName);
      exists = lookup->executeQuery()->next();
    }
    if (exists) {
      auto update = connection.prepareStatement("UPDATE ZB_TAB_VERSION SET VERSION = ? WHERE TABLE_NAME = ?");
      update->setInt(1, static_cast<int>(version));
      update->setString(2, tableName);
      if (update->execute() == 0) logger->Warning("Failed to update in ZB_TAB_VERSION...");
    } else {
      auto insert = connection.prepareStatement("INSERT INTO ZB_TAB_VERSION (TABLE_NAME, VERSION) VALUES (?,?)");
      insert->setString(1, tableName);
      insert->setInt(2, static_cast<int>(version));
      if (insert->execute() == 0) logger->Warning("Failed to insert in ZB_TAB_VERSION...");
    }
  } catch (const SQLException&) {
    logger->Warning("GetTableVersion failed...");
  }
}

void CZbDataSource::CreateVersionTable(Connection& c) { CreateTable(c, kTables[TableVersion]); }
void CZbDataSource::CreateLoopTable(Connection& c) { CreateTable(c, kTables[TableLoop]); }
void CZbDataSource::CreateFrameTable(Connection& c) { CreateTable(c, kTables[TableFrame]); }
void CZbDataSource::CreateSubscriberTable(Connection& c) { CreateTable(c, kTables[TableSubscriber]); }
void CZbDataSource::CreateContactTable(Connection& c) { CreateTable(c, kTables[TableContact]); }
void CZbDataSource::CreateCommentTable(Connection& c) { CreateTable(c, kTables[TableComments]); }
void CZbDataSource::CreateAdFrameTable(Connection& c) { CreateTable(c, kTables[TableAdFrame]); }
void CZbDataSource::CreateRequestStashTable(Connection& c) { CreateTable(c, kTables[TableRequestStash]); }

bool CZbDataSource::UpgradeFrameTable(Connection& connection) {
  try {
    if (GetTableVersion(connection, kFrameTable) > 1) return false;
    bool altered = false;
    if (!FrameTableHasThumbWidth(connection)) {
      connection.createStatement()->executeUpdate("ALTER TABLE ZB_TAB_FRAME ADD COLUMN THUMB_IMAGE_WIDTH INTEGER");
      altered = true;
    }
    SetTableVersion(connection, kFrameTable, 2);
    return altered;
  } catch (const SQLException& e) {
    GetProcessLogger()->Error("Error altering Frame Table [ZB_TAB_FRAME]");
    e.log();
    throw;
  }
}

void CZbDataSource::CheckMetadata(Connection& connection) {
  auto logger = GetProcessLogger();
  try {
    auto metaData = connection.getMetaData();
    if (!metaData) metaData = std::make_shared<DatabaseMetaData>();
    std::ostringstream listing;
    metaData->print(listing);
    logger->Info("%s", listing.str().c_str());
    logger->Info("Checking database metadata...");
    bool upgraded = false;
    for (const TableDefinition& table : kTables) {
      logger->Info("%s", table.checking);
      if (!metaData->hasObject(table.name, "table")) {
        logger->Info("%s", table.missing);
        CreateTable(connection, table);
      } else if (&table == &kTables[TableFrame]) {
        upgraded = UpgradeFrameTable(connection);
      }
    }
    CreateMissingIndexes(connection, *metaData);
    logger->Info("Database metadata check is done...");
    if (upgraded) connection.createStatement()->executeUpdate("VACUUM");
  } catch (const SQLException&) {
    logger->Fatal("Database metadata check failed, closing the database...");
    throw;
  }
}
