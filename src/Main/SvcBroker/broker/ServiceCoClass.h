// CServiceCoClass<Derived, Interface>: the base of the service's coclasses
// that serve one custom interface from one store. It supplies IUnknown,
// ISupportErrorInfo (S_OK for Interface only) and Run, the shared method
// shape of ServiceMethod.h bound to the class's CLSID and error source
// (Derived::kClass).
//
// The three common bodies have their own helpers: a query that fills a new
// item or array, a count, and a write of a record that goes back into the
// caller's [in, out] VARIANT.
//
// The COM thread only.
#pragma once

#include <memory>

#include "broker/ServiceMethod.h"
#include "com/ComObject.h"
#include "com/ErrorInfo.h"

template <typename Derived, typename Interface>
class CServiceCoClass : public ComObject<Derived, Interface, ISupportErrorInfo> {
 public:
  HRESULT InterfaceSupportsErrorInfo(REFIID riid) override { return riid == uuidof<Interface>() ? S_OK : S_FALSE; }

 protected:
  HRESULT Run(const SMethodLog& log, CServiceBody body) {
    return RunServiceMethod(Derived::kClass, static_cast<Derived*>(this), log, body);
  }

  // `query(value)` fills a new T, which goes into `destination`.
  template <typename T, typename Query>
  HRESULT QueryRecord(const SMethodLog& log, VARIANT* destination, Query query) {
    return Run(log, [&](CServiceOutputs& out) {
      auto value = std::make_shared<T>();
      query(value);
      out.Record(destination, *value);
    });
  }

  // `query(count)` sets a count starting at 0, which goes into `destination`.
  template <typename Query>
  HRESULT QueryCount(const SMethodLog& log, ULONG* destination, Query query) {
    return Run(log, [&](CServiceOutputs& out) {
      ULONG count = 0;
      query(count);
      out.Count(destination, count);
    });
  }

  // `write(item)` gets the T read from `record`, which then goes back into
  // it, changed by the store (its new LOCAL_ID).
  template <typename T, typename Write>
  HRESULT WriteBack(const SMethodLog& log, VARIANT* record, Write write) {
    return Run(log, [&](CServiceOutputs& out) {
      auto item = ReadServiceRecord<T>(record);
      write(item);
      out.Record(record, *item);
    });
  }
};
