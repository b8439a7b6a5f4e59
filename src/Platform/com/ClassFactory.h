// Class objects: IClassFactory and the two factories a server registers,
// an ordinary one (a new object for every request) and a singleton one (one
// object made at the first request and handed to every later request).
// Class objects are created and used on the server's COM thread; the lock
// count of LockServer may be read from any thread.
#pragma once

#include <functional>
#include <mutex>

#include "com/ComObject.h"

struct IClassFactory : IUnknown {
  static constexpr IID iid = {0x00000001, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

  // `outer` must be null: aggregation is not supported (CLASS_E_NOAGGREGATION).
  virtual HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** object) = 0;
  // TRUE takes one lock on the server, FALSE gives one back.
  virtual HRESULT LockServer(BOOL lock) = 0;
};

// The server's lock count: LockServer calls and ServerLock/ServerUnlock.
// The server module decides what a count of zero means (it may ignore it).
long GetServerLockCount();
void ServerLock();
void ServerUnlock();

// Makes a new object and asks it for `riid`. Exceptions are turned into
// HRESULTs (std::bad_alloc gives E_OUTOFMEMORY, anything else E_FAIL).
using ComCreator = std::function<HRESULT(REFIID riid, void** object)>;

class CClassFactory : public ComObject<CClassFactory, IClassFactory> {
 public:
  enum class EMode { Ordinary, Singleton };

  CClassFactory(EMode mode, ComCreator creator);
  ~CClassFactory() override;

  // IClassFactory
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** object) override;
  HRESULT LockServer(BOOL lock) override;

 private:
  HRESULT CreateOrdinary(REFIID riid, void** object);
  HRESULT CreateSingleton(REFIID riid, void** object);

  const EMode m_mode;
  const ComCreator m_creator;

  // m_mutex guards the singleton: it is made once even when two threads ask
  // at the same moment. The factory holds one reference until it goes away.
  std::mutex m_mutex;
  ComPtr<IUnknown> m_singleton;
};

// A creator for a ComObject class T built with its default constructor.
template <typename T>
ComCreator MakeComCreator() {
  return [](REFIID riid, void** object) -> HRESULT {
    ComPtr<T> instance = T::CreateObject();
    return instance->QueryInterface(riid, object);
  };
}

template <typename T>
ComPtr<IClassFactory> MakeClassFactory() {
  return CClassFactory::CreateObject(CClassFactory::EMode::Ordinary, MakeComCreator<T>());
}

template <typename T>
ComPtr<IClassFactory> MakeSingletonClassFactory() {
  return CClassFactory::CreateObject(CClassFactory::EMode::Singleton, MakeComCreator<T>());
}
