// CThreadConnection: a worker thread's own database connection, opened on
// the data source when the thread is ready for it and closed however the
// thread ends once it is open. Every thread that touches the database asks
// the data source for a connection of its own.
//
// Thread rules: made, opened and destroyed on the thread it serves.
#pragma once

#include <memory>
#include <string>

class CZbDataSource;

class CThreadConnection {
 public:
  // `threadName` names the thread in the line logged when the connection
  // cannot be opened ("replication thread"). A null data source opens
  // nothing.
  CThreadConnection(std::shared_ptr<CZbDataSource> dataSource, std::string threadName);
  CThreadConnection(const CThreadConnection&) = delete;
  CThreadConnection& operator=(const CThreadConnection&) = delete;
  ~CThreadConnection();

  // Opens the connection. A failure is logged rather than thrown: the
  // thread's database work then fails call by call, each failure reported
  // where it happens, rather than the thread giving up for good.
  void Open();

 private:
  std::shared_ptr<CZbDataSource> m_spDataSource;
  const std::string m_threadName;
  bool m_bOpen = false;
};
