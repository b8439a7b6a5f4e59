#include "ipc/IpcWire.h"

#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "com/SafeArray.h"

namespace {

constexpr char kTextContents[] = "baq";
constexpr char kVariantContents[] = "qv";
constexpr char kErrorRecordContents[] = "s(baq)(baq)u";
constexpr char kErrorRecordArray[] = "(s(baq)(baq)u)";

// A value's signature is at most "(ia(baq))" long.
using Signature = char[16];

// The bus letter of a numeric type's value; 0 for any other type.
char PlainLetter(VARTYPE vt) {
  switch (vt) {
    case VT_I1:
    case VT_UI1:
      return 'y';
    case VT_I2:
    case VT_BOOL:
      return 'n';
    case VT_UI2:
      return 'q';
    case VT_I4:
    case VT_INT:
    case VT_ERROR:
      return 'i';
    case VT_UI4:
    case VT_UINT:
    case VT_R4:
      return 'u';
    case VT_I8:
      return 'x';
    case VT_UI8:
      return 't';
    case VT_R8:
    case VT_DATE:
      return 'd';
    default:
      return 0;
  }
}

// The form of one array element; empty for a type no array carries.
const char* ElementSignature(VARTYPE element, char (&letter)[2]) {
  if (element == VT_VARIANT) return "(qv)";
  if (element == VT_BSTR) return "(baq)";
  letter[0] = PlainLetter(element);
  letter[1] = 0;
  return letter;
}

// The signature of the value that type code `vt` carries; false when `vt`
// has no bus form.
bool ValueSignature(VARTYPE vt, Signature& out) {
  if (vt == VT_EMPTY || vt == VT_NULL) {
    std::strcpy(out, "y");
    return true;
  }
  if (vt == VT_BSTR) {
    std::strcpy(out, "(baq)");
    return true;
  }
  if (vt & VT_ARRAY) {
    if ((vt & ~(VT_ARRAY | VT_TYPEMASK)) != 0) return false;
    char letter[2];
    const char* element = ElementSignature(vt & VT_TYPEMASK, letter);
    if (!*element) return false;
    std::strcpy(out, "(ia");
    std::strcat(out, element);
    std::strcat(out, ")");
    return true;
  }
  const char letter = PlainLetter(vt);
  if (!letter) return false;
  out[0] = letter;
  out[1] = 0;
  return true;
}

HRESULT Check(int r) { return r < 0 ? IpcHResultFromErrno(r) : S_OK; }

#define IPC_RETURN_IF_FAILED(expression) \
  do {                                   \
    const HRESULT hr_ = (expression);    \
    if (FAILED(hr_)) return hr_;         \
  } while (0)

HRESULT WriteArray(sd_bus_message* message, VARTYPE vt, const SAFEARRAY* array) {
  const VARTYPE element = vt & VT_TYPEMASK;
  if (SafeArrayGetDim(array) != 1 || array->vt != element) return E_INVALIDARG;
  char letter[2];
  const std::string contents = std::string("ia") + ElementSignature(element, letter);
  const ULONG count = array->rgsabound[0].cElements;
  IPC_RETURN_IF_FAILED(Check(sd_bus_message_open_container(message, SD_BUS_TYPE_STRUCT, contents.c_str())));
  const int32_t lowerBound = array->rgsabound[0].lLbound;
  IPC_RETURN_IF_FAILED(Check(sd_bus_message_append_basic(message, 'i', &lowerBound)));
  if (element == VT_VARIANT) {
    IPC_RETURN_IF_FAILED(Check(sd_bus_message_open_container(message, SD_BUS_TYPE_ARRAY, "(qv)")));
    const auto* items = static_cast<const VARIANT*>(array->pvData);
    for (ULONG i = 0; i < count; ++i) IPC_RETURN_IF_FAILED(IpcWriteVariant(message, items[i]));
    IPC_RETURN_IF_FAILED(Check(sd_bus_message_close_container(message)));
  } else if (element == VT_BSTR) {
    IPC_RETURN_IF_FAILED(Check(sd_bus_message_open_container(message, SD_BUS_TYPE_ARRAY, "(baq)")));
    const auto* items = static_cast<const BSTR*>(array->pvData);
    for (ULONG i = 0; i < count; ++i) IPC_RETURN_IF_FAILED(IpcWriteText(message, items[i]));
    IPC_RETURN_IF_FAILED(Check(sd_bus_message_close_container(message)));
  } else {
    const size_t bytes = static_cast<size_t>(count) * array->cbElements;
    IPC_RETURN_IF_FAILED(Check(sd_bus_message_append_array(message, letter[0], array->pvData, bytes)));
  }
  return Check(sd_bus_message_close_container(message));
}

// VARIANTs read so far, freed unless handed over.
class CVariantList {
 public:
  CVariantList() = default;
  CVariantList(const CVariantList&) = delete;
  CVariantList& operator=(const CVariantList&) = delete;
  ~CVariantList() {
    for (VARIANT& item : m_items) VariantClear(&item);
  }
  VARIANT* Add() {
    m_items.emplace_back();
    VariantInit(&m_items.back());
    return &m_items.back();
  }
  size_t size() const { return m_items.size(); }
  // Moves every item into `target` (room for size() VARIANTs) bit for bit.
  void MoveTo(VARIANT* target) {
    if (!m_items.empty()) std::memcpy(static_cast<void*>(target), m_items.data(), m_items.size() * sizeof(VARIANT));
    m_items.clear();
  }

