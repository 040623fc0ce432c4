// Store file access: positioned reads and writes, size and time, close.
#include "store/ad_store.h"
#include "store/store_failures.h"

uint32_t FDM_ReadFile(PL_HANDLE file, void* buffer, uint32_t offset, uint32_t length) {
  return PL_FileReadAt(file, buffer, length, offset);
}

uint32_t FDM_WriteUploadChunk(AdStoreRecord* store, const char* name, PL_HANDLE file,
                              const void* buffer, uint32_t offset, uint32_t length) {
  // Only this client writes its upload file, so its size cannot change
  // between the check and the write.
  uint32_t size = 0;
  uint32_t err = PL_FileSize(file, &size);
  if (err == 0) {
    if (offset > size) return PL_ERROR_INVALID_PARAMETER;
    err = PL_FileWriteAt(file, buffer, length, offset);
  }
  if (err != 0) {
    FDM_SpoilUpload(store, name, err);
    FDM_NoteFailure(counters::kStoreWriteChunk, name, err);
  }
  return err;
}

uint32_t FDM_GetFileInfo(PL_HANDLE file, uint32_t* size, PL_FILETIME* lastWrite) {
  const uint32_t err = PL_FileLastWriteTime(file, lastWrite);
  if (err != 0) return err;
  // The size is reported in every case; 0xFFFFFFFF with an error is a failure.
  *size = 0xFFFFFFFFu;
  return PL_FileSize(file, size);
}

uint32_t FDM_CloseFile(PL_HANDLE file) {
  PL_CloseHandle(file);
  return 0;
}
