#include "storage/sql/ThreadConnection.h"

#include <utility>

#include "base/ProcessLogger.h"
#include "storage/sql/SQLException.h"
#include "storage/sql/ZbDataSource.h"

CThreadConnection::CThreadConnection(std::shared_ptr<CZbDataSource> dataSource, std::string threadName)
    : m_spDataSource(std::move(dataSource)), m_threadName(std::move(threadName)) {}

CThreadConnection::~CThreadConnection() {
  if (m_bOpen) m_spDataSource->CloseConnection();
}

void CThreadConnection::Open() {
  if (!m_spDataSource || m_bOpen) return;
  // Closed at the end even when this open fails: the data source may give
  // the thread its connection later, once the database can be used again.
  m_bOpen = true;
  try {
    m_spDataSource->OpenConnection();
  } catch (const SQLException& e) {
    GetProcessLogger()->Error("Couldn't open the database connection of the %s", m_threadName.c_str());
    e.log();
  }
}
