// The file calls of platform.h: what both backends refuse alike is refused
// here, once, before the backend's system calls (file_backend.h). The order
// of the checks is part of the result: an armed test fault first (it stands
// for the system call failing, whatever the arguments), then null
// arguments (87), then device names.
#include <cstring>

#include "platform/errors.h"
#include "platform/file_backend.h"
#include "platform/names.h"
#include "platform/platform.h"

namespace {

// Windows opens the device for a device name in any folder, whatever the
// extension: never for a file of the engine. A device is no file to open,
// move or delete (2), and no file a rename may replace (5).
bool IsDevice(const char* name) { return PL_NameIsDevice(name, std::strlen(name)); }

uint32_t Open(const char* folder, const char* name, PL_HANDLE* file) {
  if (folder == nullptr || name == nullptr || file == nullptr) return PL_ERROR_INVALID_PARAMETER;
  if (IsDevice(name)) return PL_ERROR_FILE_NOT_FOUND;
  return 0;
}

}  // namespace

uint32_t PL_FileOpenRead(const char* folder, const char* name, PL_HANDLE* file) {
  uint32_t error = 0;
  if (PL_TestFault_Hit(PL_FAULT_FILE_OPEN, &error)) return error;
  if ((error = Open(folder, name, file)) != 0) return error;
  return PL_OsFileOpenRead(folder, name, file);
}

uint32_t PL_FileOpenWrite(const char* folder, const char* name, PL_WriteOpen how,
                          PL_HANDLE* file) {
  uint32_t error = 0;
  if (PL_TestFault_Hit(PL_FAULT_FILE_OPEN, &error)) return error;
  if ((error = Open(folder, name, file)) != 0) return error;
  return PL_OsFileOpenWrite(folder, name, how, file);
}

uint32_t PL_FileReadAt(PL_HANDLE file, void* buffer, uint32_t length, uint32_t offset) {
  uint32_t error = 0;
  if (PL_TestFault_Hit(PL_FAULT_FILE_READ, &error)) return error;
  return PL_OsFileReadAt(file, buffer, length, offset);
}

uint32_t PL_FileWriteAt(PL_HANDLE file, const void* buffer, uint32_t length, uint32_t offset) {
  uint32_t error = 0;
  if (PL_TestFault_Hit(PL_FAULT_FILE_WRITE, &error)) return error;
  return PL_OsFileWriteAt(file, buffer, length, offset);
}

uint32_t PL_FileAppend(PL_HANDLE file, const void* buffer, uint32_t length, uint32_t* written) {
  if (written != nullptr) *written = 0;
  uint32_t error = 0;
  if (PL_TestFault_Hit(PL_FAULT_FILE_WRITE, &error)) return error;
  return PL_OsFileAppend(file, buffer, length, written);
}

uint32_t PL_FileSize(PL_HANDLE file, uint32_t* size) { return PL_OsFileSize(file, size); }

uint32_t PL_FileLastWriteTime(PL_HANDLE file, PL_FILETIME* lastWrite) {
  return PL_OsFileLastWriteTime(file, lastWrite);
}

uint32_t PL_FileFlush(PL_HANDLE file) { return PL_OsFileFlush(file); }

uint32_t PL_FileFactsOf(const char* folder, const char* name, PL_FileFacts* facts) {
  if (folder == nullptr || name == nullptr || facts == nullptr) return PL_ERROR_INVALID_PARAMETER;
  if (IsDevice(name)) return PL_ERROR_FILE_NOT_FOUND;
  return PL_OsFileFacts(folder, name, facts);
}

uint32_t PL_FileRename(const char* folder, const char* from, const char* to) {
  uint32_t error = 0;
  if (PL_TestFault_Hit(PL_FAULT_MOVE, &error)) return error;
  if (folder == nullptr || from == nullptr || to == nullptr) return PL_ERROR_INVALID_PARAMETER;
  if (IsDevice(from)) return PL_ERROR_FILE_NOT_FOUND;
  if (IsDevice(to)) return PL_ERROR_ACCESS_DENIED;
  return PL_OsFileRename(folder, from, to);
}

uint32_t PL_FileDelete(const char* folder, const char* name) {
  uint32_t error = 0;
  if (PL_TestFault_Hit(PL_FAULT_DELETE, &error)) return error;
  if (folder == nullptr || name == nullptr) return PL_ERROR_INVALID_PARAMETER;
  if (IsDevice(name)) return PL_ERROR_FILE_NOT_FOUND;
  return PL_OsFileDelete(folder, name);
}

uint32_t PL_FolderList(const char* folder, PL_FileNameCallback callback, void* user) {
  if (folder == nullptr || callback == nullptr) return PL_ERROR_INVALID_PARAMETER;
  return PL_OsFolderList(folder, callback, user);
}

uint32_t PL_FolderCreate(const char* folder) {
  if (folder == nullptr) return PL_ERROR_INVALID_PARAMETER;
  return PL_OsFolderCreate(folder);
}

uint32_t PL_FolderSync(const char* folder) {
  if (folder == nullptr) return PL_ERROR_INVALID_PARAMETER;
  return PL_OsFolderSync(folder);
}
