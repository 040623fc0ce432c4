// Who opened which upload, and whether a write of it failed. Each client
// address has at most one record, the upload it opened last; the record
// lives from that open until its commit, the address's next upload open or
// another address's open of the same name, so that a client that closed its
// transfer, or reconnected, can still commit its own upload and nobody
// else's. A client's opens replace only its own record: one client opening
// many names never pushes out another's.
#include <cstring>
#include <span>

#include "platform/names.h"
#include "store/ad_store.h"

namespace {

// The records, for a loop. Every walk goes through here: clang's analysis
// does not see a range-for over the guarded array itself, but it checks
// each call of this.
std::span<UploadRecord, kUploadRecords> Records(AdStoreRecord* store) REQUIRES(store->lock) {
  return store->uploads;
}

// Store names compare as the store's file names do: ASCII letters without
// regard to case, two-byte GBK characters whole.
bool SameName(const char* a, const char* b) { return PL_NameEquals(a, b, PL_NAME_FIELD); }

UploadRecord* Find(AdStoreRecord* store, const char* name) REQUIRES(store->lock) {
  for (UploadRecord& r : Records(store)) {
    if (r.serial != 0 && SameName(r.name, name)) return &r;
  }
  return nullptr;
}

// Asks the client table, whose lock comes after the store's.
bool Connected(AdStoreRecord* store, uint32_t owner) REQUIRES(store->lock) {
  return store->ownerConnected == nullptr || store->ownerConnected(owner, store->releaseUser);
}

}  // namespace

UploadRecord* FDM_UploadRecordFor(AdStoreRecord* store, uint32_t owner) {
  UploadRecord* free = nullptr;
  for (UploadRecord& r : Records(store)) {
    if (r.serial != 0 && r.owner == owner) return &r;
    if (r.serial == 0 && free == nullptr) free = &r;
  }
  if (free != nullptr) return free;
  // Every record is another address's: one per address, as many as the
  // client table has addresses, so while this client is connected at least
  // one of them belongs to an address that is not. Its oldest such record
  // goes; a connected client's record never does.
  UploadRecord* oldest = nullptr;
  for (UploadRecord& r : Records(store)) {
    if ((oldest == nullptr || r.serial < oldest->serial) && !Connected(store, r.owner)) {
      oldest = &r;
    }
  }
  return oldest;
}

void FDM_NoteUploadOpen(AdStoreRecord* store, UploadRecord* record, const char* name,
                        uint32_t owner) {
  // The last opener of a name alone may commit it (its open truncated the
  // file that an earlier opener wrote).
  UploadRecord* other = Find(store, name);
  if (other != nullptr && other != record) std::memset(other, 0, sizeof *other);
  std::memset(record, 0, sizeof *record);
  std::strncpy(record->name, name, PL_NAME_FIELD - 1);
  record->owner = owner;
  record->serial = ++store->uploadSerial;
}

void FDM_SpoilUpload(AdStoreRecord* store, const char* name, uint32_t error) {
  MutexLock hold(&store->lock);
  if (UploadRecord* record = Find(store, name)) {
    if (record->spoiled == 0) record->spoiled = error;
  }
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
  const std::span<UploadRecord, kUploadRecords> records = Records(store);
  std::memset(records.data(), 0, records.size_bytes());
}

uint32_t FDM_UploadsOpen(AdStoreRecord* store) {
  MutexLock hold(&store->lock);
  uint32_t open = 0;
  for (const UploadRecord& r : Records(store)) {
    if (r.serial != 0) ++open;
  }
  return open;
}

void FDM_ListUploads(AdStoreRecord* store, std::vector<UploadRecord>* records) {
  records->clear();
  records->reserve(kUploadRecords);
  MutexLock hold(&store->lock);
  for (const UploadRecord& r : Records(store)) {
    if (r.serial != 0) records->push_back(r);
  }
}
