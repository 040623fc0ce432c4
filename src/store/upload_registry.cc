// Who opened each upload last, and whether a write of it failed. The record
// of a name lives from its upload open until its commit (or until the table
// is full and it is the oldest), so that a client that closed its transfer,
// or reconnected, can still commit its own upload and nobody else's.
#include <cstring>

#include "platform/names.h"
#include "store/ad_store.h"

namespace {

// Store names compare as the store's file names do: ASCII letters without
// regard to case, two-byte GBK characters whole.
bool SameName(const char* a, const char* b) { return PL_NameEquals(a, b, kUploadNameField); }

UploadRecord* Find(AdStoreRecord* store, const char* name) {
  for (UploadRecord& r : store->uploads) {
    if (r.serial != 0 && SameName(r.name, name)) return &r;
  }
  return nullptr;
}

}  // namespace

void FDM_NoteUploadOpen(AdStoreRecord* store, const char* name, uint32_t owner) {
  UploadRecord* record = Find(store, name);
  if (record == nullptr) {
    record = &store->uploads[0];
    for (UploadRecord& r : store->uploads) {  // a free record, else the oldest
      if (r.serial < record->serial) record = &r;
      if (r.serial == 0) break;
    }
  }
  std::memset(record, 0, sizeof *record);
  std::strncpy(record->name, name, kUploadNameField - 1);
  record->owner = owner;
  record->serial = ++store->uploadSerial;
}

void FDM_SpoilUpload(AdStoreRecord* store, const char* name, uint32_t error) {
  store->lock.Lock();
  if (UploadRecord* record = Find(store, name)) {
    if (record->spoiled == 0) record->spoiled = error;
  }
  store->lock.Unlock();
}

uint32_t FDM_UploadRefusal(AdStoreRecord* store, const char* name, uint32_t owner) {
  const UploadRecord* record = Find(store, name);
  // Only the client that opened the upload last may make it live, and not
  // once a write of it failed.
  if (record == nullptr || record->owner != owner) return PL_ERROR_FILE_NOT_FOUND;
  return record->spoiled;
}

void FDM_ForgetUpload(AdStoreRecord* store, const char* name) {
  if (UploadRecord* record = Find(store, name)) std::memset(record, 0, sizeof *record);
}

void FDM_ForgetAllUploads(AdStoreRecord* store) {
  std::memset(store->uploads, 0, sizeof store->uploads);
}
