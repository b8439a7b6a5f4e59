// DatabaseMetaData: the schema objects (tables, indexes...) that a database
// held when its connection was opened, in the order SQLite lists them.
// Filled once by Connection::loadMetaData, then only read; objects created
// later on the connection are not added.
#pragma once

#include <ostream>
#include <string>
#include <vector>

class DatabaseMetaData {
 public:
  struct Object {
    std::string name;
    std::string type;  // "table", "index", "view" or "trigger"
    std::string sql;   // the text that created it; empty when SQLite keeps none
  };

  void addObject(Object object);

  // True when an object has this name and this type, both compared without
  // regard to case ("zb_tab_loop", "TABLE" finds the table ZB_TAB_LOOP).
  bool hasObject(const char* name, const char* type) const;

  // "Database Metadata:", then per object an empty line and its number, name
  // and type, then one more empty line.
  void print(std::ostream& out) const;

  const std::vector<Object>& getObjects() const { return m_objects; }

 private:
  std::vector<Object> m_objects;
};
