// ResultSetMetaData: the columns of a query's result, in order, with their
// names and declared types. Immutable after construction; owned by the
// ResultSet that built it, shared with whoever asks for it.
#pragma once

#include <string>
#include <vector>

class ResultSetMetaData {
 public:
  struct Column {
    std::string name;
    // The column's declared type in the schema, or "VARIANT" for an
    // expression, which has none.
    std::string type;
  };

  explicit ResultSetMetaData(std::vector<Column> columns);

  int getColumnCount() const { return static_cast<int>(m_columns.size()); }
  // Columns are numbered from 1; a number out of range gives an empty text.
  std::string getColumnName(int column) const;
  std::string getColumnTypeName(int column) const;

 private:
  const std::vector<Column> m_columns;
};
