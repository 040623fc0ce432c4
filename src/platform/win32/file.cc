// Win32 backend: the files of the engine's folders, straight onto the file
// API (the system's half of the file calls: the arguments are checked in
// src/platform/file.cc). The share rules of the contract are the share modes given here:
// readers share reading and writing, a writer shares reading only, and no
// open shares deletion.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/file_backend.h"
#include "platform/platform.h"
#include "system_choices.h"

namespace {

std::string Join(const char* folder, const char* name) { return std::string(folder) + name; }

}  // namespace

uint32_t PL_OsFileOpenRead(const char* folder, const char* name, PL_HANDLE* file) {
  HANDLE h = CreateFileA(Join(folder, name).c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return GetLastError();
  *file = h;
  return 0;
}

uint32_t PL_OsFileOpenWrite(const char* folder, const char* name, PL_WriteOpen how,
                            PL_HANDLE* file) {
  const DWORD disposition = how == PL_WRITE_TRUNCATE ? CREATE_ALWAYS
                            : how == PL_WRITE_APPEND ? OPEN_ALWAYS
                                                     : OPEN_EXISTING;
  HANDLE h = CreateFileA(Join(folder, name).c_str(), GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  // Success on an existing file sets last error 183; the call still succeeded.
  if (h == INVALID_HANDLE_VALUE) return GetLastError();
  if (how == PL_WRITE_APPEND && SetFilePointer(h, 0, nullptr, FILE_END) == INVALID_SET_FILE_POINTER &&
      GetLastError() != NO_ERROR) {
    const DWORD error = GetLastError();
    CloseHandle(h);
    return error;
  }
  *file = h;
  return 0;
}

uint32_t PL_OsFileReadAt(PL_HANDLE file, void* buffer, uint32_t length, uint32_t offset) {
  if (length == 0) return 0;
  // A positioned read on a synchronous handle: done when the call returns.
  OVERLAPPED at{};
  at.Offset = offset;
  DWORD n = 0;
  if (!ReadFile(file, buffer, length, &n, &at)) return GetLastError();  // 38 at the end
  return n == length ? 0 : ERROR_HANDLE_EOF;
}

uint32_t PL_OsFileWriteAt(PL_HANDLE file, const void* buffer, uint32_t length, uint32_t offset) {
  OVERLAPPED at{};
  at.Offset = offset;
  DWORD n = 0;
  return WriteFile(file, buffer, length, &n, &at) ? 0 : GetLastError();
}

uint32_t PL_OsFileAppend(PL_HANDLE file, const void* buffer, uint32_t length, uint32_t* written) {
  // At the file pointer, which only this handle's writes move: the writes
  // of one synchronous handle are serialised by the system.
  DWORD n = 0;
  if (!WriteFile(file, buffer, length, &n, nullptr)) return GetLastError();
  if (written != nullptr) *written = n;
  return 0;
}

uint32_t PL_OsFileSize(PL_HANDLE file, uint32_t* size) {
  // 0xFFFFFFFF is also a valid low part: only the last error tells.
  SetLastError(0);
  const DWORD low = GetFileSize(file, nullptr);
  if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) return GetLastError();
  if (size != nullptr) *size = low;
  return 0;
}

uint32_t PL_OsFileLastWriteTime(PL_HANDLE file, PL_FILETIME* lastWrite) {
  FILETIME ft;
  if (!GetFileTime(file, nullptr, nullptr, &ft)) return GetLastError();
  if (lastWrite != nullptr) {
    lastWrite->dwLowDateTime = ft.dwLowDateTime;
    lastWrite->dwHighDateTime = ft.dwHighDateTime;
  }
  return 0;
}

uint32_t PL_OsFileFlush(PL_HANDLE file) { return FlushFileBuffers(file) ? 0 : GetLastError(); }

// GetFileAttributesExA reads the folder's entry: no handle of the file is
// made, so a rename or delete of it never meets this look.
uint32_t PL_OsFileFacts(const char* folder, const char* name, PL_FileFacts* facts) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExA(Join(folder, name).c_str(), GetFileExInfoStandard, &data)) {
    return GetLastError();
  }
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return ERROR_FILE_NOT_FOUND;
  facts->size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  // 100-ns intervals since 1601-01-01 UTC, to seconds since 1970.
  const uint64_t ticks = (static_cast<uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                         data.ftLastWriteTime.dwLowDateTime;
  const uint64_t seconds = ticks / 10000000ull;
  facts->lastWrite = seconds > 11644473600ull ? static_cast<uint32_t>(seconds - 11644473600ull) : 0;
  return 0;
}

uint32_t PL_OsFileRename(const char* folder, const char* from, const char* to) {
  return MoveFileExA(Join(folder, from).c_str(), Join(folder, to).c_str(), kWin32RenameFlags)
             ? 0
             : GetLastError();
}

uint32_t PL_OsFileDelete(const char* folder, const char* name) {
  return DeleteFileA(Join(folder, name).c_str()) ? 0 : GetLastError();
}

uint32_t PL_OsFolderList(const char* folder, PL_FileNameCallback callback, void* user) {
  WIN32_FIND_DATAA found;
  HANDLE find = FindFirstFileA(Join(folder, "*").c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND ? 0 : error;  // an empty root: nothing listed
  }
  std::vector<std::string> names;
  do {
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) names.emplace_back(found.cFileName);
  } while (FindNextFileA(find, &found));
  FindClose(find);
  for (const std::string& name : names) callback(name.c_str(), user);
  return 0;
}

uint32_t PL_OsFolderCreate(const char* folder) {
  return CreateDirectoryA(folder, nullptr) ? 0 : GetLastError();
}

// The renames are written through already (kWin32RenameFlags); the
// creations and deletes of the folder are committed by a flush of the
// folder itself, which on NTFS writes the folder's changed entries and the
// journal up to them. A file system or an account that cannot flush a
// folder (no write access to it, a share that refuses the request) leaves
// the written-through renames as the guarantee: 0 then, as the engine can
// do nothing more. Other failures, the disk's, are returned.
uint32_t PL_OsFolderSync(const char* folder) {
  HANDLE h = CreateFileA(folder, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  DWORD error = 0;
  if (h == INVALID_HANDLE_VALUE) {
    error = GetLastError();
  } else {
    if (!FlushFileBuffers(h)) error = GetLastError();
    CloseHandle(h);
  }
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
      return ERROR_PATH_NOT_FOUND;  // the folder itself is missing
    case ERROR_ACCESS_DENIED:
    case ERROR_INVALID_FUNCTION:
    case ERROR_INVALID_PARAMETER:
    case ERROR_NOT_SUPPORTED:
      return 0;
    default:
      return error;
  }
}

bool PL_StoreFolderOf(const char* name, char* out, size_t size) {
  char folder[MAX_PATH];
  if (name == nullptr || out == nullptr || !PL_ExecutableFolder(folder, sizeof folder)) return false;
  const int n = std::snprintf(out, size, "%s%s\\", folder, name);
  return n >= 0 && static_cast<size_t>(n) < size;
}

bool PL_LogFolder(char* out, size_t size) {
  if (out == nullptr || size < 4) return false;
  std::memcpy(out, "c:\\", 4);
  return true;
}
