/*
 * Turns calls, replies and error records into sd-bus messages and back. The writers append
 * arguments in the method table's order, and CIpcReader takes them out in that same order, since a
 * message is read front to back. A VARIANT takes a detour: CVariantEncoder flattens it into one
 * byte array, and CVariantDecoder rebuilds it from those bytes. Both sides pick arguments by
 * direction, so caller and service must work from matching method tables. A reply is read head
 * first with ReadReplyHead, then with ReadOutputs where outputs travel. sd-bus errors become
 * HRESULTs on the way out, and the reader also keeps a description of what went wrong.
 */
#include "ipc/IpcWire.h"

#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "com/SafeArray.h"

namespace {

constexpr char kTextContents[] = "baq";
// sd-bus takes a struct's contents without parentheses but an array's element type with them, so
// the same record needs two spellings. They must change together, along with kTextContents, whose
// fields are embedded in both.
constexpr char kErrorRecordContents[] = "s(baq)(baq)u";
constexpr char kErrorRecordArray[] = "(s(baq)(baq)u)";

// A count of 0xFFFFFFFF marks a null text or a null array.
constexpr uint32_t kNullCount = 0xFFFFFFFFu;

// sd-bus reports success as zero or a positive number, so only negative results count as failures
// and the rest become S_OK.
HRESULT Check(int r) { return r < 0 ? IpcHResultFromErrno(r) : S_OK; }

// Evaluates the expression once and leaves the enclosing function on failure. The do/while wrapper
// makes the macro a single statement, so it can stand as the body of an unbraced if or for, as it
// does below.
#define IPC_RETURN_IF_FAILED(expression) \
  do {                                   \
    const HRESULT hr_ = (expression);    \
    if (FAILED(hr_)) return hr_;         \
  } while (0)

// Whether an array may hold `element`: a number, a text or a VARIANT.
bool IsArrayElementType(VARTYPE element) {
  return element == VT_VARIANT || element == VT_BSTR || VarTypeValueSize(element) != 0;
}

// Writes a VARIANT's tagged form into a byte buffer. The machine is
// little-endian, as the form is: values are copied as they lie in memory.
class CVariantEncoder {
 public:
  // Appends the type code, then the payload it calls for. The text "ab" takes 10 bytes: 2 for the
  // type code, 4 for the length and 4 for two UTF-16 units. On failure the type code is already in
  // the buffer, so the bytes are of no use then.
  HRESULT Put(const VARIANT& value) {
    PutRaw(&value.vt, sizeof(value.vt));
    if (value.vt == VT_EMPTY || value.vt == VT_NULL) return S_OK;
    if (value.vt == VT_BSTR) {
      PutText(value.bstrVal);
      return S_OK;
    }
    if (value.vt & VT_ARRAY) return PutArray(value.vt, value.parray);
    const ULONG size = VarTypeValueSize(value.vt);
    if (size == 0) return DISP_E_BADVARTYPE;
    // Every numeric member of the union starts at its first byte.
    PutRaw(&value.llVal, size);
    return S_OK;
  }
  const std::vector<uint8_t>& Bytes() const { return m_bytes; }

