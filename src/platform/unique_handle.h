// Owner of one handle of the platform layer (a file, an event, a port): the
// handle is closed when its owner goes or is given another one.
#pragma once

#include <utility>

#include "platform/platform.h"

class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(PL_HANDLE handle) : handle_(handle) {}
  ~UniqueHandle() { reset(); }
  UniqueHandle(UniqueHandle&& other) noexcept : handle_(other.release()) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;

  PL_HANDLE get() const { return handle_; }
  // Where a PL_ call that opens something writes its handle; what was held
  // before is closed first.
  PL_HANDLE* out() {
    reset();
    return &handle_;
  }
  // Gives the handle up without closing it.
  PL_HANDLE release() { return std::exchange(handle_, nullptr); }
  void reset(PL_HANDLE handle = nullptr) {
    PL_HANDLE old = std::exchange(handle_, handle);
    if (old != nullptr && old != PL_INVALID_HANDLE_VALUE) PL_CloseHandle(old);
  }
  explicit operator bool() const {
    return handle_ != nullptr && handle_ != PL_INVALID_HANDLE_VALUE;
  }

 private:
  PL_HANDLE handle_ = nullptr;
};