 private:
  std::vector<VARIANT> m_items;
};

}  // namespace

// Names.

SIpcNames::SIpcNames(const std::string& serviceName) : service(serviceName) {
  rootPath = "/" + service;
  for (char& c : rootPath) {
    if (c == '.') c = '/';
    if (c == '-') c = '_';
  }
  objectPathPrefix = rootPath + "/object";
  sinkPathPrefix = rootPath + "/sink";
  classFactoryInterface = service + ".ClassFactory";
  objectInterface = service + ".Object";
  stoppingError = service + ".Error.ServerStopping";
}

std::string SIpcNames::InterfaceName(const SIpcInterface& table) const { return service + "." + table.name; }

const char* SIpcNames::TableName(const char* busInterface) const {
  if (!busInterface || std::strncmp(busInterface, service.c_str(), service.size()) != 0 ||
      busInterface[service.size()] != '.') {
    return nullptr;
  }
  return busInterface + service.size() + 1;
}

// Signatures.

const char* IpcTypeSignature(EIpcType type) {
  switch (type) {
    case EIpcType::ULong:
      return "u";
    case EIpcType::Long:
      return "i";
    case EIpcType::Short:
      return "n";
    case EIpcType::Text:
      return "(baq)";
    case EIpcType::Variant:
      return "(qv)";
  }
  return "";
}

std::string IpcInputSignature(const SIpcMethod& method) {
  std::string signature;
  for (size_t i = 0; i < method.argCount; ++i) {
    if (method.args[i].dir != EIpcDir::Out) signature += IpcTypeSignature(method.args[i].type);
  }
  return signature;
}

// Writers.

HRESULT IpcWriteText(sd_bus_message* message, const OLECHAR* text) {
  IPC_RETURN_IF_FAILED(Check(sd_bus_message_open_container(message, SD_BUS_TYPE_STRUCT, kTextContents)));
  const int isNull = text == nullptr;
  IPC_RETURN_IF_FAILED(Check(sd_bus_message_append_basic(message, 'b', &isNull)));
  IPC_RETURN_IF_FAILED(Check(sd_bus_message_append_array(message, 'q', text ? text : u"",
                                                         static_cast<size_t>(SysStringLen(text)) * 2)));
  return Check(sd_bus_message_close_container(message));
}

HRESULT IpcWriteVariant(sd_bus_message* message, const VARIANT& value) {
  Signature contents;
  if (!ValueSignature(value.vt, contents)) return DISP_E_BADVARTYPE;
  const bool nullArray = (value.vt & VT_ARRAY) && !value.parray;
  if (nullArray) std::strcpy(contents, "y");
  IPC_RETURN_IF_FAILED(Check(sd_bus_message_open_container(message, SD_BUS_TYPE_STRUCT, kVariantContents)));
  IPC_RETURN_IF_FAILED(Check(sd_bus_message_append_basic(message, 'q', &value.vt)));
  IPC_RETURN_IF_FAILED(Check(sd_bus_message_open_container(message, SD_BUS_TYPE_VARIANT, contents)));
  if (value.vt == VT_EMPTY || value.vt == VT_NULL || nullArray) {
    const uint8_t nothing = 0;
    IPC_RETURN_IF_FAILED(Check(sd_bus_message_append_basic(message, 'y', &nothing)));
  } else if (value.vt == VT_BSTR) {
    IPC_RETURN_IF_FAILED(IpcWriteText(message, value.bstrVal));
  } else if (value.vt & VT_ARRAY) {
    IPC_RETURN_IF_FAILED(WriteArray(message, value.vt, value.parray));
  } else {
    // Every numeric member of the union starts at its first byte, and the
    // letter says how many bytes the bus takes from there.
    IPC_RETURN_IF_FAILED(Check(sd_bus_message_append_basic(message, contents[0], &value.llVal)));
  }
  IPC_RETURN_IF_FAILED(Check(sd_bus_message_close_container(message)));
  return Check(sd_bus_message_close_container(message));
}

