// POSIX backend: the platform layer's types. The records that the engine
// reads or fills itself (OVERLAPPED, WSABUF, SYSTEMTIME, FILETIME) have the
// same fields as their Win32 counterparts; handles are opaque pointers to
// backend objects.
#pragma once

#include <cstddef>
#include <cstdint>

#define PL_CALLBACK

typedef void* PL_HANDLE;
typedef uintptr_t PL_SOCKET;

#define PL_INVALID_HANDLE_VALUE (reinterpret_cast<PL_HANDLE>(static_cast<intptr_t>(-1)))
#define PL_INVALID_SOCKET (static_cast<PL_SOCKET>(~static_cast<uintptr_t>(0)))
// Ends the folder paths of the file calls.
#define PL_PATH_SEPARATOR '/'

struct PL_OVERLAPPED {
  uintptr_t Internal;      // status of the operation (backend use)
  uintptr_t InternalHigh;  // bytes transferred (backend use)
  uint32_t Offset;         // file offset, low part
  uint32_t OffsetHigh;     // file offset, high part
  PL_HANDLE hEvent;        // event signalled when a file operation ends
};

struct PL_WSABUF {
  uint32_t len;
  char* buf;
};
