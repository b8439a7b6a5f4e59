// The one shape of every method of the service's coclasses, so that a method
// is a single call naming its log texts and its body:
//
//   HRESULT CoAddressBook::GetAllContacts(VARIANT* contacts) {
//     return RunServiceMethod(kClass, this, {"GetAllContacts"}, [&](CServiceOutputs& out) {
//       auto all = std::make_shared<CContactArray>();
//       m_store.GetAllContacts(all);
//       out.Record(contacts, *all);
//     });
//   }
//
// The body converts the arguments, calls the store and hands its results to
// the outputs, which build every COM value first (every BSTR and record is
// allocated) and write them into the caller's arguments only when the body
// has returned normally; a failure anywhere leaves the arguments as the
// caller passed them.
//
// Outcomes: S_OK; a CServiceException becomes the thread's error
// information (ReportServiceError) and S_FALSE; a COM error of the record
// conversions is returned as its HRESULT with no error information; any other
// exception is E_OUTOFMEMORY (allocation) or E_UNEXPECTED, so nothing ever
// leaves a method.
//
// The COM thread of the calling object.
#pragma once

#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "base/ServiceException.h"
#include "com/Bstr.h"
#include "com/Guid.h"
#include "com/Variant.h"
#include "win32/WinTypes.h"

class CDataObject;
class CDataObjectArray;

// A coclass as its errors name it: its CLSID and its name as the source.
struct SServiceClass {
  const CLSID& clsid;
  const char* source;  // "CoAddressBook"
};

// The log lines of one method. By default: the 52 "=", "Processing <name>",
// the service context, and "Processed <name>..." on success.
struct SMethodLog {
  const char* name;
  // The text after "Processing " when it is not the name.
  const char* processing = nullptr;
  // The text between "Processed " and "..." when it is not the name.
  const char* processed = nullptr;
  // No "Processed" line at all.
  bool noProcessed = false;
  // No line at all.
  bool silent = false;
  // "Processed <name>, with exception..." after a reported error.
  bool exceptionLine = false;

  // The departures, chained onto the name: SMethodLog{"X"}.Opening("Y").
  SMethodLog Opening(const char* text) const { return With(&SMethodLog::processing, text); }
  SMethodLog Closing(const char* text) const { return With(&SMethodLog::processed, text); }
  SMethodLog WithoutProcessed() const { return With(&SMethodLog::noProcessed, true); }
  SMethodLog Silent() const { return With(&SMethodLog::silent, true); }
  SMethodLog WithExceptionLine() const { return With(&SMethodLog::exceptionLine, true); }

 private:
  template <typename T>
  SMethodLog With(T SMethodLog::*field, T value) const {
    SMethodLog changed = *this;
    changed.*field = value;
    return changed;
  }
};

// Reports `error` as the calling thread's error information: the class's
// CLSID, its name as the source, the message as the description and the
// code as the help context. Nothing more when the record cannot be made.
void ReportServiceError(const SServiceClass& serviceClass, const CServiceException& error);

// Results prepared by a method's body, written all at once when it returns.
class CServiceOutputs {
 public:
  CServiceOutputs() = default;
  CServiceOutputs(const CServiceOutputs&) = delete;
  CServiceOutputs& operator=(const CServiceOutputs&) = delete;
  // Frees whatever was prepared and not written.
  ~CServiceOutputs();

  // The record form of `item` or `array`, into a VARIANT whose old content
  // is cleared when it is written.
  void Record(VARIANT* destination, const CDataObject& item);
  void Record(VARIANT* destination, const CDataObjectArray& array);
  // A new BSTR of `text` (empty, never null, for an empty text); an [in,out]
  // text's old BSTR is freed when it is replaced.
  void Text(BSTR* destination, const std::string& text);
  void Count(ULONG* destination, ULONG count);

  // Writes every prepared result; cannot fail.
  void Commit() noexcept;

 private:
  struct Pending {
    VARIANT* variant = nullptr;
    BSTR* text = nullptr;
    ULONG* count = nullptr;
    VARIANT variantValue{};
    BSTR textValue = nullptr;
    ULONG countValue = 0;
  };
  Pending& Add();

  std::vector<Pending> m_pending;
};

// A method's body as RunServiceMethod takes it: a reference to the caller's
// callable, so that passing it allocates nothing (an allocation failure
// there would escape the method).
class CServiceBody {
 public:
  template <typename Body, typename = std::enable_if_t<!std::is_same_v<std::decay_t<Body>, CServiceBody>>>
  CServiceBody(Body&& body) noexcept  // NOLINT: made implicitly from a lambda
      : m_body(&body),
        m_call([](void* b, CServiceOutputs& out) { (*static_cast<std::remove_reference_t<Body>*>(b))(out); }) {}

  void operator()(CServiceOutputs& out) const { m_call(m_body, out); }

 private:
  void* m_body;
  void (*m_call)(void*, CServiceOutputs&);
};

// Runs `body` in the shape above for the object at `object`.
HRESULT RunServiceMethod(const SServiceClass& serviceClass, const void* object, const SMethodLog& log,
                         CServiceBody body) noexcept;

// An incoming BSTR as a narrow text; a null BSTR gives an empty text.
std::string ServiceText(const OLECHAR* text);

// A new item or array of type T read from the record `in` by its
// FromVariant; E_POINTER (as a COM error) for a null VARIANT.
template <typename T>
std::shared_ptr<T> ReadServiceRecord(const VARIANT* in) {
  if (!in) _com_issue_error(E_POINTER);
  auto value = std::make_shared<T>();
  value->FromVariant(*in);
  return value;
}