HRESULT IpcWriteArg(sd_bus_message* message, const SIpcArgRef& arg) {
  switch (arg.type) {
    case EIpcType::ULong:
      return Check(sd_bus_message_append_basic(message, 'u', arg.value));
    case EIpcType::Long:
      return Check(sd_bus_message_append_basic(message, 'i', arg.value));
    case EIpcType::Short:
      return Check(sd_bus_message_append_basic(message, 'n', arg.value));
    case EIpcType::Text:
      return IpcWriteText(message, *static_cast<BSTR*>(arg.value));
    case EIpcType::Variant:
      return IpcWriteVariant(message, *static_cast<VARIANT*>(arg.value));
  }
  return E_INVALIDARG;
}

HRESULT IpcWriteInputs(sd_bus_message* message, const SIpcMethod& method, const SIpcArgRef* args) {
  for (size_t i = 0; i < method.argCount; ++i) {
    if (method.args[i].dir != EIpcDir::Out) IPC_RETURN_IF_FAILED(IpcWriteArg(message, args[i]));
  }
  return S_OK;
}

HRESULT IpcWriteOutputs(sd_bus_message* message, const SIpcMethod& method, const SIpcArgRef* args) {
  for (size_t i = 0; i < method.argCount; ++i) {
    if (method.args[i].dir != EIpcDir::In) IPC_RETURN_IF_FAILED(IpcWriteArg(message, args[i]));
  }
  return S_OK;
}

HRESULT IpcWriteErrorRecords(sd_bus_message* message, IErrorInfo* record) {
  IPC_RETURN_IF_FAILED(Check(sd_bus_message_open_container(message, SD_BUS_TYPE_ARRAY, kErrorRecordArray)));
  if (record) {
    GUID guid = GUID_NULL;
    _bstr_t source;
    _bstr_t description;
    DWORD helpContext = 0;
    BSTR text = nullptr;
    record->GetGUID(&guid);
    if (SUCCEEDED(record->GetSource(&text))) source.Attach(text);
    text = nullptr;
    if (SUCCEEDED(record->GetDescription(&text))) description.Attach(text);
    record->GetHelpContext(&helpContext);
    const std::string classId = GuidToString(guid);
    IPC_RETURN_IF_FAILED(Check(sd_bus_message_open_container(message, SD_BUS_TYPE_STRUCT, kErrorRecordContents)));
    IPC_RETURN_IF_FAILED(Check(sd_bus_message_append_basic(message, 's', classId.c_str())));
    IPC_RETURN_IF_FAILED(IpcWriteText(message, source.GetBSTR()));
    IPC_RETURN_IF_FAILED(IpcWriteText(message, description.GetBSTR()));
    IPC_RETURN_IF_FAILED(Check(sd_bus_message_append_basic(message, 'u', &helpContext)));
    IPC_RETURN_IF_FAILED(Check(sd_bus_message_close_container(message)));
  }
  return Check(sd_bus_message_close_container(message));
}

void IpcFrameRefs(const SIpcMethod& method, CIpcFrame& frame, SIpcArgRef* refs) {
  for (size_t i = 0; i < method.argCount; ++i) {
    SIpcValue& value = frame[i];
    void* field = nullptr;
    switch (method.args[i].type) {
      case EIpcType::ULong:
        field = &value.ulongVal;
        break;
      case EIpcType::Long:
        field = &value.longVal;
        break;
      case EIpcType::Short:
        field = &value.shortVal;
        break;
      case EIpcType::Text:
        field = &value.text;
        break;
      case EIpcType::Variant:
        field = &value.variant;
        break;
    }
    refs[i] = SIpcArgRef{method.args[i].type, field};
  }
}

// The reader.

HRESULT CIpcReader::Fail(HRESULT hr, std::string problem) {
  if (m_problem.empty()) m_problem = std::move(problem);
  return hr;
}

