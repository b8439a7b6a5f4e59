#include "storage/sql/StatementCache.h"

#include <link.h>

#include <cstring>
#include <new>
#include <string_view>

#include "storage/sql/StatementHandle.h"

void StatementFinalizer::operator()(sqlite3_stmt* statement) const noexcept {
  if (cache) {
    cache->Give(slot, statement);
  } else {
    sqlite3_finalize(statement);
  }
}

namespace {

// The address ranges of the read-only parts of the program and the
// libraries loaded with it, as they were at first use.
std::vector<std::pair<uintptr_t, uintptr_t>> ReadOnlyRanges() {
  std::vector<std::pair<uintptr_t, uintptr_t>> ranges;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        auto* found = static_cast<std::vector<std::pair<uintptr_t, uintptr_t>>*>(data);
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          const ElfW(Phdr)& header = info->dlpi_phdr[i];
          if (header.p_type != PT_LOAD || (header.p_flags & PF_W)) continue;
          const uintptr_t start = info->dlpi_addr + header.p_vaddr;
          found->emplace_back(start, start + header.p_memsz);
        }
        return 0;
      },
      &ranges);
  return ranges;
}

// Whether `text` is a string literal, which keeps its address and contents
// for as long as the program runs. A text on the heap or the stack may be
// replaced by another one at the same address.
bool IsLiteral(const char* text) {
  static const std::vector<std::pair<uintptr_t, uintptr_t>> ranges = ReadOnlyRanges();
  const auto address = reinterpret_cast<uintptr_t>(text);
  for (const auto& [start, end] : ranges) {
    if (address >= start && address < end) return true;
  }
  return false;
}

}  // namespace

StatementCache::Slot* StatementCache::FindText(const char* sql) {
  const RecentText& recent = m_byAddress[AddressIndex(sql)];
  if (recent.address == sql && std::strcmp(recent.slot->text, sql) == 0) return recent.slot;
  auto found = m_slots.find(std::string_view(sql));
  if (found == m_slots.end()) return nullptr;
  Remember(sql, &found->second);
  return &found->second;
}

void StatementCache::Remember(const char* sql, Slot* slot) {
  m_byAddress[AddressIndex(sql)] = {sql, slot, IsLiteral(sql)};
}

StatementCache::Slot* StatementCache::Add(const char* sql, sqlite3_stmt* compiled) {
  if (m_slots.size() >= kMaxTexts) return nullptr;
  auto [added, isNew] = m_slots.try_emplace(sql);
  Slot* slot = &added->second;
  if (isNew) {
    slot->text = added->first.c_str();
    slot->parameterCount = sqlite3_bind_parameter_count(compiled);
  }
  Remember(sql, slot);
  return slot;
}

StatementCache::~StatementCache() {
  Clear();
  while (m_freeBlocks) {
    FreeBlockLink* block = m_freeBlocks;
    m_freeBlocks = block->next;
    ::operator delete(block);
  }
}

void* StatementCache::AllocateBlock(size_t size) {
  void* block;
  if (size <= kBlockSize && m_freeBlocks) {
    block = m_freeBlocks;
    m_freeBlocks = m_freeBlocks->next;
    --m_freeBlockCount;
  } else {
    block = ::operator new(size <= kBlockSize ? kBlockSize : size);
  }
  ++m_lent;
  return block;
}

void StatementCache::FreeBlock(void* block, size_t size) noexcept {
  if (size <= kBlockSize && m_freeBlockCount < kMaxFreeBlocks && !m_retired) {
    m_freeBlocks = new (block) FreeBlockLink{m_freeBlocks};
    ++m_freeBlockCount;
  } else {
    ::operator delete(block);
  }
  Returned();
}

void StatementCache::Returned() noexcept {
  if (--m_lent == 0 && m_retired) delete this;
}

void StatementCache::Give(Slot* slot, sqlite3_stmt* statement) noexcept {
  if (m_retired) {
    sqlite3_finalize(statement);
    Returned();
    return;
  }
  --m_lent;
  // The result of the last step was reported already; the reset only ends
  // the statement's run, which releases its locks. The values bound stay
  // until the next user binds over them, or binds NULL to those it leaves
  // out (PreparedStatement): clearing them here would cost every run.
  sqlite3_reset(statement);
  if (m_idleCount < kMaxIdle) {
    try {
      slot->idle.push_back(statement);
      ++m_idleCount;
      return;
    } catch (...) {
      // Out of memory: finalized below like any statement not kept.
    }
  }
  sqlite3_finalize(statement);
}

void StatementCache::Clear() noexcept {
  for (auto& [sql, slot] : m_slots) {
    for (sqlite3_stmt* statement : slot.idle) sqlite3_finalize(statement);
    slot.idle.clear();
  }
  m_idleCount = 0;
}

void StatementCache::Retire() noexcept {
  Clear();
  m_retired = true;
  if (m_lent == 0) delete this;
}
