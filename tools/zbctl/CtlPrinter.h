// How zbctl shows what it heard: a method's result (its HRESULT, the error
// record the service left, the outputs) and the events that reach its sinks,
// either readable for a person or as one JSON object a line for a program.
// Every value is shown in its tagged form (VariantJson.h), so what the JSON
// output holds can be sent back as it stands, and records of a known form
// are labelled with their field names in the readable output.
//
// One thread at a time.
#pragma once

#include <ostream>
#include <string>

#include "com/ErrorInfo.h"
#include "ipc/IpcInterface.h"

// "S_FALSE", "E_INVALIDARG"...; empty for a code without a name here.
std::string HResultName(HRESULT hr);

// What a failure to reach the service means for the person who called:
// not running and not registered, or started and ended at once (with the
// last error line of the service's log when it can be read); empty for
// other codes.
std::string FailureMeaning(HRESULT hr);

class CCtlPrinter {
 public:
  CCtlPrinter(std::ostream& out, bool json) : m_out(out), m_json(json) {}

  // The result of `method` of `table`: `args` are its arguments, whose
  // outputs are shown when they travelled (a success without error record).
  void PrintResult(const SIpcInterface& table, const SIpcMethod& method, HRESULT hr, IErrorInfo* record,
                   const SIpcArgRef* args);
  // A failure before any method ran (the service cannot be reached, the
  // class cannot be made): what was tried and its HRESULT, then what it
  // means: `meaning`, or when that is empty FailureMeaning's.
  void PrintFailure(const std::string& what, HRESULT hr, const std::string& meaning = std::string());
  // An event: `method` of the event interface `table` with its arguments.
  void PrintEvent(const SIpcInterface& table, const SIpcMethod& method, const SIpcArgRef* args);

 private:
  std::ostream& m_out;
  const bool m_json;
};
