/*
 * Implements one-dimensional safe arrays: a zeroed header with a separately allocated, zeroed
 * element block. The feature flags set at creation decide how elements are copied and freed:
 * VARIANTs through the variant functions, BSTRs as separate allocations, anything else as plain
 * bytes. Element access goes through a checked offset from the lower bound, and stored or fetched
 * values are copies. The lock count only makes resizing and destroying fail while it is above
 * zero; it does not exclude other threads.
 */
#include "com/SafeArray.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {

std::atomic<unsigned long> g_redimCount{0};

// Element blocks stay well inside a signed 32-bit size.
constexpr size_t kMaxDataBytes = 0x7FFFFF00u;

// Bytes per element; 0 for a type no array here holds (VT_EMPTY, VT_NULL,
// interfaces, arrays, references).
ULONG ElementSizeOf(VARTYPE vt) {
  // Text and variant elements own memory and are sized here; other types get their size from
  // VarTypeValueSize. A size of 0 makes SafeArrayCreate refuse the type.
  if (vt == VT_BSTR) return sizeof(BSTR);
  if (vt == VT_VARIANT) return sizeof(VARIANT);
  return VarTypeValueSize(vt);
}

// Multiplies in 64 bits: 0x20000000 elements of 8 bytes come to 0x100000000, which would wrap to 0
// in 32 bits and pass the limit. `bytes` is left unset on failure.
bool SizeFits(ULONG elements, ULONG elementSize, size_t* bytes) {
  const unsigned long long total = static_cast<unsigned long long>(elements) * elementSize;
  if (total > kMaxDataBytes) return false;
  *bytes = static_cast<size_t>(total);
  return true;
}

// Does no range check; callers pass an index below the element count, or the old or new count when
// clearing a tail in SafeArrayRedim.
unsigned char* ElementAddress(const SAFEARRAY* array, size_t index) {
  return static_cast<unsigned char*>(array->pvData) + index * array->cbElements;
}

// Frees what elements [from, to) own. They are left as they were: a caller
// that keeps them zeroes them.
void FreeElements(SAFEARRAY* array, size_t from, size_t to) {
  if (array->fFeatures & FADF_VARIANT) {
    auto* elements = static_cast<VARIANT*>(array->pvData);
    for (size_t i = from; i < to; ++i) {
      VARIANT& element = elements[i];
      // Texts are by far the most common owned value of a record. Numbers own
      // nothing; references and arrays are left to VariantClear, which also
      // leaves a type it does not know alone.
      const VARTYPE vt = element.vt;
      if (vt == VT_BSTR) {
        SysFreeString(element.bstrVal);
      } else if (vt == VT_UNKNOWN || vt == VT_DISPATCH || (vt & VT_ARRAY) != 0) {
        VariantClear(&element);
      }
    }
  } else if (array->fFeatures & FADF_BSTR) {
    for (size_t i = from; i < to; ++i) {
      // The block is raw bytes, so the pointer is copied out rather than read through a cast.
      BSTR text = nullptr;
      std::memcpy(&text, ElementAddress(array, i), sizeof(text));
      SysFreeString(text);
    }
  }
}

// Offset of `indices[0]` from the lower bound, or DISP_E_BADINDEX.
HRESULT OffsetOf(const SAFEARRAY* array, const LONG* indices, size_t* offset) {
  if (array == nullptr || indices == nullptr) return E_INVALIDARG;
  // Widened before subtracting, because two LONGs far apart would overflow. With a lower bound of
  // -1, index 1 gives offset 2.
  const long long relative = static_cast<long long>(indices[0]) - array->rgsabound[0].lLbound;
  if (relative < 0 || relative >= static_cast<long long>(array->rgsabound[0].cElements)) return DISP_E_BADINDEX;
  *offset = static_cast<size_t>(relative);
  return S_OK;
}

}  // namespace

// Returns null for every failure, without saying which: more than one dimension, a type with no
// element size, too many bytes, or no memory.
SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT dims, const SAFEARRAYBOUND* bounds) {
  if (dims != 1 || bounds == nullptr) return nullptr;
  const ULONG elementSize = ElementSizeOf(vt);
  size_t bytes = 0;
  if (elementSize == 0 || !SizeFits(bounds[0].cElements, elementSize, &bytes)) return nullptr;
  auto* array = static_cast<SAFEARRAY*>(std::calloc(1, sizeof(SAFEARRAY)));
  if (array == nullptr) return nullptr;
  if (bytes > 0) {
    // Zeroed bytes are valid empty elements, VT_EMPTY variants or null texts, so the array can be
    // destroyed or partly filled at any time. An array of no elements keeps a null pvData.
    array->pvData = std::calloc(1, bytes);
    if (array->pvData == nullptr) {
      std::free(array);
      return nullptr;
    }
  }
  array->cDims = 1;
  array->fFeatures = FADF_HAVEVARTYPE;
  // These flags, not `vt`, are what the copying and freeing code looks at later.
  if (vt == VT_VARIANT) array->fFeatures |= FADF_VARIANT;
  if (vt == VT_BSTR) array->fFeatures |= FADF_BSTR;
  array->cbElements = elementSize;
  array->rgsabound[0] = bounds[0];
  array->vt = vt;
  return array;
}

SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lowerBound, ULONG elements) {
  const SAFEARRAYBOUND bound = {elements, lowerBound};
  return SafeArrayCreate(vt, 1, &bound);
}

HRESULT SafeArrayDestroy(SAFEARRAY* array) {
  if (array == nullptr) return S_OK;
  // A locked array is left whole and still belongs to the caller, who must unlock it and destroy
  // it again.
  if (array->cLocks != 0) return DISP_E_ARRAYISLOCKED;
  FreeElements(array, 0, array->rgsabound[0].cElements);
  std::free(array->pvData);
  std::free(array);
  return S_OK;
}

// Keeps the elements by position, not by index: changing the lower bound from 0 to 1 makes element
// 0 answer to index 1. Elements beyond the new count are freed, and new ones start zeroed.
HRESULT SafeArrayRedim(SAFEARRAY* array, const SAFEARRAYBOUND* bound) {
  if (array == nullptr || bound == nullptr) return E_INVALIDARG;
  // Counted before the lock and size tests, so refused calls are included, apart from those with
  // null arguments.
  g_redimCount.fetch_add(1, std::memory_order_relaxed);
  if (array->cLocks != 0) return DISP_E_ARRAYISLOCKED;
  size_t bytes = 0;
  if (!SizeFits(bound->cElements, array->cbElements, &bytes)) return E_OUTOFMEMORY;
  const size_t oldCount = array->rgsabound[0].cElements;
  const size_t newCount = bound->cElements;
  if (newCount < oldCount) {
    // The dropped elements must be freed while the block still holds their pointers.
    FreeElements(array, newCount, oldCount);
    // Zeroed, so that the array stays sound should the block not shrink.
    std::memset(ElementAddress(array, newCount), 0, (oldCount - newCount) * array->cbElements);
  }
  void* data = nullptr;
  if (bytes > 0) {
    data = std::realloc(array->pvData, bytes);
    // The old block is still valid and still attached with its old bounds, so the array stays
    // usable after this failure. Elements freed by a shrink read as empty.
    if (data == nullptr) return E_OUTOFMEMORY;
  } else {
    // A size of 0 is handled apart because what realloc does with it varies between libraries.
    std::free(array->pvData);
  }
  array->pvData = data;
  if (newCount > oldCount) {
    // realloc leaves added bytes undefined; garbage there would later be freed as pointers.
    std::memset(ElementAddress(array, oldCount), 0, (newCount - oldCount) * array->cbElements);
  }
  // Set last, so that the bounds never describe more than the block holds.
  array->rgsabound[0] = *bound;
  return S_OK;
}

// Makes a deep copy with its own elements and a lock count of zero, even when the source is
// locked. A null source is a success that gives a null copy.
HRESULT SafeArrayCopy(const SAFEARRAY* array, SAFEARRAY** copy) {
  if (copy == nullptr) return E_INVALIDARG;
  *copy = nullptr;
  if (array == nullptr) return S_OK;
  SAFEARRAY* result = SafeArrayCreate(array->vt, array->cDims, array->rgsabound);
  if (result == nullptr) return E_OUTOFMEMORY;
  const size_t count = array->rgsabound[0].cElements;
  if (array->fFeatures & FADF_VARIANT) {
    for (size_t i = 0; i < count; ++i) {
      const HRESULT hr = VariantCopy(reinterpret_cast<VARIANT*>(ElementAddress(result, i)),
                                     reinterpret_cast<const VARIANT*>(ElementAddress(array, i)));
      if (FAILED(hr)) {
        // The elements not reached yet are still zero, so destroying the partial copy frees just
        // what was copied.
        SafeArrayDestroy(result);
        return hr;
      }
    }
  } else if (array->fFeatures & FADF_BSTR) {
    for (size_t i = 0; i < count; ++i) {
      BSTR text = nullptr;
      std::memcpy(&text, ElementAddress(array, i), sizeof(text));
      if (text == nullptr) continue;
      // Copied by byte length, which keeps embedded nulls and odd byte counts that a copy up to
      // the first null would lose.
      BSTR duplicate = SysAllocStringByteLen(reinterpret_cast<const char*>(text), SysStringByteLen(text));
      if (duplicate == nullptr) {
        SafeArrayDestroy(result);
        return E_OUTOFMEMORY;
      }
      std::memcpy(ElementAddress(result, i), &duplicate, sizeof(duplicate));
    }
  } else if (count > 0) {
    std::memcpy(result->pvData, array->pvData, count * array->cbElements);
  }
  *copy = result;
  return S_OK;
}

UINT SafeArrayGetDim(const SAFEARRAY* array) { return array == nullptr ? 0 : array->cDims; }

UINT SafeArrayGetElemsize(const SAFEARRAY* array) { return array == nullptr ? 0 : array->cbElements; }

HRESULT SafeArrayGetVartype(const SAFEARRAY* array, VARTYPE* vt) {
  if (array == nullptr || vt == nullptr) return E_INVALIDARG;
  *vt = array->vt;
  return S_OK;
}

