// The AdStore: where the store folder is, the store lock, and the open and
// commit operations that turn a store name into a store file.
#include "store/ad_store.h"

#include <cstdio>
#include <cstring>


AdStoreRecord AdStore;

namespace {

constexpr char kStoreFolder[] = "ZormADSPath\\";
constexpr uint32_t kNameField = 32;  // a store name fits 32 bytes with its NUL

// Formats `path` + name + suffix into out (kMaxPath characters). False when
// the result would not fit.
bool BuildPath(char* out, const char* folder, const char* name, const char* suffix) {
  const int n = std::snprintf(out, kMaxPath, "%s%s%s", folder, name, suffix);
  return n >= 0 && static_cast<uint32_t>(n) < kMaxPath;
}

// The store folder is built once when the library is loaded and its lock
// lives until the library is unloaded.
struct AdStoreLifetime {
  AdStoreLifetime() { FDM_ConstructAdStore(); }
  ~AdStoreLifetime() { FDM_DestroyAdStore(); }
};
AdStoreLifetime StoreLifetime;

}  // namespace

void FDM_GetStorePath(char* buffer) {
  char exe[kMaxPath];
  PL_GetModuleFileName(exe, kMaxPath);
  char* cut = std::strrchr(exe, '\\');
  if (cut != nullptr) {
    cut[1] = '\0';  // keep the backslash
  } else {
    exe[0] = '\0';
  }
  // A host path too long for the folder name keeps as much as fits.
  const size_t folder = std::strlen(kStoreFolder);
  size_t used = std::strlen(exe);
  if (used + folder >= kMaxPath) used = kMaxPath - 1 - folder;
  std::memcpy(buffer, exe, used);
  std::memcpy(buffer + used, kStoreFolder, folder + 1);
}

void FDM_ConstructAdStore() {
  FDM_GetStorePath(AdStore.path);
  PL_InitializeCriticalSection(&AdStore.lock);
}

void FDM_DestroyAdStore() { PL_DeleteCriticalSection(&AdStore.lock); }

uint32_t FDM_OpenDownloadFile(AdStoreRecord* store, const char* name, PL_HANDLE* file) {
  if (!FDM_IsStoreName(name, kNameField)) return PL_ERROR_INVALID_NAME;
  char path[kMaxPath];
  if (!BuildPath(path, store->path, name, ".dat")) return PL_ERROR_INVALID_NAME;
  PL_EnterCriticalSection(&store->lock);
  // Read only: nothing a downloader sends can change the live file.
  const uint32_t result = FDM_OpenFile(path, false, false, file, true);
  PL_LeaveCriticalSection(&store->lock);
  return result;
}

uint32_t FDM_OpenUploadFile(AdStoreRecord* store, const char* name, uint32_t owner,
                            PL_HANDLE* file) {
  if (!FDM_IsStoreName(name, kNameField)) return PL_ERROR_INVALID_NAME;
  char path[kMaxPath];
  if (!BuildPath(path, store->path, name, "~.dat")) return PL_ERROR_INVALID_NAME;
  PL_EnterCriticalSection(&store->lock);
  // Reading shared only: a second uploader's open of the name fails (32)
  // before it can truncate the first one's data.
  const uint32_t result = FDM_OpenFile(path, false, true, file, false, PL_FILE_SHARE_READ);
  if (result == 0) FDM_NoteUploadOpen(store, name, owner);
  PL_LeaveCriticalSection(&store->lock);
  return result;
}

uint32_t FDM_WithReadersReleased(AdStoreRecord* store, const char* name,
                                 uint32_t (*step)(AdStoreRecord*, const char*, void*), void* arg) {
  // A reader whose chunk a worker is serving closes its file when that
  // chunk is done. The wait for it is made without the store lock, since
  // that worker may be about to take it; a reader that opens meanwhile is
  // released on the next round.
  for (uint32_t waited = 0;; ++waited) {
    PL_EnterCriticalSection(&store->lock);
    const uint32_t busy =
        store->releaseReaders != nullptr ? store->releaseReaders(name, store->releaseUser) : 0;
    if (busy == 0 || waited >= kReaderWaitMs) {
      const uint32_t result = step(store, name, arg);
      PL_LeaveCriticalSection(&store->lock);
      return result;
    }
    PL_LeaveCriticalSection(&store->lock);
    PL_Sleep(1);
  }
}