 private:
  void PutRaw(const void* data, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    m_bytes.insert(m_bytes.end(), bytes, bytes + size);
  }
  void Put32(uint32_t value) { PutRaw(&value, sizeof(value)); }
  void PutText(const OLECHAR* text) {
    if (!text) {
      Put32(kNullCount);
      return;
    }
    // The length comes from the BSTR's own prefix, not from a search for a terminator, so embedded
    // NULs are counted and copied.
    const UINT length = SysStringLen(text);
    Put32(length);
    PutRaw(text, static_cast<size_t>(length) * sizeof(OLECHAR));
  }
  HRESULT PutArray(VARTYPE vt, const SAFEARRAY* array) {
    const VARTYPE element = vt & VT_TYPEMASK;
    // Bits outside VT_ARRAY and the type mask, such as VT_BYREF, are refused. VT_ARRAY | VT_BSTR
    // is 0x2008, which leaves element type 8, VT_BSTR.
    if ((vt & ~(VT_ARRAY | VT_TYPEMASK)) != 0 || !IsArrayElementType(element)) return DISP_E_BADVARTYPE;
    if (!array) {
      Put32(kNullCount);
      return S_OK;
    }
    // The reader picks the element layout from the type code alone, so the array's own type must
    // agree with it. Just one bound is written, hence the single dimension.
    if (SafeArrayGetDim(array) != 1 || array->vt != element) return E_INVALIDARG;
    const ULONG count = array->rgsabound[0].cElements;
    Put32(count);
    // A negative bound keeps its bits: -1 goes out as 0xFFFFFFFF and the decoder reads it back
    // into an int32_t. It isn't confused with the null mark, which is looked for in the count
    // alone.
    Put32(static_cast<uint32_t>(array->rgsabound[0].lLbound));
    if (element == VT_VARIANT) {
      const auto* items = static_cast<const VARIANT*>(array->pvData);
      // Each VARIANT element carries its own type code, and going back through Put lets an element
      // be an array itself.
      for (ULONG i = 0; i < count; ++i) IPC_RETURN_IF_FAILED(Put(items[i]));
    } else if (element == VT_BSTR) {
      const auto* items = static_cast<const BSTR*>(array->pvData);
      // Texts go without a type code, because the array's type code already fixes what they are.
      for (ULONG i = 0; i < count; ++i) PutText(items[i]);
    } else {
      PutRaw(array->pvData, static_cast<size_t>(count) * array->cbElements);
    }
    return S_OK;
  }

  std::vector<uint8_t> m_bytes;
};

// Reads one VARIANT's tagged form, trusting nothing in it.
class CVariantDecoder {
 public:
  // Borrows the bytes, which must outlive the decoder. The element counter belongs to the caller,
  // so several VARIANTs of one message draw on a single budget.
  CVariantDecoder(const uint8_t* data, size_t size, size_t& elements)
      : m_at(data), m_left(size), m_elements(elements) {}

  // Reads into a local value and hands it over at the end, so *value is untouched on failure. It
  // overwrites without clearing, so the target must hold nothing that needs freeing. The depth is
  // the number of arrays around this value, 0 for the outermost.
  HRESULT Get(VARIANT* value, int depth) {
    VARTYPE vt = VT_EMPTY;
    if (!GetRaw(&vt, sizeof(vt))) return Malformed("a VARIANT ends before its type code");
    _variant_t read;
    if (vt == VT_BSTR) {
      IPC_RETURN_IF_FAILED(GetText(&read.bstrVal));
    } else if (vt & VT_ARRAY) {
      IPC_RETURN_IF_FAILED(GetArray(vt, &read.parray, depth));
    } else if (vt != VT_EMPTY && vt != VT_NULL) {
      const ULONG size = VarTypeValueSize(vt);
      if (size == 0) return BadType(vt);
      if (!GetRaw(&read.llVal, size)) return Malformed("a value ends early");
    }
    // The type code is set only once the payload is complete. Until then the local counts as
    // VT_EMPTY, so an early return doesn't make its destructor free a half-read value.
    read.vt = vt;
    *value = read.Detach();
    return S_OK;
  }
  bool AtEnd() const { return m_left == 0; }
  const std::string& GetProblem() const { return m_problem; }

