// The bus form of what crosses between a client and a service: the names a
// service uses, its arguments, its records and its error records. Clients
// are built against these forms, so they never change.
//
//   ULONG     "u"      LONG "i"      SHORT "n"
//   BSTR      "(baq)"  whether it is null, then its UTF-16 code units, so a
//                      null text, an empty one, embedded NULs and unpaired
//                      surrogates all arrive as they left
//   VARIANT   "ay"     its tagged form, little-endian throughout:
//     the type code (2 bytes), then the value the type code fixes:
//     VT_EMPTY, VT_NULL            nothing
//     numbers, VT_BOOL, VT_ERROR,  their 1, 2, 4 or 8 bytes as they stand:
//     VT_DATE                      -1 and 1 stay apart, a float keeps its bits
//     VT_BSTR                      a text: its length in characters (4 bytes;
//                                  0xFFFFFFFF for a null text), then its
//                                  UTF-16 code units
//     VT_ARRAY | element type      its element count (4 bytes; 0xFFFFFFFF for
//                                  a null array), its lower bound (4 bytes),
//                                  then the elements: numbers as their bytes,
//                                  texts and VARIANTs (VT_VARIANT) each in
//                                  their form above
//   Interfaces and references do not cross (DISP_E_BADVARTYPE). One byte
//   array a VARIANT, so a record of thousands of elements is one copy on
//   the bus rather than thousands of bus containers.
//
// A reply is "i" (the HRESULT), then "a(s(baq)(baq)u)" (the error record the
// method left, if any: class id in the registry form, source, description,
// help context), then the Out and InOut arguments in order when the call
// succeeded without an error record. On S_FALSE with an error record (the
// service's failure) the outputs do not travel, so the caller's stay as
// they were.
//
// Reading never trusts the message: every type code is checked, every count
// against the bytes that remain before anything is allocated, arrays are
// nested at most kIpcMaxArrayDepth deep and one message makes at most
// kIpcMaxElements array elements, so a hostile message cannot make the
// reader allocate without bound.
//
// Free functions and a reader object over one message; one thread at a time.
#pragma once

#include <string>

#include "com/ComPtr.h"
#include "com/ErrorInfo.h"
#include "ipc/IpcInterface.h"

struct sd_bus_message;

// The names one service uses, all derived from its well-known bus name.
struct SIpcNames {
  // `service` is a well-known bus name whose elements are also valid
  // object-path elements ("org.zembla.SvcBroker").
  explicit SIpcNames(const std::string& service);

  std::string service;
  std::string rootPath;               // "/org/zembla/SvcBroker": the class factory
  std::string objectPathPrefix;       // rootPath + "/object": created objects
  std::string sinkPathPrefix;         // rootPath + "/sink": a client's event sinks
  std::string classFactoryInterface;  // service + ".ClassFactory"
  std::string objectInterface;        // service + ".Object": QueryInterface, Advise...
  std::string stoppingError;          // service + ".Error.ServerStopping"

  // service + "." + table name.
  std::string InterfaceName(const SIpcInterface& table) const;
  // The table name when `busInterface` is one of this service's interface
  // names; null otherwise.
  const char* TableName(const char* busInterface) const;
};

constexpr int kIpcMaxArrayDepth = 8;
constexpr size_t kIpcMaxElements = size_t{1} << 21;

// The bus signature of one argument kind, and of a method's inputs.
const char* IpcTypeSignature(EIpcType type);
std::string IpcInputSignature(const SIpcMethod& method);

// Writers. E_OUTOFMEMORY (or the failing sd-bus call's error as an HRESULT)
// when the message cannot grow; DISP_E_BADVARTYPE for a VARIANT that has no
// bus form.
HRESULT IpcWriteText(sd_bus_message* message, const OLECHAR* text);
HRESULT IpcWriteVariant(sd_bus_message* message, const VARIANT& value);
HRESULT IpcWriteArg(sd_bus_message* message, const SIpcArgRef& arg);
// The arguments of `method` that travel in the call (In, InOut) or in the
// reply (Out, InOut).
HRESULT IpcWriteInputs(sd_bus_message* message, const SIpcMethod& method, const SIpcArgRef* args);
HRESULT IpcWriteOutputs(sd_bus_message* message, const SIpcMethod& method, const SIpcArgRef* args);
// "a(s(baq)(baq)u)" holding `record` when it is set, empty otherwise.
HRESULT IpcWriteErrorRecords(sd_bus_message* message, IErrorInfo* record);

// The frame's arguments as references to its storage.
void IpcFrameRefs(const SIpcMethod& method, CIpcFrame& frame, SIpcArgRef* refs);

class CIpcReader {
 public:
  explicit CIpcReader(sd_bus_message* message) : m_message(message) {}
  CIpcReader(const CIpcReader&) = delete;
  CIpcReader& operator=(const CIpcReader&) = delete;

  // Each read fills its target only on success. A failure is E_INVALIDARG
  // for a malformed message, DISP_E_BADVARTYPE for an unknown type code,
  // E_OUTOFMEMORY; GetProblem says what was wrong.
  HRESULT ReadText(BSTR* text);
  // `value` must hold nothing (VT_EMPTY).
  HRESULT ReadVariant(VARIANT* value);
  // Into an empty target of `arg`'s kind.
  HRESULT ReadArg(const SIpcArgRef& arg);
  HRESULT ReadInputs(const SIpcMethod& method, const SIpcArgRef* args);
  HRESULT ReadOutputs(const SIpcMethod& method, const SIpcArgRef* args);
  // The reply's head: the HRESULT and the error record (null when none).
  HRESULT ReadReplyHead(HRESULT* result, ComPtr<IErrorInfo>* record);
  // Basic values ('u', 's', 'o', ...) through sd-bus.
  HRESULT ReadBasic(char type, void* value);
  // Whether every argument was read.
  bool AtEnd();

  const std::string& GetProblem() const { return m_problem; }

 private:
  HRESULT Fail(HRESULT hr, std::string problem);
  HRESULT Fail(int sdBusError, const char* what);
  HRESULT ReadErrorRecord(ComPtr<IErrorInfo>* record);

  sd_bus_message* m_message;
  // Array elements made from this message so far.
  size_t m_elements = 0;
  std::string m_problem;
};

// The HRESULT of an sd-bus failure (a negative errno).
HRESULT IpcHResultFromErrno(int negativeErrno);
