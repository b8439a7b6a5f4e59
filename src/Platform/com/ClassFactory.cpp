/*
 * Turns a creator function into a class object that either runs the creator for each request or
 * keeps the one object it made. Both ways go through CallCreator, which stops exceptions and
 * leaves a null pointer on failure. The lock count is one for the process, shared by all
 * factories.
 */
#include "com/ClassFactory.h"

#include <atomic>
#include <new>

namespace {

std::atomic<long> g_serverLocks{0};

HRESULT CallCreator(const ComCreator& creator, REFIID riid, void** object) {
  try {
    HRESULT hr = creator(riid, object);
    if (FAILED(hr)) *object = nullptr;
    return hr;
  } catch (const std::bad_alloc&) {
    *object = nullptr;
    return E_OUTOFMEMORY;
  } catch (...) {
    // A constructor failure must not cross the COM boundary; the caller
    // only learns that the object could not be made.
    *object = nullptr;
    return E_FAIL;
  }
}

}  // namespace

long GetServerLockCount() { return g_serverLocks.load(std::memory_order_acquire); }
void ServerLock() { g_serverLocks.fetch_add(1, std::memory_order_acq_rel); }
void ServerUnlock() { g_serverLocks.fetch_sub(1, std::memory_order_acq_rel); }

CClassFactory::CClassFactory(EMode mode, ComCreator creator) : m_mode(mode), m_creator(std::move(creator)) {}

CClassFactory::~CClassFactory() = default;

HRESULT CClassFactory::CreateInstance(IUnknown* outer, REFIID riid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (outer) return CLASS_E_NOAGGREGATION;
  return m_mode == EMode::Singleton ? CreateSingleton(riid, object) : CreateOrdinary(riid, object);
}

HRESULT CClassFactory::LockServer(BOOL lock) {
  if (lock) {
    ServerLock();
  } else {
    ServerUnlock();
  }
  return S_OK;
}

HRESULT CClassFactory::CreateOrdinary(REFIID riid, void** object) { return CallCreator(m_creator, riid, object); }

HRESULT CClassFactory::CreateSingleton(REFIID riid, void** object) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!m_singleton) {
    // The object is kept as IUnknown so that each request can query it for its own interface.
    // After a failure m_singleton stays null and the next request tries again. The mutex is held
    // while the creator runs, so the creator must not ask this factory for an object.
    HRESULT hr = CallCreator(m_creator, uuidof<IUnknown>(), m_singleton.ReleaseAndGetVoidAddress());
    if (FAILED(hr)) return hr;
  }
  return m_singleton->QueryInterface(riid, object);
}