 private:
  bool GetRaw(void* data, size_t size) {
    // Checked before anything moves, so a read that doesn't fit consumes nothing and m_left cannot
    // wrap below zero.
    if (size > m_left) return false;
    if (size) std::memcpy(data, m_at, size);
    m_at += size;
    m_left -= size;
    return true;
  }
  HRESULT Malformed(const char* problem) {
    m_problem = problem;
    return E_INVALIDARG;
  }
  HRESULT BadType(VARTYPE vt) {
    m_problem = "type code " + std::to_string(vt) + " does not cross the bus";
    return DISP_E_BADVARTYPE;
  }
  HRESULT GetText(BSTR* text) {
    uint32_t length = 0;
    if (!GetRaw(&length, sizeof(length))) return Malformed("a text ends before its length");
    if (length == kNullCount) {
      *text = nullptr;
      return S_OK;
    }
    // Dividing the remaining bytes, rather than multiplying the length, keeps the comparison free
    // of overflow. With 5 bytes left, 5 / 2 is 2, so a length of 3 is refused.
    if (length > m_left / sizeof(OLECHAR)) return Malformed("a text longer than its message");
    BSTR made = SysAllocStringLen(reinterpret_cast<const OLECHAR*>(m_at), length);
    if (!made) return E_OUTOFMEMORY;
    m_at += static_cast<size_t>(length) * sizeof(OLECHAR);
    m_left -= static_cast<size_t>(length) * sizeof(OLECHAR);
    *text = made;
    return S_OK;
  }
  HRESULT GetArray(VARTYPE vt, SAFEARRAY** array, int depth) {
    const VARTYPE element = vt & VT_TYPEMASK;
    if ((vt & ~(VT_ARRAY | VT_TYPEMASK)) != 0 || !IsArrayElementType(element)) return BadType(vt);
    uint32_t count = 0;
    if (!GetRaw(&count, sizeof(count))) return Malformed("an array ends before its count");
    // A null array ends here: it has no lower bound in the message and counts against neither the
    // depth nor the element limit.
    if (count == kNullCount) {
      *array = nullptr;
      return S_OK;
    }
    int32_t lowerBound = 0;
    if (!GetRaw(&lowerBound, sizeof(lowerBound))) return Malformed("an array ends before its lower bound");
    // Arrays at depths 0 to 7 are read and one at depth 8 is refused, which also bounds the
    // recursion between Get and GetArray.
    if (depth >= kIpcMaxArrayDepth) return Malformed("arrays nested too deep");
    // Every element takes at least this many bytes of the message, so the
    // count can be held against what is left before anything is allocated.
    const size_t least = element == VT_VARIANT ? sizeof(VARTYPE)
                         : element == VT_BSTR  ? sizeof(uint32_t)
                                               : VarTypeValueSize(element);
    // With 10 bytes left, an array of VARIANTs can hold at most 5, as each needs a 2-byte type
    // code, so a count of 6 is refused.
    if (count > m_left / least) return Malformed("an array longer than its message");
    // This check keeps m_elements at or below the limit, so the subtraction here cannot wrap.
    // Nested arrays add to the same total, which is why the count is added before the elements are
    // read.
    if (count > kIpcMaxElements - m_elements) return Malformed("an array beyond the element limit");
    m_elements += count;
    SAFEARRAY* made = SafeArrayCreateVector(element, lowerBound, count);
    if (!made) return E_OUTOFMEMORY;
    HRESULT hr = S_OK;
    if (element == VT_VARIANT) {
      auto* items = static_cast<VARIANT*>(made->pvData);
      // Stops at the first element that fails. Get fills an item only on success, so the array
      // never holds a partly read element when it is destroyed.
      for (uint32_t i = 0; i < count && SUCCEEDED(hr); ++i) hr = Get(&items[i], depth + 1);
    } else if (element == VT_BSTR) {
      auto* items = static_cast<BSTR*>(made->pvData);
      for (uint32_t i = 0; i < count && SUCCEEDED(hr); ++i) hr = GetText(&items[i]);
    } else if (!GetRaw(made->pvData, static_cast<size_t>(count) * least)) {
      hr = Malformed("an array ends early");
    }
    if (FAILED(hr)) {
      // What was read so far is freed with the array.
      SafeArrayDestroy(made);
      return hr;
    }
    *array = made;
    return S_OK;
  }

  const uint8_t* m_at;
  size_t m_left;
  size_t& m_elements;
  std::string m_problem;
};

}  // namespace

// Names.

SIpcNames::SIpcNames(const std::string& serviceName) : service(serviceName) {
  // Dots become slashes and hyphens become underscores, since an object path element allows
  // neither: "org.a-b.Svc" gives "/org/a_b/Svc". The two prefixes are built afterwards so that
  // they inherit the result.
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
  // A matching prefix proves that busInterface has at least service.size() characters, so the
  // index that follows stays within the string or on its terminator. The dot check keeps
  // "org.a.SvcOther.X" from passing as part of "org.a.Svc".
  if (!busInterface || std::strncmp(busInterface, service.c_str(), service.size()) != 0 ||
      busInterface[service.size()] != '.') {
    return nullptr;
  }
  // Points into busInterface, so it lives only as long as that string. Whether a table of that
  // name exists is left to the caller.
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
      return "ay";
  }
  return "";
}

