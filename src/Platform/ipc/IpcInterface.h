// The table that describes one COM interface to the bus. Everything that
// crosses the bus for an interface comes from its table: the stubs that
// unpack a call and invoke the object's method, the signatures the adapter
// checks, and the directions a proxy follows to send its arguments and take
// its results back. A program describes each interface once:
//
//   const SIpcMethod kLoopEventMethods[] = {
//       IpcMethod<&ILoopEvent::LoopCreated, In>("LoopCreated", "loop"),
//       IpcMethod<&ILoopEvent::LoopUpdated, In, In>("LoopUpdated", "loop nowPlaying"),
//   };
//   const SIpcInterface kLoopEventTable =
//       IpcInterface<ILoopEvent, CLoopEventProxy>("ILoopEvent", kLoopEventMethods, kIpcOneWay);
//
// and writes the proxy as one line a method (see IpcRemoteObject.h):
//
//   HRESULT LoopCreated(ULONG loop) override { return Call<&ILoopEvent::LoopCreated>(loop); }
//
// The direction list says, per argument, In, Out or InOut; the argument's C++
// type decides its kind, and the pair is checked when the table compiles
// (a ULONG is In only, a ULONG* Out only, a VARIANT* any direction...).
// The names after the method's are its arguments' names as the interface
// declares them, for people reading a description of the method (zbctl);
// the bus never sends them.
//
// Tables are constant data, built at static initialisation and never changed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "com/Unknown.h"
#include "com/Variant.h"

// The kind of one argument. Each has a fixed bus form (IpcWire.h): clients
// are built against it, so the list and the forms never change.
enum class EIpcType : uint8_t {
  ULong,    // ULONG, "u"
  Long,     // LONG or BOOL, "i"
  Short,    // SHORT, "n"
  Text,     // BSTR, "(baq)": null flag and UTF-16 code units
  Variant,  // VARIANT, "ay": its tagged form
};

enum class EIpcDir : uint8_t { In, Out, InOut };

// The most arguments one method takes across the bus.
constexpr size_t kIpcMaxArgs = 16;

struct SIpcArg {
  EIpcType type;
  EIpcDir dir;
};

// One argument's storage on the side that invokes the real method: the stub
// unpacks the inputs into it and hands the method pointers into it. It owns
// its text and its VARIANT.
struct SIpcValue {
  SIpcValue() { VariantInit(&variant); }
  SIpcValue(const SIpcValue&) = delete;
  SIpcValue& operator=(const SIpcValue&) = delete;
  ~SIpcValue() {
    SysFreeString(text);
    VariantClear(&variant);
  }

  ULONG ulongVal = 0;
  LONG longVal = 0;
  SHORT shortVal = 0;
  BSTR text = nullptr;
  VARIANT variant;
};

// A caller's argument as a proxy sends it: its kind and where it lives (the
// value of an In argument, the caller's variable for Out and InOut).
struct SIpcArgRef {
  EIpcType type;
  void* value;
};

struct SIpcMethod;
class CIpcRemoteObject;

// The arguments of one call on the invoking side, in the method's order.
class CIpcFrame {
 public:
  explicit CIpcFrame(size_t count) : m_values(count) {}
  CIpcFrame(const CIpcFrame&) = delete;
  CIpcFrame& operator=(const CIpcFrame&) = delete;

  size_t size() const { return m_values.size(); }
  SIpcValue& operator[](size_t index) { return m_values[index]; }

 private:
  std::vector<SIpcValue> m_values;
};

// Unpacks the frame into the method's arguments and calls it on `object`
// (a pointer to the table's interface). Every stub catches whatever the
// method throws: std::bad_alloc becomes E_OUTOFMEMORY, anything else
// RPC_E_SERVERFAULT, so no exception reaches the bus.
using IpcInvokeFunction = HRESULT (*)(void* object, CIpcFrame& frame);

// Method flags.
// The method may wait on the network: callers give it the long time-out.
constexpr DWORD kIpcLongCall = 0x1;

struct SIpcMethod {
  const char* name;  // the bus member: the COM method's name
  const SIpcArg* args;
  size_t argCount;
  IpcInvokeFunction invoke;
  const void* key;  // names the C++ method, so a proxy finds its row
  DWORD flags;
  const char* argNames;  // "nLoopId pvarLoop": one word an argument; null for none
};

// A tear-off that forwards one interface to a remote object; made by the
// table's proxy factory, owned and deleted by the remote object.
class CIpcProxyBase {
 public:
  virtual ~CIpcProxyBase() = default;
  // The interface pointer QueryInterface hands out.
  virtual void* GetInterface() = 0;
};

struct SIpcInterface;
using IpcProxyFactory = CIpcProxyBase* (*)(CIpcRemoteObject& outer, const SIpcInterface& table);

// Interface flags.
// Calls go one way and are never answered (event interfaces: the firing
// side ignores every result). A proxy returns S_OK once the call is sent.
constexpr DWORD kIpcOneWay = 0x1;

