/*
 * Finds methods and interfaces by linear search through the constant tables, where the first match
 * wins and a miss gives null, and picks single words out of a row's argument names.
 */
#include "ipc/IpcInterface.h"

#include <cstring>

const SIpcMethod* FindIpcMethod(const SIpcInterface& table, const void* key) {
  for (size_t i = 0; i < table.methodCount; ++i) {
    // Keys are compared by address, which works because each C++ method has one MethodKey object.
    if (table.methods[i].key == key) return &table.methods[i];
  }
  return nullptr;
}

const SIpcMethod* FindIpcMethodByName(const SIpcInterface& table, const char* name) {
  for (size_t i = 0; i < table.methodCount; ++i) {
    if (std::strcmp(table.methods[i].name, name) == 0) return &table.methods[i];
  }
  return nullptr;
}

std::string IpcArgName(const SIpcMethod& method, size_t index) {
  const char* at = method.argNames ? method.argNames : "";
  for (;;) {
    at += std::strspn(at, " ");
    const size_t length = std::strcspn(at, " ");
    if (length == 0) return std::string();
    // For "nLoopId pvarLoop", index 1 skips the first word, drops to 0 and returns "pvarLoop";
    // index 2 runs into the end and gives an empty string.
    if (index-- == 0) return std::string(at, length);
    at += length;
  }
}

void CIpcInterfaceRegistry::Add(const SIpcInterface& table) { m_tables.push_back(&table); }

const SIpcInterface* CIpcInterfaceRegistry::FindByIid(REFIID iid) const {
  for (const SIpcInterface* table : m_tables) {
    if (*table->iid == iid) return table;
  }
  return nullptr;
}

const SIpcInterface* CIpcInterfaceRegistry::FindByName(const char* name) const {
  for (const SIpcInterface* table : m_tables) {
    if (std::strcmp(table->name, name) == 0) return table;
  }
  return nullptr;
}