HRESULT CIpcReader::Fail(int sdBusError, const char* what) {
  if (sdBusError == -ENOMEM) return Fail(E_OUTOFMEMORY, std::string("out of memory reading ") + what);
  return Fail(E_INVALIDARG, std::string("malformed ") + what);
}

bool CIpcReader::TakeElement() {
  if (m_elements >= kIpcMaxElements) return false;
  ++m_elements;
  return true;
}

HRESULT CIpcReader::ReadBasic(char type, void* value) {
  const int r = sd_bus_message_read_basic(m_message, type, value);
  if (r <= 0) return Fail(r < 0 ? r : -ENXIO, "argument");
  return S_OK;
}

bool CIpcReader::AtEnd() { return sd_bus_message_at_end(m_message, 1) > 0; }

HRESULT CIpcReader::ReadText(BSTR* text) {
  int r = sd_bus_message_enter_container(m_message, SD_BUS_TYPE_STRUCT, kTextContents);
  if (r <= 0) return Fail(r < 0 ? r : -ENXIO, "text");
  int isNull = 0;
  const void* units = nullptr;
  size_t bytes = 0;
  r = sd_bus_message_read_basic(m_message, 'b', &isNull);
  if (r > 0) r = sd_bus_message_read_array(m_message, 'q', &units, &bytes);
  if (r > 0) r = sd_bus_message_exit_container(m_message);
  if (r <= 0) return Fail(r < 0 ? r : -ENXIO, "text");
  if (isNull) {
    if (bytes != 0) return Fail(E_INVALIDARG, "a null text carries characters");
    *text = nullptr;
    return S_OK;
  }
  BSTR copy = SysAllocStringLen(static_cast<const OLECHAR*>(units), static_cast<UINT>(bytes / 2));
  if (!copy) return Fail(E_OUTOFMEMORY, "out of memory for a text");
  *text = copy;
  return S_OK;
}

HRESULT CIpcReader::ReadVariant(VARIANT* value) {
  int r = sd_bus_message_enter_container(m_message, SD_BUS_TYPE_STRUCT, kVariantContents);
  if (r <= 0) return Fail(r < 0 ? r : -ENXIO, "VARIANT");
  VARTYPE vt = VT_EMPTY;
  char type = 0;
  const char* contents = nullptr;
  r = sd_bus_message_read_basic(m_message, 'q', &vt);
  if (r > 0) r = sd_bus_message_peek_type(m_message, &type, &contents);
  if (r <= 0 || type != SD_BUS_TYPE_VARIANT || !contents) return Fail(r < 0 ? r : -ENXIO, "VARIANT");

  Signature expected;
  if (!ValueSignature(vt, expected)) {
    return Fail(DISP_E_BADVARTYPE, "type code " + std::to_string(vt) + " does not cross the bus");
  }
  const bool nullArray = (vt & VT_ARRAY) && std::strcmp(contents, "y") == 0;
  if (!nullArray && std::strcmp(contents, expected) != 0) {
    return Fail(E_INVALIDARG, "type code " + std::to_string(vt) + " with a value of signature \"" + contents + "\"");
  }
  r = sd_bus_message_enter_container(m_message, SD_BUS_TYPE_VARIANT, contents);
  if (r <= 0) return Fail(r < 0 ? r : -ENXIO, "VARIANT");

  _variant_t read;
  HRESULT hr = S_OK;
  if (vt == VT_EMPTY || vt == VT_NULL || nullArray) {
    uint8_t nothing = 0;
    hr = ReadBasic('y', &nothing);
  } else if (vt == VT_BSTR) {
    hr = ReadText(&read.bstrVal);
  } else if (vt & VT_ARRAY) {
    hr = ReadArray(vt, expected, &read);
  } else {
    hr = ReadBasic(expected[0], &read.llVal);
  }
  if (FAILED(hr)) return hr;
  read.vt = vt;
  r = sd_bus_message_exit_container(m_message);
  if (r > 0) r = sd_bus_message_exit_container(m_message);
  if (r <= 0) return Fail(r < 0 ? r : -ENXIO, "VARIANT");
  *value = read.Detach();
  return S_OK;
}