struct SIpcInterface {
  const IID* iid;
  const char* name;  // the bus interface is "<service name>.<name>"
  const SIpcMethod* methods;
  size_t methodCount;
  DWORD flags;
  IpcProxyFactory makeProxy;  // null: the interface is served, never called
};

// Error codes of the bus's own failures (the Win32 values, so a client that
// knows COM reads them as it would there).
constexpr HRESULT RPC_E_SERVERFAULT = MakeHResult(0x80010105u);
constexpr HRESULT RPC_E_TIMEOUT = MakeHResult(0x8001011Fu);
constexpr HRESULT RPC_E_INVALID_DATA = MakeHResult(0x8001000Fu);
constexpr HRESULT CO_E_SERVER_STOPPING = MakeHResult(0x80004018u);

namespace ipcdetail {

// Kind and access of a parameter of C++ type P sent in direction D.
template <typename P, EIpcDir D>
struct ArgKind {
  static_assert(sizeof(P) == 0, "a bus argument is ULONG, LONG, SHORT, BSTR, or a pointer to one, or VARIANT*");
};

template <typename V, EIpcType T, V SIpcValue::*Field>
struct ScalarIn {
  static constexpr EIpcType type = T;
  static V Get(SIpcValue& value) { return value.*Field; }
};
template <typename V, EIpcType T, V SIpcValue::*Field>
struct ScalarOut {
  static constexpr EIpcType type = T;
  static V* Get(SIpcValue& value) { return &(value.*Field); }
};

template <EIpcDir D>
struct ArgKind<ULONG, D> : ScalarIn<ULONG, EIpcType::ULong, &SIpcValue::ulongVal> {
  static_assert(D == EIpcDir::In, "a ULONG argument is In");
};
template <EIpcDir D>
struct ArgKind<LONG, D> : ScalarIn<LONG, EIpcType::Long, &SIpcValue::longVal> {
  static_assert(D == EIpcDir::In, "a LONG argument is In");
};
template <EIpcDir D>
struct ArgKind<SHORT, D> : ScalarIn<SHORT, EIpcType::Short, &SIpcValue::shortVal> {
  static_assert(D == EIpcDir::In, "a SHORT argument is In");
};
template <EIpcDir D>
struct ArgKind<BSTR, D> : ScalarIn<BSTR, EIpcType::Text, &SIpcValue::text> {
  static_assert(D == EIpcDir::In, "a BSTR argument is In");
};
template <EIpcDir D>
struct ArgKind<ULONG*, D> : ScalarOut<ULONG, EIpcType::ULong, &SIpcValue::ulongVal> {
  static_assert(D == EIpcDir::Out, "a ULONG* argument is Out");
};
template <EIpcDir D>
struct ArgKind<LONG*, D> : ScalarOut<LONG, EIpcType::Long, &SIpcValue::longVal> {
  static_assert(D == EIpcDir::Out, "a LONG* argument is Out");
};
template <EIpcDir D>
struct ArgKind<SHORT*, D> : ScalarOut<SHORT, EIpcType::Short, &SIpcValue::shortVal> {
  static_assert(D == EIpcDir::Out, "a SHORT* argument is Out");
};
template <EIpcDir D>
struct ArgKind<BSTR*, D> : ScalarOut<BSTR, EIpcType::Text, &SIpcValue::text> {
  static_assert(D != EIpcDir::In, "a BSTR* argument is Out or InOut");
};
template <EIpcDir D>
struct ArgKind<VARIANT*, D> : ScalarOut<VARIANT, EIpcType::Variant, &SIpcValue::variant> {};

template <typename M>
struct MethodTraits {
  static_assert(sizeof(M) == 0, "a bus method is a member of its interface returning HRESULT");
};
template <typename I, typename... P>
struct MethodTraits<HRESULT (I::*)(P...)> {
  using Interface = I;
  using Params = std::tuple<P...>;
  static constexpr size_t kArity = sizeof...(P);
};

// Only the address matters: one per C++ method.
template <auto Method>
struct MethodKey {
  static constexpr char key = 0;
};

// A caller's argument as the proxy sends it (see SIpcArgRef).
inline SIpcArgRef RefOf(ULONG& value) { return {EIpcType::ULong, &value}; }
inline SIpcArgRef RefOf(ULONG* value) { return {EIpcType::ULong, value}; }
inline SIpcArgRef RefOf(LONG& value) { return {EIpcType::Long, &value}; }
inline SIpcArgRef RefOf(LONG* value) { return {EIpcType::Long, value}; }
inline SIpcArgRef RefOf(SHORT& value) { return {EIpcType::Short, &value}; }
inline SIpcArgRef RefOf(SHORT* value) { return {EIpcType::Short, value}; }
inline SIpcArgRef RefOf(BSTR& value) { return {EIpcType::Text, &value}; }
inline SIpcArgRef RefOf(BSTR* value) { return {EIpcType::Text, value}; }
inline SIpcArgRef RefOf(VARIANT* value) { return {EIpcType::Variant, value}; }

template <typename Proxy>
constexpr IpcProxyFactory ProxyFactoryOf() {
  if constexpr (std::is_void_v<Proxy>) {
    return nullptr;
  } else {
    return
        [](CIpcRemoteObject& outer, const SIpcInterface& table) -> CIpcProxyBase* { return new Proxy(outer, table); };
  }
}

}  // namespace ipcdetail

