// The AdStore: where the store folder is, the store lock, and the open and
// commit operations that turn a store name into a store file.
#include "store/ad_store.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "platform/unique_handle.h"
#include "store/store_failures.h"


namespace {

constexpr char kStoreFolder[] = "ZormADSPath";

// The file name of a store name: name + suffix, into out (kMaxPath
// characters). False when the path of the file would not fit.
bool BuildName(char* out, const AdStoreRecord* store, const char* name, const char* suffix) {
  const int n = std::snprintf(out, kMaxPath, "%s%s", name, suffix);
  return n >= 0 && std::strlen(store->path) + static_cast<uint32_t>(n) < kMaxPath;
}

}  // namespace

uint32_t FDM_StoreFileFacts(AdStoreRecord* store, const char* name, bool upload,
                            PL_FileFacts* facts) {
  char fileName[kMaxPath];
  if (!BuildName(fileName, store, name, upload ? "~.dat" : ".dat")) return PL_ERROR_INVALID_NAME;
  return PL_FileFactsOf(store->path, fileName, facts);
}

void FDM_GetStorePath(char* buffer) {
  // A host path too long for the folder leaves the folder relative.
  if (!PL_StoreFolderOf(kStoreFolder, buffer, kMaxPath)) {
    std::snprintf(buffer, kMaxPath, "%s%c", kStoreFolder, PL_PATH_SEPARATOR);
  }
}

uint32_t FDM_CreateStore(AdStoreRecord** store) {
  AdStoreRecord* made = new (std::nothrow) AdStoreRecord();
  if (made == nullptr) return PL_ERROR_NOT_ENOUGH_MEMORY;
  FDM_GetStorePath(made->path);
  made->heldFileWaitMs = kHeldFileWaitMs;
  *store = made;
  return 0;
}

void FDM_DestroyStore(AdStoreRecord* store) {
  if (store == nullptr) return;
  delete store;
}

uint32_t FDM_OpenStoreFile(AdStoreRecord* store, const char* fileName, PL_HANDLE* file) {
  return PL_FileOpenRead(store->path, fileName, file);
}

uint32_t FDM_OpenDownloadFile(AdStoreRecord* store, const char* name, PL_HANDLE* file) {
  if (!FDM_IsStoreName(name, PL_NAME_FIELD)) return PL_ERROR_INVALID_NAME;
  char fileName[kMaxPath];
  if (!BuildName(fileName, store, name, ".dat")) return PL_ERROR_INVALID_NAME;
  uint32_t result = 0;
  {
    MutexLock hold(&store->lock);
    // Read only: nothing a downloader sends can change the live file.
    result = PL_FileOpenRead(store->path, fileName, file);
  }
  FDM_NoteFailure(counters::kStoreOpenDownload, name, result);
  return result;
}

namespace {

// The upload open under the store lock. *opened: the open itself was tried
// (a refusal for want of a record tried nothing).
uint32_t OpenUploadLocked(AdStoreRecord* store, const char* fileName, const char* name, uint32_t owner,
                          PL_HANDLE* file, bool* opened) REQUIRES(store->lock) {
  *opened = false;
  // The record comes first: an open that could not be recorded touches
  // nothing.
  UploadRecord* record = FDM_UploadRecordFor(store, owner);
  if (record == nullptr) return PL_ERROR_NOT_ENOUGH_MEMORY;
  *opened = true;
  // A write open shares reading only: a second uploader's open of the name
  // fails (32) before it can truncate the first one's data. The first
  // upload makes the store folder.
  uint32_t result = PL_FileOpenWrite(store->path, fileName, PL_WRITE_TRUNCATE, file);
  if (result == PL_ERROR_PATH_NOT_FOUND) {
    result = PL_FolderCreate(store->path);
    if (result == 0 || result == PL_ERROR_ALREADY_EXISTS) {
      result = PL_FileOpenWrite(store->path, fileName, PL_WRITE_TRUNCATE, file);
    }
  }
  if (result == 0) FDM_NoteUploadOpen(store, record, name, owner);
  return result;
}

}  // namespace

uint32_t FDM_OpenUploadFile(AdStoreRecord* store, const char* name, uint32_t owner,
                            PL_HANDLE* file) {
  if (!FDM_IsStoreName(name, PL_NAME_FIELD)) return PL_ERROR_INVALID_NAME;
  char fileName[kMaxPath];
  if (!BuildName(fileName, store, name, "~.dat")) return PL_ERROR_INVALID_NAME;
  uint32_t result = 0;
  bool opened = false;
  {
    MutexLock hold(&store->lock);
    result = OpenUploadLocked(store, fileName, name, owner, file, &opened);
  }
  if (opened) FDM_NoteFailure(counters::kStoreOpenUpload, name, result);
  return result;
}

namespace {

constexpr uint32_t kReaderPollMs = 1;   // a chunk being served ends soon
constexpr uint32_t kHeldPollMs = 20;    // another program's hold lasts longer

StoreClock::time_point After(StoreClock::time_point from, uint32_t ms,
                             StoreClock::time_point until) {
  return std::min(from + std::chrono::milliseconds(ms), until);
}

}  // namespace

