/*
 * Keeps schema objects in the order they were added, tells whether a given name and type are among
 * them, and prints them.
 */
#include "storage/sql/DatabaseMetaData.h"

#include <strings.h>

#include <utility>

void DatabaseMetaData::addObject(Object object) { m_objects.push_back(std::move(object)); }

// A null name or type matches nothing; the check comes first because strcasecmp needs two real
// strings.
bool DatabaseMetaData::hasObject(const char* name, const char* type) const {
  if (!name || !type) return false;
  for (const Object& object : m_objects) {
    if (strcasecmp(object.name.c_str(), name) == 0 && strcasecmp(object.type.c_str(), type) == 0) {
      return true;
    }
  }
  return false;
}

void DatabaseMetaData::print(std::ostream& out) const {
  out << "Database Metadata:\n";
  for (size_t i = 0; i < m_objects.size(); ++i) {
    out << "\n"
        << "\tObject: " << i << "\n"
        << "\t  Name: " << m_objects[i].name << "\n"
        << "\t  Type: " << m_objects[i].type << "\n";
  }
  out << "\n";
}
