// Store file access: open or create, make missing folders, positioned reads
// and writes waited for at once on the caller's event, size and time, close.
#include <cstring>

#include "store/ad_store.h"

uint32_t FDM_OpenFile(const char* path, bool overlapped, bool create, PL_HANDLE* file,
                      bool readOnly, uint32_t share) {
  uint32_t flags = PL_FILE_ATTRIBUTE_NORMAL;
  if (overlapped) flags |= PL_FILE_FLAG_OVERLAPPED;
  const uint32_t access = readOnly ? PL_GENERIC_READ : PL_GENERIC_READ | PL_GENERIC_WRITE;
  // No delete sharing: an open store file can be neither deleted nor replaced.
  share &= PL_FILE_SHARE_READ | PL_FILE_SHARE_WRITE;
  const uint32_t disposition = create ? PL_CREATE_ALWAYS : PL_OPEN_EXISTING;

  PL_HANDLE h = nullptr;
  uint32_t err = PL_CreateFile(path, access, share, disposition, flags, &h);
  if (err == 0) {
    *file = h;
    return 0;
  }
  if (!create || err != PL_ERROR_PATH_NOT_FOUND) return err;

  char work[kMaxPath];
  const size_t length = std::strlen(path);
  if (length >= kMaxPath) return PL_ERROR_PATH_NOT_FOUND;
  std::memcpy(work, path, length + 1);
  err = FDM_CreateDirectories(work);
  if (err != 0) return err;

  err = PL_CreateFile(path, access, share, disposition, flags, &h);
  if (err != 0) return err;
  *file = h;
  return 0;
}

uint32_t FDM_CreateDirectories(char* path) {
  char* fileName = std::strrchr(path, '\\');
  if (fileName == nullptr) return PL_ERROR_PATH_NOT_FOUND;
  *fileName = '\0';  // the folder of the file, until the end

  // Each folder on the way, after the drive part ("D:\").
  const size_t folderLength = std::strlen(path);
  for (size_t i = folderLength < 3 ? folderLength : 3; i < folderLength; ++i) {
    if (path[i] != '\\') continue;
    path[i] = '\0';
    const uint32_t err = PL_CreateDirectory(path);
    path[i] = '\\';
    if (err != 0 && err != PL_ERROR_ALREADY_EXISTS) {
      *fileName = '\\';
      return err;
    }
  }
  const uint32_t err = PL_CreateDirectory(path);
  *fileName = '\\';
  return (err == 0 || err == PL_ERROR_ALREADY_EXISTS) ? 0u : err;
}

namespace {

// The outcome of a positioned read or write that the system took: done at
// once (0), pending (997: wait for the event, then collect the result) or
// failed at once. A read that moved fewer bytes than asked is 38.
uint32_t Finish(PL_HANDLE file, uint32_t err, uint32_t count, uint32_t length,
                PL_OVERLAPPED* ov, PL_HANDLE event, bool isRead) {
  uint32_t result;
  if (err == 0) {
    result = (isRead && count != length) ? uint32_t{PL_ERROR_HANDLE_EOF} : 0u;
  } else if (event == nullptr) {
    result = err;
  } else if (err == PL_ERROR_IO_PENDING) {
    PL_WaitForSingleObject(event, PL_INFINITE);
    uint32_t done = 0;
    result = PL_GetOverlappedResult(file, ov, &done, false);
    if (result == 0 && isRead && done != length) result = PL_ERROR_HANDLE_EOF;
  } else {
    result = err;
  }
  // The client's manual-reset event is left clear for its next transfer.
  if (event != nullptr) PL_ResetEvent(event);
  return result;
}

PL_OVERLAPPED At(uint32_t offset, PL_HANDLE event) {
  PL_OVERLAPPED ov;
  std::memset(&ov, 0, sizeof ov);
  ov.Offset = offset;
  ov.OffsetHigh = 0;
  ov.hEvent = event;
  return ov;
}

}  // namespace

uint32_t FDM_ReadFile(PL_HANDLE file, void* buffer, uint32_t offset,
                      uint32_t length, PL_HANDLE event) {
  PL_OVERLAPPED ov = At(offset, event);
  uint32_t count = 0;
  const uint32_t err = PL_ReadFile(file, buffer, length, &count, &ov);
  return Finish(file, err, count, length, &ov, event, true);
}

uint32_t FDM_WriteFile(PL_HANDLE file, const void* buffer, uint32_t offset,
                       uint32_t length, PL_HANDLE event) {
  PL_OVERLAPPED ov = At(offset, event);
  uint32_t count = 0;
  const uint32_t err = PL_WriteFile(file, buffer, length, &count, &ov);
  return Finish(file, err, count, length, &ov, event, false);
}

uint32_t FDM_GetFileInfo(PL_HANDLE file, uint32_t* size, PL_FILETIME* lastWrite) {
  const uint32_t err = PL_GetFileLastWriteTime(file, lastWrite);
  if (err != 0) return err;
  // The size is reported in every case; 0xFFFFFFFF with an error is a failure.
  const uint32_t sizeErr = PL_GetFileSize(file, size);
  return *size == 0xFFFFFFFFu ? sizeErr : 0;
}

uint32_t FDM_CloseFile(PL_HANDLE file) {
  PL_CloseHandle(file);
  return 0;
}
