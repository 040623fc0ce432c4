// POSIX backend: the registry of open handles and PL_CloseHandle.
#include "handle.h"

#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <utility>

namespace {

// Lookups (every call on a handle) share the lock; only opening and closing
// a handle takes it alone.
struct Registry {
  std::shared_mutex mutex;
  std::unordered_map<PL_HANDLE, std::shared_ptr<PosixObject>> live;
};

// Never destroyed: handles may be closed from static destructors and from
// threads that outlive main.
Registry& TheRegistry() {
  static Registry* registry = new Registry;
  return *registry;
}

}  // namespace

PL_HANDLE PosixRegister(std::shared_ptr<PosixObject> object) {
  PL_HANDLE h = object.get();
  Registry& r = TheRegistry();
  std::lock_guard<std::shared_mutex> lock(r.mutex);
  r.live[h] = std::move(object);
  return h;
}

std::shared_ptr<PosixObject> PosixLookup(PL_HANDLE h) {
  if (h == nullptr || h == PL_INVALID_HANDLE_VALUE) return nullptr;
  Registry& r = TheRegistry();
  std::shared_lock<std::shared_mutex> lock(r.mutex);
  auto it = r.live.find(h);
  return it == r.live.end() ? nullptr : it->second;
}

std::shared_ptr<PosixObject> PosixUnregister(PL_HANDLE h) {
  if (h == nullptr || h == PL_INVALID_HANDLE_VALUE) return nullptr;
  Registry& r = TheRegistry();
  std::lock_guard<std::shared_mutex> lock(r.mutex);
  auto it = r.live.find(h);
  if (it == r.live.end()) return nullptr;
  std::shared_ptr<PosixObject> object = std::move(it->second);
  r.live.erase(it);
  return object;
}

uint32_t PL_CloseHandle(PL_HANDLE h) {
  if (h == PL_INVALID_HANDLE_VALUE) return 0;  // the process pseudo handle
  std::shared_ptr<PosixObject> object = PosixUnregister(h);
  if (!object) return PL_ERROR_INVALID_HANDLE;
  return object->Close();
}