// Joins the signatures of the In and InOut arguments. A method with an In ULong, an Out Text and
// an InOut Variant gives "uay".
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
  // sd-bus reads a 'b' through a pointer to int, so a C++ bool would be too small here.
  const int isNull = text == nullptr;
  IPC_RETURN_IF_FAILED(Check(sd_bus_message_append_basic(message, 'b', &isNull)));
  // A null text still sends an empty array, because the struct's signature demands both fields.
  // The flag alone tells it from an empty text. The size is in bytes, two for each UTF-16 unit.
  IPC_RETURN_IF_FAILED(
      Check(sd_bus_message_append_array(message, 'q', text ? text : u"", static_cast<size_t>(SysStringLen(text)) * 2)));
  return Check(sd_bus_message_close_container(message));
}

HRESULT IpcWriteVariant(sd_bus_message* message, const VARIANT& value) {
  CVariantEncoder encoder;
  // The whole value is encoded before the message is touched, so a type that cannot cross leaves
  // no partial argument behind.
  IPC_RETURN_IF_FAILED(encoder.Put(value));
  const std::vector<uint8_t>& bytes = encoder.Bytes();
  return Check(sd_bus_message_append_array(message, 'y', bytes.data(), bytes.size()));
}

HRESULT IpcWriteArg(sd_bus_message* message, const SIpcArgRef& arg) {
  switch (arg.type) {
    case EIpcType::ULong:
      // For numbers sd-bus wants the address of the value, which arg.value already is. Text and
      // Variant references point at a BSTR or VARIANT and must be dereferenced first.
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
    // args runs parallel to method.args and has a slot for Out arguments too, so the same index
    // serves both even where an argument is skipped.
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
  // D-Bus has no optional value, so an array of zero or one records plays that part. It is written
  // even without a record, as the reader expects it in each reply.
  IPC_RETURN_IF_FAILED(Check(sd_bus_message_open_container(message, SD_BUS_TYPE_ARRAY, kErrorRecordArray)));
  if (record) {
    const SErrorRecordFields fields = ReadErrorRecordFields(record);
    const std::string classId = GuidToString(fields.guid);
    IPC_RETURN_IF_FAILED(Check(sd_bus_message_open_container(message, SD_BUS_TYPE_STRUCT, kErrorRecordContents)));
    IPC_RETURN_IF_FAILED(Check(sd_bus_message_append_basic(message, 's', classId.c_str())));
    IPC_RETURN_IF_FAILED(IpcWriteText(message, fields.source.GetBSTR()));
    IPC_RETURN_IF_FAILED(IpcWriteText(message, fields.description.GetBSTR()));
    IPC_RETURN_IF_FAILED(Check(sd_bus_message_append_basic(message, 'u', &fields.helpContext)));
    IPC_RETURN_IF_FAILED(Check(sd_bus_message_close_container(message)));
  }
  return Check(sd_bus_message_close_container(message));
}

// Pairs each argument with the field of its frame slot that matches its type. refs needs room for
// argCount entries, and they point into the frame, so the frame must outlive them.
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
  // Keeps the first description, which is the one closest to the cause, when a failure passes
  // through several levels.
  if (m_problem.empty()) m_problem = std::move(problem);
  return hr;
}

HRESULT CIpcReader::Fail(int sdBusError, const char* what) {
  // Running out of memory is kept apart from a bad message; other sd-bus read errors are reported
  // as malformed input.
  if (sdBusError == -ENOMEM) return Fail(E_OUTOFMEMORY, std::string("out of memory reading ") + what);
  return Fail(E_INVALIDARG, std::string("malformed ") + what);
}

HRESULT CIpcReader::ReadBasic(char type, void* value) {
  const int r = sd_bus_message_read_basic(m_message, type, value);
  // sd-bus returns 0 when nothing is left to read. A missing argument is an error here, so 0 is
  // turned into -ENXIO.
  if (r <= 0) return Fail(r < 0 ? r : -ENXIO, "argument");
  return S_OK;
}

// The 1 asks about the whole message, not just the current container. An sd-bus error counts as
// not at the end.
bool CIpcReader::AtEnd() { return sd_bus_message_at_end(m_message, 1) > 0; }

