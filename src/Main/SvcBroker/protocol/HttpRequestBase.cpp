/*
 * Reads and replaces entries in the request's header map, whose names are case-sensitive.
 */
#include "protocol/HttpRequestBase.h"

const char* CHttpRequestBase::GetHeader(const char* name) const {
  if (!name) return nullptr;
  auto found = m_mapHeaders.find(name);
  return found == m_mapHeaders.end() ? nullptr : found->second.c_str();
}

void CHttpRequestBase::SetHeader(const char* name, const char* value) {
  if (!name) return;
  // emplace keeps an existing entry, so the old one must go first.
  m_mapHeaders.erase(name);
  if (value) m_mapHeaders.emplace(name, value);
}