namespace {

// The data of the upload file reach the disk before it is renamed live, so
// a commit that succeeded never leaves a live file whose blocks were lost.
uint32_t FlushUploadFile(const char* temporary) {
  PL_HANDLE file = nullptr;
  uint32_t err = PL_CreateFile(temporary, PL_GENERIC_WRITE, PL_FILE_SHARE_READ | PL_FILE_SHARE_WRITE,
                               PL_OPEN_EXISTING, PL_FILE_ATTRIBUTE_NORMAL, &file);
  if (err != 0) return err;
  err = PL_FlushFileBuffers(file);
  PL_CloseHandle(file);
  return err;
}

}  // namespace

uint32_t FDM_RemoveLeftoverUploads(AdStoreRecord* store) {
  char pattern[kMaxPath];
  if (!BuildPath(pattern, store->path, "*", "~.dat")) return PL_ERROR_INVALID_NAME;
  PL_FIND_DATA found;
  PL_HANDLE find = nullptr;
  uint32_t err = PL_FindFirstFile(pattern, &found, &find);
  if (err != 0) return 0;  // no store folder yet, or nothing left over
  uint32_t removed = 0;
  do {
    if (found.attributes & PL_FILE_ATTRIBUTE_DIRECTORY) continue;
    char path[kMaxPath];
    if (BuildPath(path, store->path, found.fileName, "") && PL_DeleteFile(path) == 0) ++removed;
  } while (PL_FindNextFile(find, &found) == 0);
  PL_FindClose(find);
  if (removed > 0) PL_FlushFolder(store->path);
  PL_EnterCriticalSection(&store->lock);
  FDM_ForgetAllUploads(store);
  PL_LeaveCriticalSection(&store->lock);
  return removed;
}

namespace {

struct CommitPaths {
  char temporary[kMaxPath];
  char final[kMaxPath];
  uint32_t owner;
};

// The order makes the commit durable: the upload file's data, then the
// rename, then the folder entry that the rename changed. A commit that
// answered 0 survives a power cut with the new content; one that did not
// leaves the live file as it was. REQUIRES: the store lock.
uint32_t CommitStep(AdStoreRecord* store, const char* name, void* arg) {
  const CommitPaths& paths = *static_cast<const CommitPaths*>(arg);
  // Asked again: another upload open may have come while readers were waited for.
  uint32_t result = FDM_UploadRefusal(store, name, paths.owner);
  if (result != 0) return result;
  result = FlushUploadFile(paths.temporary);
  if (result == 0) result = PL_MoveFileEx(paths.temporary, paths.final, PL_MOVEFILE_REPLACE_EXISTING);
  if (result == 0) {
    FDM_ForgetUpload(store, name);
    result = PL_FlushFolder(store->path);
  }
  return result;
}

}  // namespace

uint32_t FDM_CommitUploadFile(AdStoreRecord* store, const char* name, uint32_t owner) {
  if (!FDM_IsStoreName(name, kNameField)) return PL_ERROR_INVALID_NAME;
  CommitPaths paths;
  paths.owner = owner;
  if (!BuildPath(paths.temporary, store->path, name, "~.dat") ||
      !BuildPath(paths.final, store->path, name, ".dat")) {
    return PL_ERROR_INVALID_NAME;
  }
  // A refused commit releases nobody.
  PL_EnterCriticalSection(&store->lock);
  const uint32_t refusal = FDM_UploadRefusal(store, name, owner);
  PL_LeaveCriticalSection(&store->lock);
  if (refusal != 0) return refusal;
  return FDM_WithReadersReleased(store, name, CommitStep, &paths);
}