// The stub of one method: its argument kinds and its invoke function.
template <auto Method, EIpcDir... Dirs>
class IpcStub {
  using Traits = ipcdetail::MethodTraits<decltype(Method)>;
  using Interface = typename Traits::Interface;
  template <size_t N>
  using Param = std::tuple_element_t<N, typename Traits::Params>;
  static_assert(sizeof...(Dirs) == Traits::kArity, "one direction per argument");
  static_assert(sizeof...(Dirs) <= kIpcMaxArgs, "too many arguments for the bus");

  template <size_t... N>
  static constexpr std::array<SIpcArg, sizeof...(N)> MakeArgs(std::index_sequence<N...>) {
    return {{SIpcArg{ipcdetail::ArgKind<Param<N>, Dirs>::type, Dirs}...}};
  }
  template <size_t... N>
  static HRESULT Call(Interface* object, CIpcFrame& frame, std::index_sequence<N...>) {
    return (object->*Method)(ipcdetail::ArgKind<Param<N>, Dirs>::Get(frame[N])...);
  }

 public:
  static constexpr std::array<SIpcArg, sizeof...(Dirs)> kArgs = MakeArgs(std::make_index_sequence<sizeof...(Dirs)>());

  static HRESULT Invoke(void* object, CIpcFrame& frame) {
    try {
      return Call(static_cast<Interface*>(object), frame, std::make_index_sequence<sizeof...(Dirs)>());
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    } catch (...) {
      // The method broke the COM rule that nothing escapes it; the caller
      // learns that the call failed, and the service goes on serving.
      return RPC_E_SERVERFAULT;
    }
  }
};

// The directions, short for tables.
constexpr EIpcDir In = EIpcDir::In;
constexpr EIpcDir Out = EIpcDir::Out;
constexpr EIpcDir InOut = EIpcDir::InOut;

// One row of a method table; `argNames` names its arguments in order,
// separated by spaces.
template <auto Method, EIpcDir... Dirs>
constexpr SIpcMethod IpcMethod(const char* name, const char* argNames, DWORD flags = 0) {
  using Stub = IpcStub<Method, Dirs...>;
  return SIpcMethod{
      name, Stub::kArgs.data(), Stub::kArgs.size(), &Stub::Invoke, &ipcdetail::MethodKey<Method>::key, flags, argNames};
}

// A row whose arguments go unnamed (a test's own interface).
template <auto Method, EIpcDir... Dirs>
constexpr SIpcMethod IpcMethod(const char* name, DWORD flags = 0) {
  return IpcMethod<Method, Dirs...>(name, nullptr, flags);
}

// An interface's table over its method rows; Proxy (a CIpcInterfaceProxy of
// I) is made for remote objects, and may be void for an interface that is
// only ever served.
template <typename I, typename Proxy, size_t N>
constexpr SIpcInterface IpcInterface(const char* name, const SIpcMethod (&methods)[N], DWORD flags = 0) {
  return SIpcInterface{&uuidof<I>(), name, methods, N, flags, ipcdetail::ProxyFactoryOf<Proxy>()};
}

// An interface without methods of its own (yet): it can still be created,
// asked for, and reach its object's connection points.
template <typename I, typename Proxy>
constexpr SIpcInterface IpcInterface(const char* name) {
  return SIpcInterface{&uuidof<I>(), name, nullptr, 0, 0, ipcdetail::ProxyFactoryOf<Proxy>()};
}

// The row of `key` in `table`; null when the table has none.
const SIpcMethod* FindIpcMethod(const SIpcInterface& table, const void* key);
// The row named `name`; null when none.
const SIpcMethod* FindIpcMethodByName(const SIpcInterface& table, const char* name);
// The name of argument `index` of `method` ("nLoopId"); empty when its row
// names fewer arguments.
std::string IpcArgName(const SIpcMethod& method, size_t index);

// The interfaces one side of the bus knows: the tables of the interfaces it
// serves and of those it calls. Built at start-up, then read only.
class CIpcInterfaceRegistry {
 public:
  // `table` is static data that outlives the registry.
  void Add(const SIpcInterface& table);

  const SIpcInterface* FindByIid(REFIID iid) const;
  // By the table's name ("ILoopEvent"), as a bus interface name ends.
  const SIpcInterface* FindByName(const char* name) const;
  // Every table, in the order added.
  const std::vector<const SIpcInterface*>& Tables() const { return m_tables; }

 private:
  std::vector<const SIpcInterface*> m_tables;
};