HRESULT CIpcReader::ReadArray(VARTYPE vt, const char* contents, VARIANT* value) {
  if (m_depth >= kIpcMaxArrayDepth) return Fail(E_INVALIDARG, "arrays nested too deep");
  // "(ia...)" without its parentheses.
  const std::string inner(contents + 1, std::strlen(contents) - 2);
  int r = sd_bus_message_enter_container(m_message, SD_BUS_TYPE_STRUCT, inner.c_str());
  if (r <= 0) return Fail(r < 0 ? r : -ENXIO, "array");
  int32_t lowerBound = 0;
  IPC_RETURN_IF_FAILED(ReadBasic('i', &lowerBound));
  const VARTYPE element = vt & VT_TYPEMASK;
  SAFEARRAY* array = nullptr;
  ++m_depth;
  HRESULT hr = element == VT_VARIANT ? ReadVariantArray(lowerBound, &array)
               : element == VT_BSTR  ? ReadTextArray(lowerBound, &array)
                                     : ReadPlainArray(element, lowerBound, &array);
  --m_depth;
  if (FAILED(hr)) return hr;
  r = sd_bus_message_exit_container(m_message);
  if (r <= 0) {
    SafeArrayDestroy(array);
    return Fail(r < 0 ? r : -ENXIO, "array");
  }
  value->parray = array;
  return S_OK;
}

HRESULT CIpcReader::ReadPlainArray(VARTYPE element, LONG lowerBound, SAFEARRAY** array) {
  const void* data = nullptr;
  size_t bytes = 0;
  const int r = sd_bus_message_read_array(m_message, PlainLetter(element), &data, &bytes);
  if (r <= 0) return Fail(r < 0 ? r : -ENXIO, "array");
  const size_t count = bytes / VarTypeValueSize(element);
  if (count > kIpcMaxElements - m_elements) return Fail(E_INVALIDARG, "an array beyond the element limit");
  m_elements += count;
  SAFEARRAY* made = SafeArrayCreateVector(element, lowerBound, static_cast<ULONG>(count));
  if (!made) return Fail(E_OUTOFMEMORY, "out of memory for an array");
  if (bytes) std::memcpy(made->pvData, data, bytes);
  *array = made;
  return S_OK;
}

HRESULT CIpcReader::ReadTextArray(LONG lowerBound, SAFEARRAY** array) {
  int r = sd_bus_message_enter_container(m_message, SD_BUS_TYPE_ARRAY, "(baq)");
  if (r <= 0) return Fail(r < 0 ? r : -ENXIO, "array");
  std::vector<_bstr_t> texts;
  while ((r = sd_bus_message_at_end(m_message, 0)) == 0) {
    if (!TakeElement()) return Fail(E_INVALIDARG, "an array beyond the element limit");
    BSTR text = nullptr;
    IPC_RETURN_IF_FAILED(ReadText(&text));
    texts.emplace_back();
    texts.back().Attach(text);
  }
  if (r < 0 || sd_bus_message_exit_container(m_message) <= 0) return Fail(r < 0 ? r : -ENXIO, "array");
  SAFEARRAY* made = SafeArrayCreateVector(VT_BSTR, lowerBound, static_cast<ULONG>(texts.size()));
  if (!made) return Fail(E_OUTOFMEMORY, "out of memory for an array");
  auto* items = static_cast<BSTR*>(made->pvData);
  for (size_t i = 0; i < texts.size(); ++i) items[i] = texts[i].Detach();
  *array = made;
  return S_OK;
}

HRESULT CIpcReader::ReadVariantArray(LONG lowerBound, SAFEARRAY** array) {
  int r = sd_bus_message_enter_container(m_message, SD_BUS_TYPE_ARRAY, "(qv)");
  if (r <= 0) return Fail(r < 0 ? r : -ENXIO, "array");
  CVariantList items;
  while ((r = sd_bus_message_at_end(m_message, 0)) == 0) {
    if (!TakeElement()) return Fail(E_INVALIDARG, "an array beyond the element limit");
    IPC_RETURN_IF_FAILED(ReadVariant(items.Add()));
  }
  if (r < 0 || sd_bus_message_exit_container(m_message) <= 0) return Fail(r < 0 ? r : -ENXIO, "array");
  SAFEARRAY* made = SafeArrayCreateVector(VT_VARIANT, lowerBound, static_cast<ULONG>(items.size()));
  if (!made) return Fail(E_OUTOFMEMORY, "out of memory for an array");
  // The new elements are empty VARIANTs that own nothing: overwriting them
  // loses nothing.
  items.MoveTo(static_cast<VARIANT*>(made->pvData));
  *array = made;
  return S_OK;
}

