// The version catalogue: ad class names with their versions, and the
// versions of the two update packages.
#pragma once

#include <cstdint>

#include "base/mutex.h"
#include "platform/names.h"

struct VersionPair {
  uint32_t low;
  uint32_t high;  // printed first: "%d-%d" with high, low
};
struct AdCatalogueEntry {
  VersionPair version;  // zero pair = free row
  char name[PL_NAME_FIELD];
};
static_assert(sizeof(VersionPair) == 8, "wire layout");
static_assert(sizeof(AdCatalogueEntry) == 40, "wire layout");

constexpr uint32_t kCatalogueRows = 256;

// Made by the engine at start and destroyed at stop. The rows exist between
// Initialize and Uninitialize: without them an ad row is neither kept nor
// listed. The package versions live as long as the object; the engine hands
// the last run's to the constructor, so they carry over a stop and start.
struct AdStoreRecord;

class AdCatalogue {
 public:
  explicit AdCatalogue(VersionPair clnPakVersion = {0, 0}, VersionPair srvPakVersion = {0, 0})
      : clnPakVersion_(clnPakVersion), srvPakVersion_(srvPakVersion) {}
  ~AdCatalogue() { Uninitialize(); }
  AdCatalogue(const AdCatalogue&) = delete;
  AdCatalogue& operator=(const AdCatalogue&) = delete;

  // 0, or 122 when the rows cannot be allocated.
  uint32_t Initialize() EXCLUDES(mu_);
  void Uninitialize() EXCLUDES(mu_);

  // Sets the version of the row of that name (case ignored), else fills the
  // lowest free row; a full catalogue drops it. A name that cannot be a
  // store file is not kept. Always 0.
  uint32_t SetAdVersion(const char* name, VersionPair version) EXCLUDES(mu_);
  // dest has room for 256 entries.
  uint32_t GetAdVersions(AdCatalogueEntry* dest, uint32_t* count) const EXCLUDES(mu_);
  void ClearAdVersions() EXCLUDES(mu_);
  void RemoveAdVersion(const char* name) EXCLUDES(mu_);
  // The store scan's rows: appended after the last row in use, names not
  // compared; false when there is no room (or no rows).
  bool HasRoomForScan() const EXCLUDES(mu_);
  void AppendScanned(const AdCatalogueEntry& entry) EXCLUDES(mu_);

  uint32_t SetClnPakVersion(VersionPair v) EXCLUDES(mu_);
  uint32_t GetClnPakVersion(VersionPair* v) const EXCLUDES(mu_);
  uint32_t SetSrvPakVersion(VersionPair v) EXCLUDES(mu_);
  uint32_t GetSrvPakVersion(VersionPair* v) const EXCLUDES(mu_);

  // For tests: the rows up to the last one in use, holes included.
  uint32_t RowCount() const EXCLUDES(mu_);
  bool HasRows() const { return rows_ != nullptr; }
  AdCatalogueEntry RowAt(uint32_t row) const EXCLUDES(mu_);

 private:
  mutable Mutex mu_;
  // kCatalogueRows rows while initialised; the pointer changes only in
  // Initialize and Uninitialize, with no other thread using the catalogue.
  AdCatalogueEntry* rows_ PT_GUARDED_BY(mu_) = nullptr;
  uint32_t rowCount_ GUARDED_BY(mu_) = 0;
  VersionPair clnPakVersion_ GUARDED_BY(mu_);
  VersionPair srvPakVersion_ GUARDED_BY(mu_);
};

// Store scan (mode 0) and clear (any other mode); always 0.
uint32_t AVM_ProcessADSVersion(AdStoreRecord* store, AdCatalogue* catalogue, uint32_t mode);
// Reads the header of one file of the store folder into the catalogue: the
// package versions, or an ad row under its header name. An upload's temporary file and an ad
// whose header name is not a plain store name enter nothing (the latter is
// logged with the reason).
uint32_t AVM_ReadVersionFile(AdStoreRecord* store, AdCatalogue* catalogue, const char* fileName);
uint32_t AVM_DeleteAdFile(AdStoreRecord* store, AdCatalogue* catalogue, const char* name);