HRESULT SafeArrayGetLBound(const SAFEARRAY* array, UINT dim, LONG* bound) {
  if (array == nullptr || bound == nullptr) return E_INVALIDARG;
  // Dimensions count from 1 here, unlike element offsets.
  if (dim != 1) return DISP_E_BADINDEX;
  *bound = array->rgsabound[0].lLbound;
  return S_OK;
}

HRESULT SafeArrayGetUBound(const SAFEARRAY* array, UINT dim, LONG* bound) {
  // The upper bound is inclusive: lower bound 1 with 3 elements gives 3. For an empty array it is
  // one below the lower bound, so a loop from lower to upper runs zero times.
  if (array == nullptr || bound == nullptr) return E_INVALIDARG;
  if (dim != 1) return DISP_E_BADINDEX;
  *bound = static_cast<LONG>(static_cast<long long>(array->rgsabound[0].lLbound) +
                             static_cast<long long>(array->rgsabound[0].cElements) - 1);
  return S_OK;
}

// Gives the caller a copy to free. For text, `out` is the address of a BSTR, and whatever it held
// is overwritten without being freed.
HRESULT SafeArrayGetElement(const SAFEARRAY* array, const LONG* indices, void* out) {
  size_t offset = 0;
  const HRESULT hr = OffsetOf(array, indices, &offset);
  if (FAILED(hr)) return hr;
  if (out == nullptr) return E_INVALIDARG;
  const unsigned char* element = ElementAddress(array, offset);
  if (array->fFeatures & FADF_VARIANT) {
    return VariantCopy(static_cast<VARIANT*>(out), reinterpret_cast<const VARIANT*>(element));
  }
  if (array->fFeatures & FADF_BSTR) {
    BSTR text = nullptr;
    std::memcpy(&text, element, sizeof(text));
    BSTR duplicate = nullptr;
    if (text != nullptr) {
      duplicate = SysAllocStringByteLen(reinterpret_cast<const char*>(text), SysStringByteLen(text));
      if (duplicate == nullptr) return E_OUTOFMEMORY;
    }
    std::memcpy(out, &duplicate, sizeof(duplicate));
    return S_OK;
  }
  std::memcpy(out, element, array->cbElements);
  return S_OK;
}

// Stores a copy, so the caller keeps ownership of `value`. For text arrays `value` is the BSTR
// itself and not its address, the reverse of SafeArrayGetElement, and null stores a null text.
HRESULT SafeArrayPutElement(SAFEARRAY* array, const LONG* indices, const void* value) {
  size_t offset = 0;
  const HRESULT hr = OffsetOf(array, indices, &offset);
  if (FAILED(hr)) return hr;
  unsigned char* element = ElementAddress(array, offset);
  if (array->fFeatures & FADF_VARIANT) {
    if (value == nullptr) return E_INVALIDARG;
    return VariantCopy(reinterpret_cast<VARIANT*>(element), static_cast<const VARIANT*>(value));
  }
  if (array->fFeatures & FADF_BSTR) {
    const auto* text = static_cast<const OLECHAR*>(value);
    BSTR duplicate = nullptr;
    if (text != nullptr) {
      // The length comes from the BSTR's own prefix, so a plain character pointer will not do
      // here.
      duplicate = SysAllocStringByteLen(reinterpret_cast<const char*>(text), SysStringByteLen(text));
      if (duplicate == nullptr) return E_OUTOFMEMORY;
    }
    BSTR old = nullptr;
    std::memcpy(&old, element, sizeof(old));
    // Freed only after the duplicate exists: a failed allocation leaves the old text in place, and
    // storing an element's own text back into it works.
    SysFreeString(old);
    std::memcpy(element, &duplicate, sizeof(duplicate));
    return S_OK;
  }
  if (value == nullptr) return E_INVALIDARG;
  std::memcpy(element, value, array->cbElements);
  return S_OK;
}

// Locks nest: each call needs its own SafeArrayUnlock before the array can be resized or
// destroyed.
HRESULT SafeArrayLock(SAFEARRAY* array) {
  if (array == nullptr) return E_INVALIDARG;
  ++array->cLocks;
  return S_OK;
}

HRESULT SafeArrayUnlock(SAFEARRAY* array) {
  if (array == nullptr) return E_INVALIDARG;
  // Stops an unmatched unlock from taking the count below zero.
  if (array->cLocks == 0) return E_UNEXPECTED;
  --array->cLocks;
  return S_OK;
}

// Locks the array so that the block can't be moved or freed while the caller uses the raw pointer;
// SafeArrayUnaccessData ends that. The pointer is null for an array with no elements, and the
// elements still belong to the array.
HRESULT SafeArrayAccessData(SAFEARRAY* array, void** data) {
  if (array == nullptr || data == nullptr) return E_INVALIDARG;
  ++array->cLocks;
  *data = array->pvData;
  return S_OK;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* array) { return SafeArrayUnlock(array); }

// The count covers the whole process and is never reset, so compare two readings rather than rely
// on one.
unsigned long SafeArrayRedimCountForTesting() { return g_redimCount.load(std::memory_order_relaxed); }