HRESULT CIpcReader::ReadArg(const SIpcArgRef& arg) {
  switch (arg.type) {
    case EIpcType::ULong:
      return ReadBasic('u', arg.value);
    case EIpcType::Long:
      return ReadBasic('i', arg.value);
    case EIpcType::Short:
      return ReadBasic('n', arg.value);
    case EIpcType::Text:
      return ReadText(static_cast<BSTR*>(arg.value));
    case EIpcType::Variant:
      return ReadVariant(static_cast<VARIANT*>(arg.value));
  }
  return Fail(E_INVALIDARG, "an argument of no known kind");
}

HRESULT CIpcReader::ReadInputs(const SIpcMethod& method, const SIpcArgRef* args) {
  for (size_t i = 0; i < method.argCount; ++i) {
    if (method.args[i].dir != EIpcDir::Out) IPC_RETURN_IF_FAILED(ReadArg(args[i]));
  }
  return AtEnd() ? S_OK : Fail(E_INVALIDARG, "more arguments than the method takes");
}

HRESULT CIpcReader::ReadOutputs(const SIpcMethod& method, const SIpcArgRef* args) {
  for (size_t i = 0; i < method.argCount; ++i) {
    if (method.args[i].dir != EIpcDir::In) IPC_RETURN_IF_FAILED(ReadArg(args[i]));
  }
  return AtEnd() ? S_OK : Fail(E_INVALIDARG, "more results than the method gives");
}

HRESULT CIpcReader::ReadReplyHead(HRESULT* result, ComPtr<IErrorInfo>* record) {
  int32_t hr = S_OK;
  IPC_RETURN_IF_FAILED(ReadBasic('i', &hr));
  int r = sd_bus_message_enter_container(m_message, SD_BUS_TYPE_ARRAY, kErrorRecordArray);
  if (r <= 0) return Fail(r < 0 ? r : -ENXIO, "error record");
  ComPtr<IErrorInfo> read;
  while ((r = sd_bus_message_at_end(m_message, 0)) == 0) {
    if (read) return Fail(E_INVALIDARG, "more than one error record");
    IPC_RETURN_IF_FAILED(ReadErrorRecord(&read));
  }
  if (r < 0 || sd_bus_message_exit_container(m_message) <= 0) return Fail(r < 0 ? r : -ENXIO, "error record");
  *result = hr;
  *record = std::move(read);
  return S_OK;
}

HRESULT CIpcReader::ReadErrorRecord(ComPtr<IErrorInfo>* record) {
  int r = sd_bus_message_enter_container(m_message, SD_BUS_TYPE_STRUCT, kErrorRecordContents);
  if (r <= 0) return Fail(r < 0 ? r : -ENXIO, "error record");
  const char* classId = nullptr;
  _bstr_t source;
  _bstr_t description;
  DWORD helpContext = 0;
  BSTR text = nullptr;
  IPC_RETURN_IF_FAILED(ReadBasic('s', &classId));
  GUID guid = GUID_NULL;
  if (!GuidFromString(classId, guid)) return Fail(E_INVALIDARG, "an error record's class id");
  IPC_RETURN_IF_FAILED(ReadText(&text));
  source.Attach(text);
  text = nullptr;
  IPC_RETURN_IF_FAILED(ReadText(&text));
  description.Attach(text);
  IPC_RETURN_IF_FAILED(ReadBasic('u', &helpContext));
  r = sd_bus_message_exit_container(m_message);
  if (r <= 0) return Fail(r < 0 ? r : -ENXIO, "error record");

  ComPtr<ICreateErrorInfo> create;
  IPC_RETURN_IF_FAILED(CreateErrorInfo(create.ReleaseAndGetAddressOf()));
  create->SetGUID(guid);
  create->SetSource(source.GetBSTR());
  create->SetDescription(description.GetBSTR());
  create->SetHelpContext(helpContext);
  return create.As(*record);
}

HRESULT IpcHResultFromErrno(int negativeErrno) {
  switch (-negativeErrno) {
    case 0:
      return S_OK;
    case ENOMEM:
    case ENOBUFS:
      return E_OUTOFMEMORY;
    case ETIMEDOUT:
      return RPC_E_TIMEOUT;
    case ECONNRESET:
    case ENOTCONN:
    case EPIPE:
    case ESHUTDOWN:
      return RPC_E_DISCONNECTED;
    case EINVAL:
    case EBADMSG:
    case ENXIO:
      return E_INVALIDARG;
    default:
      return E_FAIL;
  }
}