HRESULT CIpcReader::ReadText(BSTR* text) {
  int r = sd_bus_message_enter_container(m_message, SD_BUS_TYPE_STRUCT, kTextContents);
  if (r <= 0) return Fail(r < 0 ? r : -ENXIO, "text");
  int isNull = 0;
  const void* units = nullptr;
  size_t bytes = 0;
  r = sd_bus_message_read_basic(m_message, 'b', &isNull);
  // Each step runs only if the one before it returned a positive result, so a single test
  // afterwards covers all three.
  if (r > 0) r = sd_bus_message_read_array(m_message, 'q', &units, &bytes);
  if (r > 0) r = sd_bus_message_exit_container(m_message);
  if (r <= 0) return Fail(r < 0 ? r : -ENXIO, "text");
  if (isNull) {
    if (bytes != 0) return Fail(E_INVALIDARG, "a null text carries characters");
    *text = nullptr;
    return S_OK;
  }
  // The units lie in the message's own memory, so they are copied to outlive it. Six bytes make 3
  // characters, and zero bytes make an empty BSTR rather than a null one.
  BSTR copy = SysAllocStringLen(static_cast<const OLECHAR*>(units), static_cast<UINT>(bytes / 2));
  if (!copy) return Fail(E_OUTOFMEMORY, "out of memory for a text");
  *text = copy;
  return S_OK;
}

HRESULT CIpcReader::ReadVariant(VARIANT* value) {
  const void* data = nullptr;
  size_t size = 0;
  const int r = sd_bus_message_read_array(m_message, 'y', &data, &size);
  if (r <= 0) return Fail(r < 0 ? r : -ENXIO, "VARIANT");
  CVariantDecoder decoder(static_cast<const uint8_t*>(data), size, m_elements);
  VARIANT read;
  VariantInit(&read);
  const HRESULT hr = decoder.Get(&read, 0);
  if (FAILED(hr)) return Fail(hr, "a VARIANT: " + decoder.GetProblem());
  // Leftover bytes mean the type code and the data disagree. The value is complete by now and
  // owned here, so it has to be cleared before it is refused.
  if (!decoder.AtEnd()) {
    VariantClear(&read);
    return Fail(E_INVALIDARG, "a VARIANT with bytes after its value");
  }
  *value = read;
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

// Arguments read before a failure stay filled in, so the caller still has to release them.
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

// Must run before ReadOutputs, as the head comes first in the message. Both targets are set only
// after the whole head was read, so a malformed reply leaves them alone.
HRESULT CIpcReader::ReadReplyHead(HRESULT* result, ComPtr<IErrorInfo>* record) {
  int32_t hr = S_OK;
  IPC_RETURN_IF_FAILED(ReadBasic('i', &hr));
  int r = sd_bus_message_enter_container(m_message, SD_BUS_TYPE_ARRAY, kErrorRecordArray);
  if (r <= 0) return Fail(r < 0 ? r : -ENXIO, "error record");
  ComPtr<IErrorInfo> read;
  // The 0 asks about the error record array alone, since output arguments may follow it in the
  // message.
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
  // sd-bus hands out a pointer into the message, not a copy, so the string is not freed here.
  const char* classId = nullptr;
  _bstr_t source;
  _bstr_t description;
  DWORD helpContext = 0;
  BSTR text = nullptr;
  IPC_RETURN_IF_FAILED(ReadBasic('s', &classId));
  GUID guid = GUID_NULL;
  if (!GuidFromString(classId, guid)) return Fail(E_INVALIDARG, "an error record's class id");
  IPC_RETURN_IF_FAILED(ReadText(&text));
  // Attach takes over the BSTR, which frees it on each later return. text is then reset so that
  // the next read starts with an empty target.
  source.Attach(text);
  text = nullptr;
  IPC_RETURN_IF_FAILED(ReadText(&text));
  description.Attach(text);
  IPC_RETURN_IF_FAILED(ReadBasic('u', &helpContext));
  r = sd_bus_message_exit_container(m_message);
  if (r <= 0) return Fail(r < 0 ? r : -ENXIO, "error record");

  // The error object is created only after the record has been read in full, so malformed fields
  // never reach one.
  ComPtr<ICreateErrorInfo> create;
  IPC_RETURN_IF_FAILED(CreateErrorInfo(create.ReleaseAndGetAddressOf()));
  create->SetGUID(guid);
  create->SetSource(source.GetBSTR());
  create->SetDescription(description.GetBSTR());
  create->SetHelpContext(helpContext);
  return create.As(*record);
}

// Takes the negative value as sd-bus returns it: -EPIPE becomes RPC_E_DISCONNECTED. Codes not
// listed become E_FAIL.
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
