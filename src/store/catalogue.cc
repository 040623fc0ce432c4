// The version catalogue: 256 rows of ad name and version, with holes left by
// removals, plus the versions of the two update packages, all under one lock.
#include "store/catalogue.h"

#include <cstring>

#include "platform/names.h"
#include "platform/platform.h"
#include "store/ad_store.h"

namespace {

constexpr size_t kRowsBytes = kCatalogueRows * sizeof(AdCatalogueEntry);

bool IsLive(const AdCatalogueEntry& row) {
  return row.version.low != 0 || row.version.high != 0;
}

// Row name against a given name, case ignored, within the name field.
bool SameName(const char* rowName, const char* name) {
  return PL_NameEquals(rowName, name, PL_NAME_FIELD);
}

}  // namespace

uint32_t AdCatalogue::Initialize() {
  auto* rows = static_cast<AdCatalogueEntry*>(PL_HeapAlloc(kRowsBytes));
  if (rows == nullptr) return PL_ERROR_INSUFFICIENT_BUFFER;
  std::memset(rows, 0, kRowsBytes);
  MutexLock lock(&mu_);
  rowCount_ = 0;
  rows_ = rows;
  return 0;
}

void AdCatalogue::Uninitialize() {
  MutexLock lock(&mu_);
  if (rows_ == nullptr) return;
  PL_HeapFree(rows_);
  rows_ = nullptr;
  rowCount_ = 0;
}

uint32_t AdCatalogue::SetAdVersion(const char* name, VersionPair version) {
  // A name that cannot be an ad's file (or does not fit the field) is not kept.
  if (rows_ == nullptr || !FDM_IsAdName(name, PL_NAME_FIELD)) return 0;
  MutexLock lock(&mu_);
  AdCatalogueEntry* rows = rows_;
  for (uint32_t i = 0; i < rowCount_; ++i) {
    if (IsLive(rows[i]) && SameName(rows[i].name, name)) {
      rows[i].version = version;
      return 0;
    }
  }
  // Every row from rowCount_ on is free, so this is the lowest hole or rowCount_.
  for (uint32_t i = 0; i < kCatalogueRows; ++i) {
    if (IsLive(rows[i])) continue;
    std::memset(rows[i].name, 0, PL_NAME_FIELD);
    std::strcpy(rows[i].name, name);  // fits: checked above
    rows[i].version = version;
    if (i >= rowCount_) ++rowCount_;
    break;
  }
  return 0;
}

uint32_t AdCatalogue::GetAdVersions(AdCatalogueEntry* dest, uint32_t* count) const {
  uint32_t n = 0;
  if (rows_ != nullptr) {
    MutexLock lock(&mu_);
    for (uint32_t i = 0; i < rowCount_; ++i) {
      if (IsLive(rows_[i])) dest[n++] = rows_[i];
    }
  }
  *count = n;
  return 0;
}

void AdCatalogue::ClearAdVersions() {
  if (rows_ == nullptr) return;
  MutexLock lock(&mu_);
  std::memset(rows_, 0, rowCount_ * sizeof(AdCatalogueEntry));
  rowCount_ = 0;
}

void AdCatalogue::RemoveAdVersion(const char* name) {
  if (rows_ == nullptr || name == nullptr) return;
  MutexLock lock(&mu_);
  for (uint32_t i = 0; i < rowCount_; ++i) {
    if (SameName(rows_[i].name, name)) {
      std::memset(&rows_[i], 0, sizeof(AdCatalogueEntry));
      break;
    }
  }
}

bool AdCatalogue::HasRoomForScan() const {
  if (rows_ == nullptr) return false;
  MutexLock lock(&mu_);
  return rowCount_ < kCatalogueRows;
}

void AdCatalogue::AppendScanned(const AdCatalogueEntry& entry) {
  if (rows_ == nullptr) return;
  MutexLock lock(&mu_);
  if (rowCount_ >= kCatalogueRows) return;
  rows_[rowCount_] = entry;
  ++rowCount_;
}

uint32_t AdCatalogue::SetClnPakVersion(VersionPair v) {
  MutexLock lock(&mu_);
  clnPakVersion_ = v;
  return 0;
}

uint32_t AdCatalogue::GetClnPakVersion(VersionPair* v) const {
  MutexLock lock(&mu_);
  *v = clnPakVersion_;
  return 0;
}

uint32_t AdCatalogue::SetSrvPakVersion(VersionPair v) {
  MutexLock lock(&mu_);
  srvPakVersion_ = v;
  return 0;
}

uint32_t AdCatalogue::GetSrvPakVersion(VersionPair* v) const {
  MutexLock lock(&mu_);
  *v = srvPakVersion_;
  return 0;
}

uint32_t AdCatalogue::RowCount() const {
  MutexLock lock(&mu_);
  return rowCount_;
}

