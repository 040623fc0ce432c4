// POSIX backend: the object behind every PL_HANDLE (event, port, file). A handle is the address of a PosixObject that is listed in a
// registry (registry.h) while the handle is open. Every call looks the
// handle up first, so a null, closed or stale handle is refused (error 6)
// instead of being dereferenced.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/platform.h"

enum class PosixKind : uint32_t { Event, Port, File };

class PosixObject {
 public:
  explicit PosixObject(PosixKind kind) : kind_(kind) {}
  virtual ~PosixObject() = default;
  PosixObject(const PosixObject&) = delete;
  PosixObject& operator=(const PosixObject&) = delete;

  // Called exactly once, by PL_CloseHandle, after the handle has left the
  // registry (no new lookup can find it). Releases what the handle stands
  // for; calls already inside the object still hold a reference and finish.
  // Returns 0 or a Win32 error code for PL_CloseHandle to return.
  virtual uint32_t Close() { return 0; }

  PosixKind kind() const { return kind_; }

 private:
  const PosixKind kind_;
};

// Lists the object and gives its handle.
PL_HANDLE PosixRegister(std::shared_ptr<PosixObject> object);

// The live object behind h, or null when h is null, PL_INVALID_HANDLE_VALUE,
// closed or unknown.
std::shared_ptr<PosixObject> PosixLookup(PL_HANDLE h);

// The same, restricted to one kind (null when the kind differs).
template <class T>
std::shared_ptr<T> PosixLookupAs(PL_HANDLE h, PosixKind kind) {
  std::shared_ptr<PosixObject> object = PosixLookup(h);
  if (!object || object->kind() != kind) return nullptr;
  return std::static_pointer_cast<T>(object);
}

// Takes the object out of the registry; null when h was not open. Used by
// PL_CloseHandle.
std::shared_ptr<PosixObject> PosixUnregister(PL_HANDLE h);
