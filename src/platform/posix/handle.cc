// POSIX backend: the registry of open handles and PL_CloseHandle.
#include "handle.h"

#include <utility>

#include "registry.h"

namespace {

// The one table of open handles, made on first use and never destroyed, so handles can still be
// closed while the process exits.
PosixRegistry<PL_HANDLE, PosixObject>& Handles() {
  static auto* registry = new PosixRegistry<PL_HANDLE, PosixObject>;
  return *registry;
}

}  // namespace

PL_HANDLE PosixRegister(std::shared_ptr<PosixObject> object) {
  // Taken before the move, which leaves object empty.
  PL_HANDLE h = object.get();
  Handles().Add(h, std::move(object));
  return h;
}

std::shared_ptr<PosixObject> PosixLookup(PL_HANDLE h) {
  if (h == nullptr || h == PL_INVALID_HANDLE_VALUE) return nullptr;
  return Handles().Find(h);
}

std::shared_ptr<PosixObject> PosixUnregister(PL_HANDLE h) {
  if (h == nullptr || h == PL_INVALID_HANDLE_VALUE) return nullptr;
  return Handles().Remove(h);
}

uint32_t PL_CloseHandle(PL_HANDLE h) {
  if (h == PL_INVALID_HANDLE_VALUE) return 0;  // the process pseudo handle
  // Unregistering comes first, so a second close of the handle finds nothing and Close runs once.
  // A null handle also ends as PL_ERROR_INVALID_HANDLE.
  std::shared_ptr<PosixObject> object = PosixUnregister(h);
  if (!object) return PL_ERROR_INVALID_HANDLE;
  return object->Close();
}
