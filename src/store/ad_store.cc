// The AdStore: where the store folder is, the store lock, and the open and
// commit operations that turn a store name into a store file.
#include "store/ad_store.h"

#include <cstdio>
#include <cstring>

#include "net/client_table.h"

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
  if (!FDM_IsStoreName(name, kNameField)) return kRefusedName;
  char path[kMaxPath];
  if (!BuildPath(path, store->path, name, ".dat")) return kRefusedName;
  PL_EnterCriticalSection(&store->lock);
  const uint32_t result = FDM_OpenFile(path, true, false, file);
  PL_LeaveCriticalSection(&store->lock);
  return result;
}

uint32_t FDM_OpenUploadFile(AdStoreRecord* store, const char* name, PL_HANDLE* file) {
  if (!FDM_IsStoreName(name, kNameField)) return kRefusedName;
  char path[kMaxPath];
  if (!BuildPath(path, store->path, name, "~.dat")) return kRefusedName;
  return FDM_OpenFile(path, true, true, file);
}

uint32_t FDM_CommitUploadFile(AdStoreRecord* store, const char* name) {
  if (!FDM_IsStoreName(name, kNameField)) return kRefusedName;
  char temporary[kMaxPath];
  char final[kMaxPath];
  if (!BuildPath(temporary, store->path, name, "~.dat") ||
      !BuildPath(final, store->path, name, ".dat")) {
    return kRefusedName;
  }
  // Under the store lock no download open can slip in between the release
  // of the reader of the old file and the rename.
  PL_EnterCriticalSection(&store->lock);
  RSM_CloseResourceUser(name);
  const uint32_t result = PL_MoveFileEx(temporary, final, PL_MOVEFILE_REPLACE_EXISTING);
  PL_LeaveCriticalSection(&store->lock);
  return result;
}
