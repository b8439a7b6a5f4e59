/*
 * Turns the results, failures and events of service calls into output, as readable text or as one
 * JSON object each. Error records and arguments are first brought into tagged JSON values; the
 * JSON form nests those values, and the readable form writes them out as "type value" words.
 * VARIANT outputs take a recursive path of their own in the readable form, where arrays that match
 * a known record form get field names. Both forms write to the shared m_out stream and flush it at
 * the end of each print, so a waiting reader gets a result without delay.
 */
#include "CtlPrinter.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iomanip>

#include "CallArguments.h"
#include "RecordForms.h"
#include "VariantJson.h"
#include "com/Guid.h"
#include "com/SafeArray.h"
#include "com/TextConversion.h"
#include "win32/Paths.h"

namespace {

struct SHResultName {
  HRESULT hr;
  const char* name;
};

// The operand of # is not macro-expanded, so S_OK gives the text "S_OK" beside its numeric value;
// a new code needs one row here and no second spelling.
#define ZB_HRESULT_NAME(code) \
  { code, #code }
const SHResultName kHResultNames[] = {
    ZB_HRESULT_NAME(S_OK),
    ZB_HRESULT_NAME(S_FALSE),
    ZB_HRESULT_NAME(E_NOTIMPL),
    ZB_HRESULT_NAME(E_NOINTERFACE),
    ZB_HRESULT_NAME(E_POINTER),
    ZB_HRESULT_NAME(E_ABORT),
    ZB_HRESULT_NAME(E_FAIL),
    ZB_HRESULT_NAME(E_UNEXPECTED),
    ZB_HRESULT_NAME(E_ACCESSDENIED),
    ZB_HRESULT_NAME(E_OUTOFMEMORY),
    ZB_HRESULT_NAME(E_INVALIDARG),
    ZB_HRESULT_NAME(DISP_E_TYPEMISMATCH),
    ZB_HRESULT_NAME(DISP_E_BADVARTYPE),
    ZB_HRESULT_NAME(DISP_E_OVERFLOW),
    ZB_HRESULT_NAME(DISP_E_BADINDEX),
    ZB_HRESULT_NAME(CLASS_E_CLASSNOTAVAILABLE),
    ZB_HRESULT_NAME(REGDB_E_CLASSNOTREG),
    ZB_HRESULT_NAME(CONNECT_E_NOCONNECTION),
    ZB_HRESULT_NAME(CONNECT_E_CANNOTCONNECT),
    ZB_HRESULT_NAME(CO_E_SERVER_EXEC_FAILURE),
    ZB_HRESULT_NAME(CO_E_SERVER_STOPPING),
    ZB_HRESULT_NAME(RPC_E_SERVER_DIED),
    ZB_HRESULT_NAME(RPC_E_DISCONNECTED),
    ZB_HRESULT_NAME(RPC_E_SERVERFAULT),
    ZB_HRESULT_NAME(RPC_E_TIMEOUT),
    ZB_HRESULT_NAME(RPC_E_INVALID_DATA),
};
#undef ZB_HRESULT_NAME

// A code with a name reads "S_FALSE (0x00000001)", one without shows its hex digits alone. The
// cast to unsigned matches %X, as failure codes are negative HRESULTs.
std::string HResultText(HRESULT hr) {
  char hex[16];
  std::snprintf(hex, sizeof(hex), "0x%08X", static_cast<unsigned>(hr));
  const std::string name = HResultName(hr);
  return name.empty() ? std::string(hex) : name + " (" + hex + ")";
}

// The argument in its tagged form; a value without one shows its problem.
JsonValuePtr ArgToJson(const SIpcArg& arg, const SIpcArgRef& ref) {
  // ref.value points at the bare scalar here, so the type comes from the method's row; a VARIANT
  // carries its own type and goes through RecordToJson below.
  if (arg.type != EIpcType::Variant) return TaggedScalarToJson(IpcTypeVarType(arg.type), ref.value);
  JsonValuePtr json;
  std::string problem;
  if (!RecordToJson(*static_cast<const VARIANT*>(ref.value), &json, &problem)) {
    // The problem takes the value's place as an "unreadable" member, so one bad argument does not
    // stop the rest of the result from being shown.
    json.reset(json_object_new_object());
    json_object_object_add(json.get(), "unreadable", json_object_new_string(problem.c_str()));
  }
  return json;
}

// The readable form of one tagged value: "ui4 7", and for an array its
// elements below it, one a line, named by their fields when the array is a
// record of a known form or an item array of such records.
void WriteValue(std::ostream& out, const VARIANT& value, const std::string& indent);

void WriteTagged(std::ostream& out, json_object* tagged) {
  // json-c hands a JSON null back as a null member pointer; then the type stands alone. No line
  // end is written here, which lets PrintEvent put several values on one line.
  json_object_object_foreach(tagged, type, member) {
    out << type;
    if (member) out << ' ' << JsonText(member);
  }
}

// The `form.fields.size()` elements from `elements` on, one a line under
// their field names.
void WriteFields(std::ostream& out, const VARIANT* elements, const SRecordForm& form, const std::string& indent) {
  size_t width = 0;
  for (const std::string& field : form.fields) width = std::max(width, field.size());
  for (size_t i = 0; i < form.fields.size(); ++i) {
    out << indent << std::left << std::setw(static_cast<int>(width)) << form.fields[i] << ' ';
    WriteValue(out, elements[i], indent + "  ");
  }
}

void WriteValue(std::ostream& out, const VARIANT& value, const std::string& indent) {
  // A null array pointer comes here too, which keeps the element reads below from dereferencing
  // it.
  if (!(value.vt & VT_ARRAY) || !value.parray) {
    JsonValuePtr json;
    std::string problem;
    if (VariantToJson(value, &json, &problem)) {
      WriteTagged(out, json.get());
    } else {
      out << "(" << problem << ")";
    }
    out << '\n';
    return;
  }
  const SAFEARRAY* array = value.parray;
  const ULONG count = array->rgsabound[0].cElements;
  const auto* data = static_cast<const uint8_t*>(array->pvData);
  // A match proves that the array holds exactly as many elements as the form has fields, so
  // WriteFields cannot read past the end.
  if (const SRecordForm* form = MatchRecordForm(value)) {
    out << form->name << " record\n";
    WriteFields(out, static_cast<const VARIANT*>(array->pvData), *form, indent + "  ");
    return;
  }
  LONG items = 0;
  if (const SRecordForm* form = MatchRecordArray(value, &items)) {
    out << items << ' ' << form->name << " record" << (items == 1 ? "" : "s") << '\n';
    const auto* elements = static_cast<const VARIANT*>(array->pvData);
    out << indent << "  count ";
    WriteValue(out, elements[0], indent + "  ");
    // Element 0 is the count and the items follow without gaps. With the 12 fields of a Comment,
    // item 0 starts at element 1 and item 1 at element 13.
    for (LONG item = 0; item < items; ++item) {
      out << indent << "  " << form->name << ' ' << item + 1 << '\n';
      WriteFields(out, elements + 1 + item * form->fields.size(), *form, indent + "    ");
    }
    return;
  }
  out << VarTypeName(value.vt) << ", " << count << " element" << (count == 1 ? "" : "s");
  // The indexes below count from 0 whatever the lower bound is, so a bound other than 0 is told
  // here.
  if (array->rgsabound[0].lLbound != 0) out << " from " << array->rgsabound[0].lLbound;
  out << '\n';
  const VARTYPE element = value.vt & VT_TYPEMASK;
  for (ULONG i = 0; i < count; ++i) {
    out << indent << "  [" << i << "] ";
    const void* at = data + static_cast<size_t>(i) * array->cbElements;
    if (element == VT_VARIANT) {
      WriteValue(out, *static_cast<const VARIANT*>(at), indent + "  ");
    } else {
      WriteTagged(out, TaggedScalarToJson(element, at).get());
      out << '\n';
    }
  }
}

JsonValuePtr ErrorRecordToJson(IErrorInfo* record) {
  const SErrorRecordFields fields = ReadErrorRecordFields(record);
  const BSTR source = fields.source.GetBSTR();
  const BSTR description = fields.description.GetBSTR();
  JsonValuePtr json(json_object_new_object());
  json_object_object_add(json.get(), "classId", json_object_new_string(GuidToString(fields.guid).c_str()));
  // json_object_object_add takes over the reference it is given, which is why the smart pointers
  // are released into it.
  json_object_object_add(json.get(), "source", ScalarToJson(VT_BSTR, &source).release());
  json_object_object_add(json.get(), "description", ScalarToJson(VT_BSTR, &description).release());
  json_object_object_add(json.get(), "helpContext", json_object_new_int64(fields.helpContext));
  return json;
}

void AddStatus(json_object* json, HRESULT hr) {
  json_object_object_add(json, "hresult", json_object_new_int(hr));
  json_object_object_add(json, "status", json_object_new_string(HResultName(hr).c_str()));
}

}  // namespace

std::string HResultName(HRESULT hr) {
  for (const SHResultName& known : kHResultNames) {
    if (known.hr == hr) return known.name;
  }
  return std::string();
}

void CCtlPrinter::PrintResult(const SIpcInterface& table, const SIpcMethod& method, HRESULT hr, IErrorInfo* record,
                              const SIpcArgRef* args) {
  // With a failure or an error record, the out arguments are left out and not read at all.
  const bool outputsTravelled = SUCCEEDED(hr) && !record;
  if (m_json) {
    JsonValuePtr json(json_object_new_object());
    json_object_object_add(json.get(), "interface", json_object_new_string(table.name));
    json_object_object_add(json.get(), "method", json_object_new_string(method.name));
    AddStatus(json.get(), hr);
    if (record) json_object_object_add(json.get(), "error", ErrorRecordToJson(record).release());
    if (outputsTravelled) {
      JsonValuePtr outputs(json_object_new_array());
      for (size_t i = 0; i < method.argCount; ++i) {
        if (method.args[i].dir != EIpcDir::In) {
          json_object_array_add(outputs.get(), ArgToJson(method.args[i], args[i]).release());
        }
      }
      json_object_object_add(json.get(), "outputs", outputs.release());
    }
    m_out << JsonText(json.get()) << std::endl;
    return;
  }
  m_out << table.name << '.' << method.name << ": " << HResultText(hr) << '\n';
  if (record) {
    JsonValuePtr fields = ErrorRecordToJson(record);
    m_out << "error record:\n";
    json_object_object_foreach(fields.get(), name, member) {
      // Twelve columns fit the longest field names, "description" and "helpContext" with 11
      // letters. Strings are written raw, without JSON quotes.
      m_out << "  " << std::left << std::setw(12) << name << ' '
            << (json_object_is_type(member, json_type_string) ? json_object_get_string(member) : JsonText(member))
            << '\n';
    }
  }
  if (outputsTravelled) {
    for (size_t i = 0; i < method.argCount; ++i) {
      if (method.args[i].dir == EIpcDir::In) continue;
      // The number is the argument's place in the whole method: for one in argument followed by
      // one out argument this prints "out 2".
      m_out << "out " << i + 1 << ": ";
      if (method.args[i].type == EIpcType::Variant) {
        WriteValue(m_out, *static_cast<const VARIANT*>(args[i].value), "");
      } else {
        WriteTagged(m_out, ArgToJson(method.args[i], args[i]).get());
        m_out << '\n';
      }
    }
  }
  m_out << std::flush;
}

std::string FailureMeaning(HRESULT hr) {
  if (hr == CO_E_SERVER_EXEC_FAILURE) {
    return "the service is not running and is not registered to start on a call: start it (scripts/run), or "
           "register it once with zbsvcbroker -RegServer, which starts it on a call in the bus's environment with "
           "the machine settings found there (see the README)";
  }
  if (hr != CO_E_SERVER_STOPPING) return std::string();
  std::string meaning = "the service was started for this call and ended at once";
  const std::string appData = GetAppDataFolder();
  if (appData.empty()) return meaning;
  const std::string logPath = appData + "/Zembla/Logs/server.log";
  std::ifstream log(logPath);
  std::string line;
  std::string lastError;
  // A log that cannot be opened fails the first getline, so lastError stays empty and the meaning
  // goes out without it.
  while (std::getline(log, line)) {
    // "MM/DD/YYYY hh:mm:ss  <tid> <LEVEL  > <message>": the level follows
    // the thread id.
    const size_t tidEnd = line.find(' ', 21);
    // The date, time and two spaces fill columns 0 to 20, so the thread id starts at 21. find
    // gives npos for a shorter line as well, and such lines are skipped.
    if (tidEnd == std::string::npos) continue;
    const std::string rest = line.substr(tidEnd + 1);
    // Each match overwrites the one before, leaving the last error in the file.
    if (rest.rfind("ERROR", 0) == 0 || rest.rfind("FATAL", 0) == 0) lastError = rest;
  }
  if (!lastError.empty()) meaning += "; its log (" + logPath + ") ends in: " + lastError;
  return meaning;
}

void CCtlPrinter::PrintFailure(const std::string& what, HRESULT hr, const std::string& given) {
  const std::string meaning = given.empty() ? FailureMeaning(hr) : given;
  if (m_json) {
    JsonValuePtr json(json_object_new_object());
    json_object_object_add(json.get(), "failed", json_object_new_string(what.c_str()));
    AddStatus(json.get(), hr);
    if (!meaning.empty()) json_object_object_add(json.get(), "meaning", json_object_new_string(meaning.c_str()));
    m_out << JsonText(json.get()) << std::endl;
    return;
  }
  m_out << what << ": " << HResultText(hr) << std::endl;
  if (!meaning.empty()) m_out << "  " << meaning << std::endl;
}

void CCtlPrinter::PrintEvent(const SIpcInterface& table, const SIpcMethod& method, const SIpcArgRef* args) {
  JsonValuePtr values(json_object_new_array());
  // Each argument is shown whatever its direction, unlike in PrintResult. The array is filled
  // before the choice of form because both forms draw on it.
  for (size_t i = 0; i < method.argCount; ++i) {
    json_object_array_add(values.get(), ArgToJson(method.args[i], args[i]).release());
  }
  if (m_json) {
    JsonValuePtr json(json_object_new_object());
    json_object_object_add(json.get(), "interface", json_object_new_string(table.name));
    json_object_object_add(json.get(), "event", json_object_new_string(method.name));
    json_object_object_add(json.get(), "args", values.release());
    m_out << JsonText(json.get()) << std::endl;
    return;
  }
  m_out << table.name << '.' << method.name << '(';
  for (size_t i = 0; i < json_object_array_length(values.get()); ++i) {
    if (i > 0) m_out << ", ";
    // json_object_array_get_idx lends the element; `values` keeps owning it. For the ULONG
    // arguments 7 and 3 the line ends in "(ui4 7, ui4 3)".
    WriteTagged(m_out, json_object_array_get_idx(values.get(), i));
  }
  m_out << ')' << std::endl;
}
