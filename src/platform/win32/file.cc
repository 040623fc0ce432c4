// Win32 backend: files and folders, straight onto the file API.
#include "path.h"
#include "platform/platform.h"

uint32_t PL_CreateFile(const char* path, uint32_t access, uint32_t shareMode,
                       uint32_t disposition, uint32_t flagsAndAttributes,
                       PL_HANDLE* file) {
  uint32_t error = 0;
  if (PL_TestFault_Hit(PL_FAULT_FILE_OPEN, &error)) return error;
  if (path == nullptr || file == nullptr) return ERROR_INVALID_PARAMETER;
  // Never open a device (console, serial port, printer) for a store name.
  if (Win32IsReservedName(path)) return ERROR_FILE_NOT_FOUND;
  HANDLE h = CreateFileA(path, access, shareMode, nullptr, disposition,
                         flagsAndAttributes, nullptr);
  // Success on an existing file sets last error 183; the call still succeeded.
  if (h == INVALID_HANDLE_VALUE) return GetLastError();
  *file = h;
  return 0;
}

// Runs one ReadFile or WriteFile. On an overlapped handle a pending
// operation gives 997; a cached one may complete at once (TRUE), and a read
// at the end may fail at once with 38. The count is written in every case
// (0 on failure), as Windows does.
template <class Call>
static uint32_t Transfer(Call call, uint32_t* transferred) {
  DWORD n = 0;
  BOOL ok = call(&n);
  uint32_t error = ok ? 0 : GetLastError();
  if (transferred != nullptr) *transferred = error == 0 ? n : 0;
  return error;
}

uint32_t PL_ReadFile(PL_HANDLE file, void* buffer, uint32_t length,
                     uint32_t* transferred, PL_OVERLAPPED* overlapped) {
  uint32_t error = 0;
  if (PL_TestFault_Hit(PL_FAULT_FILE_READ, &error)) {
    if (transferred != nullptr) *transferred = 0;
    return error;
  }
  return Transfer([&](DWORD* n) { return ReadFile(file, buffer, length, n, overlapped); },
                  transferred);
}

uint32_t PL_WriteFile(PL_HANDLE file, const void* buffer, uint32_t length,
                      uint32_t* transferred, PL_OVERLAPPED* overlapped) {
  uint32_t error = 0;
  if (PL_TestFault_Hit(PL_FAULT_FILE_WRITE, &error)) {
    if (transferred != nullptr) *transferred = 0;
    return error;
  }
  return Transfer([&](DWORD* n) { return WriteFile(file, buffer, length, n, overlapped); },
                  transferred);
}

uint32_t PL_GetOverlappedResult(PL_HANDLE file, PL_OVERLAPPED* overlapped,
                                uint32_t* transferred, bool wait) {
  if (overlapped == nullptr) return ERROR_INVALID_PARAMETER;
  DWORD n = 0;
  if (!GetOverlappedResult(file, overlapped, &n, wait ? TRUE : FALSE))
    return GetLastError();
  if (transferred != nullptr) *transferred = n;
  return 0;
}

uint32_t PL_GetFileSize(PL_HANDLE file, uint32_t* sizeLow) {
  // 0xFFFFFFFF is also a valid low part: only the last error tells.
  SetLastError(0);
  DWORD low = GetFileSize(file, nullptr);
  uint32_t error = low == INVALID_FILE_SIZE ? GetLastError() : 0;
  if (sizeLow != nullptr) *sizeLow = error == 0 ? low : INVALID_FILE_SIZE;
  return error;
}

uint32_t PL_GetFileLastWriteTime(PL_HANDLE file, PL_FILETIME* lastWrite) {
  FILETIME ft;
  if (!GetFileTime(file, nullptr, nullptr, &ft)) return GetLastError();
  if (lastWrite != nullptr) {
    lastWrite->dwLowDateTime = ft.dwLowDateTime;
    lastWrite->dwHighDateTime = ft.dwHighDateTime;
  }
  return 0;
}

uint32_t PL_SetFilePointer(PL_HANDLE file, int32_t distance, uint32_t method,
                           uint32_t* newPos) {
  // INVALID_SET_FILE_POINTER is also a valid position: only the last error tells.
  SetLastError(0);
  DWORD pos = SetFilePointer(file, distance, nullptr, method);
  if (pos == INVALID_SET_FILE_POINTER) {
    uint32_t error = GetLastError();
    if (error != 0) return error;
  }
  if (newPos != nullptr) *newPos = pos;
  return 0;
}

uint32_t PL_MoveFileEx(const char* from, const char* to, uint32_t flags) {
  uint32_t error = 0;
  if (PL_TestFault_Hit(PL_FAULT_MOVE, &error)) return error;
  // device names: no such file to move, and no file to replace
  if (Win32IsReservedName(from)) return ERROR_FILE_NOT_FOUND;
  if (Win32IsReservedName(to)) return ERROR_ACCESS_DENIED;
  return MoveFileExA(from, to, flags) ? 0 : GetLastError();
}

uint32_t PL_FlushFileBuffers(PL_HANDLE file) {
  return FlushFileBuffers(file) ? 0 : GetLastError();
}

// NTFS journals the changes to a folder's entries: nothing to do.
uint32_t PL_FlushFolder(const char* folderPath) {
  (void)folderPath;
  return 0;
}

uint32_t PL_DeleteFile(const char* path) {
  if (Win32IsReservedName(path)) return ERROR_FILE_NOT_FOUND;
  return DeleteFileA(path) ? 0 : GetLastError();
}

uint32_t PL_CreateDirectory(const char* path) {
  if (Win32IsReservedName(path)) return ERROR_ALREADY_EXISTS;  // a device "exists" everywhere
  return CreateDirectoryA(path, nullptr) ? 0 : GetLastError();
}
