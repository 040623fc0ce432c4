// Win32 backend: the completion port calls.
#include "platform/platform.h"

uint32_t PL_CreateIoCompletionPort(PL_HANDLE* port) {
  HANDLE h = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 0);
  if (h == nullptr) return GetLastError();
  *port = h;
  return 0;
}

uint32_t PL_AssociateSocket(PL_HANDLE port, PL_SOCKET socket, uintptr_t key) {
  HANDLE h = CreateIoCompletionPort(reinterpret_cast<HANDLE>(socket), port,
                                    static_cast<ULONG_PTR>(key), 0);
  return h == nullptr ? GetLastError() : 0;
}

uint32_t PL_PostQueuedCompletionStatus(PL_HANDLE port, uint32_t bytes,
                                       uintptr_t key, PL_OVERLAPPED* overlapped) {
  uint32_t error = 0;
  if (PL_TestFault_Hit(PL_FAULT_POST, &error)) return error;
  return PostQueuedCompletionStatus(port, bytes, static_cast<ULONG_PTR>(key), overlapped)
             ? 0
             : GetLastError();
}

// A FALSE result with a record is a failed operation: its error goes back
// with the record, count and key. A FALSE result without one is the wait
// itself failing: 258 on a timeout (count and key untouched), otherwise its
// error (735 when the port was closed, on Windows Vista and later).
uint32_t PL_GetQueuedCompletionStatus(PL_HANDLE port, uint32_t* bytes,
                                      uintptr_t* key, PL_OVERLAPPED** overlapped,
                                      uint32_t timeoutMs) {
  DWORD n = 0;
  ULONG_PTR k = 0;
  LPOVERLAPPED o = nullptr;
  BOOL ok = GetQueuedCompletionStatus(port, &n, &k, &o, timeoutMs);
  uint32_t error = ok ? 0 : GetLastError();
  if (!ok && o == nullptr) {
    *overlapped = nullptr;
    return error != 0 ? error : WAIT_TIMEOUT;
  }
  *bytes = n;
  *key = k;
  *overlapped = o;
  if (!ok && error == 0) return ERROR_OPERATION_ABORTED;  // failed, reason unknown
  return error;
}
