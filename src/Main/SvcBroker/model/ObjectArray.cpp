/*
 * Keeps an ordered, growable block of pointers to persistent objects. Add appends and asks
 * SetCapacity for a larger block when the current one is full, up to kMaxCapacity. Assign rebuilds
 * the array from clones of the source's items. Where m_ownsItems is set, the destructor and a
 * failing Add destroy items through DestroyElement.
 */
#include "model/ObjectArray.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "com/ComError.h"

CObjectArray::CObjectArray() { SetCapacity(kInitialCapacity); }

CObjectArray::~CObjectArray() {
  if (m_ownsItems) Clear();
  delete[] m_items;
}

CObjectArray* CObjectArray::CreateInstance() const { return new CObjectArray(); }

// Resets the elements in place; their number stays the same.
void CObjectArray::Reset() {
  for (int i = 0; i < m_count; ++i) m_items[i]->Reset();
}

void CObjectArray::Assign(const CPersistentObject& source) {
  // Without this return, Clear would destroy the very items about to be cloned.
  if (&source == this) return;
  const auto* from = dynamic_cast<const CObjectArray*>(&source);
  // Checked before Clear, so a refused source leaves the array untouched.
  if (from == nullptr || !AcceptsItemsOf(*from)) _com_issue_error(E_INVALIDARG);
  Clear();
  m_growStep = from->m_growStep;
  m_ownsItems = from->m_ownsItems;
  SetCapacity(from->m_capacity);
  for (int i = 0; i < from->m_count; ++i) Add(from->m_items[i]->Clone());
}

// Compares items pairwise in order; capacity and grow step play no part.
bool CObjectArray::Equals(const CPersistentObject& other) const {
  const auto* that = dynamic_cast<const CObjectArray*>(&other);
  if (that == nullptr || !AcceptsItemsOf(*that) || that->m_count != m_count) return false;
  for (int i = 0; i < m_count; ++i) {
    if (!m_items[i]->Equals(*that->m_items[i])) return false;
  }
  return true;
}

bool CObjectArray::AcceptsItemsOf(const CObjectArray& /*other*/) const { return true; }

void CObjectArray::SetCapacity(int capacity) {
  // Never drops below the items held: asking for 2 with 5 items gives 5.
  capacity = std::min(std::max(capacity, m_count), kMaxCapacity);
  if (capacity == m_capacity) return;
  CPersistentObject** block = nullptr;
  if (capacity > 0) {
    // The new block is obtained before the old one is freed, so a failed allocation leaves the
    // array intact.
    block = new (std::nothrow) CPersistentObject*[capacity];
    if (block == nullptr) _com_issue_error(E_OUTOFMEMORY);
    if (m_count > 0) std::memcpy(block, m_items, sizeof(CPersistentObject*) * m_count);
  }
  delete[] m_items;
  m_items = block;
  m_capacity = capacity;
}

void CObjectArray::DestroyElement(CPersistentObject* item) {
  if (item != nullptr) item->Destroy();
}

CPersistentObject* CObjectArray::CreateElement() const { return nullptr; }

// Returns the new item's index, or -1 when the array is full at kMaxCapacity. An owning array has
// then already destroyed the item, so the caller must not use it again.
int CObjectArray::Add(CPersistentObject* item) {
  if (m_count == m_capacity) {
    if (m_capacity >= kMaxCapacity) {
      if (m_ownsItems) DestroyElement(item);
      return -1;
    }
    try {
      SetCapacity(m_capacity + std::max(m_growStep, 1));
    } catch (...) {
      // The array took the item; it must not leak when the block cannot grow.
      if (m_ownsItems) DestroyElement(item);
      throw;
    }
  }
  m_items[m_count] = item;
  return m_count++;
}

void CObjectArray::Clear() {
  for (int i = 0; i < m_count; ++i) DestroyElement(m_items[i]);
  m_count = 0;
}

// Rounds the growth up to whole steps: with capacity 10, step 5 and count 17, (17 - 10 + 4) / 5 =
// 2 steps give 20. The sum is done in long long so that it cannot overflow, and the result stops
// at kMaxCapacity even if count is larger.
int CObjectArray::CapacityFor(int count) const {
  if (count <= m_capacity) return m_capacity;
  const int step = std::max(m_growStep, 1);
  const long long steps = (static_cast<long long>(count) - m_capacity + step - 1) / step;
  return static_cast<int>(std::min<long long>(m_capacity + steps * step, kMaxCapacity));
}