uint32_t FDM_WithReadersReleased(AdStoreRecord* store, const char* name, FDM_StoreStep step,
                                 void* arg, StoreClock::time_point until) {
  // A reader whose chunk a worker is serving closes its file when that
  // chunk is done; a file another program holds is free again when that
  // program lets go. Both are waited for without the store lock, since the
  // worker may be about to take it and every download open needs it; a
  // reader that opens meanwhile is released on the next round. The bounds
  // are read from the clock: a sleep lasts longer than asked (on Windows a
  // 1 ms sleep takes a tick of the system timer, about 15.6 ms).
  const StoreClock::time_point readersUntil = After(StoreClock::now(), kReaderWaitMs, until);
  StoreClock::time_point heldUntil = StoreClock::time_point::max();  // from the first hold
  for (;;) {
    bool readersBusy = false;
    StoreStepResult done{};
    {
      MutexLock hold(&store->lock);
      const uint32_t busy =
          store->releaseReaders != nullptr ? store->releaseReaders(name, store->releaseUser) : 0;
      readersBusy = busy != 0 && StoreClock::now() < readersUntil;
      if (!readersBusy) done = step(store, name, arg);
    }
    if (readersBusy) {
      PL_Sleep(kReaderPollMs);
      continue;
    }
    if (!done.held) return done.result;
    const StoreClock::time_point now = StoreClock::now();
    if (heldUntil == StoreClock::time_point::max()) {
      heldUntil = After(now, store->heldFileWaitMs, until);
    }
    if (now >= heldUntil) return done.result;
    PL_Sleep(kHeldPollMs);
  }
}

namespace {

// The data of the upload file reach the disk before it is renamed live, so
// a commit that succeeded never leaves a live file whose blocks were lost.
uint32_t FlushUploadFile(const AdStoreRecord* store, const char* temporary) {
  UniqueHandle file;
  const uint32_t err = PL_FileOpenWrite(store->path, temporary, PL_WRITE_EXISTING, file.out());
  if (err != 0) return err;
  return PL_FileFlush(file.get());
}

}  // namespace

namespace {

void CollectUploadFile(const char* fileName, void* names) {
  if (FDM_IsUploadFileName(fileName)) {
    static_cast<std::vector<std::string>*>(names)->emplace_back(fileName);
  }
}

}  // namespace

uint32_t FDM_RemoveLeftoverUploads(AdStoreRecord* store) {
  std::vector<std::string> leftovers;
  PL_FolderList(store->path, CollectUploadFile, &leftovers);
  if (leftovers.empty()) return 0;  // no store folder yet, or nothing left over
  uint32_t removed = 0;
  for (const std::string& fileName : leftovers) {
    const uint32_t result = PL_FileDelete(store->path, fileName.c_str());
    if (result == 0) ++removed;
    FDM_NoteFailure(counters::kStoreScan, fileName.c_str(), result);
  }
  if (removed > 0) PL_FolderSync(store->path);
  {
    MutexLock hold(&store->lock);
    FDM_ForgetAllUploads(store);
  }
  return removed;
}

namespace {

struct CommitPaths {
  char temporary[kMaxPath];
  char final[kMaxPath];
  uint32_t owner;
  bool failed;  // the last step's result came from a file call, not a refusal
};

// The order makes the commit durable: the upload file's data, then the
// rename, then the folder entry that the rename changed. A commit that
// answered 0 survives a power cut with the new content; one that did not
// leaves the live file as it was. The flush and the rename may meet a file
// another program holds (an antivirus or backup tool that opened it
// without delete sharing); those are tried again, the owner's right to
// commit checked anew each time.
StoreStepResult CommitStep(AdStoreRecord* store, const char* name, void* arg)
    REQUIRES(store->lock) {
  CommitPaths& paths = *static_cast<CommitPaths*>(arg);
  paths.failed = false;
  // Asked again: another upload open may have come while readers were waited for.
  uint32_t result = FDM_UploadRefusal(store, name, paths.owner);
  if (result != 0) return {result, false};
  paths.failed = true;
  result = FlushUploadFile(store, paths.temporary);
  if (result == 0) result = PL_FileRename(store->path, paths.temporary, paths.final);
  if (result != 0) return {result, FDM_HeldByAnother(result)};
  FDM_ForgetUpload(store, name);
  return {PL_FolderSync(store->path), false};
}

}  // namespace

uint32_t FDM_CommitUploadFile(AdStoreRecord* store, const char* name, uint32_t owner) {
  if (!FDM_IsStoreName(name, PL_NAME_FIELD)) return PL_ERROR_INVALID_NAME;
  CommitPaths paths;
  paths.owner = owner;
  paths.failed = false;
  if (!BuildName(paths.temporary, store, name, "~.dat") ||
      !BuildName(paths.final, store, name, ".dat")) {
    return PL_ERROR_INVALID_NAME;
  }
  // A refused commit releases nobody.
  uint32_t refusal = 0;
  {
    MutexLock hold(&store->lock);
    refusal = FDM_UploadRefusal(store, name, owner);
  }
  if (refusal != 0) return refusal;
  const uint32_t result = FDM_WithReadersReleased(store, name, CommitStep, &paths);
  if (paths.failed) FDM_NoteFailure(counters::kStoreCommit, name, result);
  return result;
}
