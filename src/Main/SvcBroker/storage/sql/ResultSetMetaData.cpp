/*
 * Looks up result columns by a number from 1: with two columns, 2 reads element 1, while 0 and 3
 * give an empty text.
 */
#include "storage/sql/ResultSetMetaData.h"

#include <utility>

ResultSetMetaData::ResultSetMetaData(std::vector<Column> columns) : m_columns(std::move(columns)) {}

std::string ResultSetMetaData::getColumnName(int column) const {
  if (column < 1 || column > getColumnCount()) return std::string();
  return m_columns[column - 1].name;
}

std::string ResultSetMetaData::getColumnTypeName(int column) const {
  if (column < 1 || column > getColumnCount()) return std::string();
  return m_columns[column - 1].type;
}
