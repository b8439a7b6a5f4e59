// _com_error: the exception that carries a failed HRESULT out of the COM
// value types and the record form. Thrown by value where the failure is found,
// caught by const reference at the COM method that turns it back into an
// HRESULT. Immutable; any thread.
#pragma once

#include "com/HResult.h"

class _com_error {
 public:
  explicit _com_error(HRESULT hr) noexcept : m_hr(hr) {}

  HRESULT Error() const noexcept { return m_hr; }

 private:
  HRESULT m_hr;
};

// The one way this layer raises a failure: throws `_com_error(hr)`.
[[noreturn]] inline void _com_issue_error(HRESULT hr) { throw _com_error(hr); }

// Raises `_com_error(hr)` when `hr` is a failure; a success code is returned.
inline HRESULT ThrowIfFailed(HRESULT hr) {
  if (FAILED(hr)) _com_issue_error(hr);
  return hr;
}
