// The version catalogue: 256 rows of ad name and version, with holes left by
// removals, plus the versions of the two update packages, all under one lock.
#include "store/catalogue.h"

#include <cstring>

#include "platform/names.h"
#include "store/ad_store.h"

AdCatalogueRecord AdCatalogue;

namespace {

constexpr uint32_t kNameField = sizeof(AdCatalogueEntry::name);

bool IsLive(const AdCatalogueEntry& row) {
  return row.version.low != 0 || row.version.high != 0;
}

// Row name against a given name, case ignored, within the name field.
bool SameName(const char* rowName, const char* name) {
  return PL_NameEquals(rowName, name, kNameField);
}

// The lock exists only between AVM_Initialize and AVM_Uninitialize; the
// package versions stay readable outside that span, with no other thread
// running then.
void Lock() {
  if (AdCatalogue.rows != nullptr) PL_EnterCriticalSection(&AdCatalogue.lock);
}
void Unlock() {
  if (AdCatalogue.rows != nullptr) PL_LeaveCriticalSection(&AdCatalogue.lock);
}

}  // namespace

uint32_t AVM_Initialize() {
  auto* rows = static_cast<AdCatalogueEntry*>(
      PL_HeapAlloc(kCatalogueRows * sizeof(AdCatalogueEntry)));
  if (rows == nullptr) return PL_ERROR_INSUFFICIENT_BUFFER;
  std::memset(rows, 0, kCatalogueRows * sizeof(AdCatalogueEntry));
  PL_InitializeCriticalSection(&AdCatalogue.lock);
  AdCatalogue.rowCount = 0;
  AdCatalogue.rows = rows;
  return 0;
}

void AVM_Uninitialize() {
  if (AdCatalogue.rows == nullptr) return;
  PL_HeapFree(AdCatalogue.rows);
  AdCatalogue.rows = nullptr;
  AdCatalogue.rowCount = 0;
  PL_DeleteCriticalSection(&AdCatalogue.lock);
}

uint32_t AVM_SetAdVersion(const char* name, VersionPair version) {
  // A name that cannot be a store file (or does not fit the field) is not kept.
  if (AdCatalogue.rows == nullptr || !FDM_IsStoreName(name, kNameField)) return 0;
  Lock();
  AdCatalogueEntry* rows = AdCatalogue.rows;
  for (uint32_t i = 0; i < AdCatalogue.rowCount; ++i) {
    if (IsLive(rows[i]) && SameName(rows[i].name, name)) {
      rows[i].version = version;
      Unlock();
      return 0;
    }
  }
  // Every row from rowCount on is free, so this is the lowest hole or rowCount.
  for (uint32_t i = 0; i < kCatalogueRows; ++i) {
    if (IsLive(rows[i])) continue;
    std::memset(rows[i].name, 0, kNameField);
    std::strcpy(rows[i].name, name);  // fits: checked above
    rows[i].version = version;
    if (i >= AdCatalogue.rowCount) ++AdCatalogue.rowCount;
    break;
  }
  Unlock();
  return 0;
}

uint32_t AVM_GetAdVersions(AdCatalogueEntry* dest, uint32_t* count) {
  uint32_t n = 0;
  if (AdCatalogue.rows != nullptr) {
    Lock();
    for (uint32_t i = 0; i < AdCatalogue.rowCount; ++i) {
      if (IsLive(AdCatalogue.rows[i])) dest[n++] = AdCatalogue.rows[i];
    }
    Unlock();
  }
  *count = n;
  return 0;
}

void AVM_ClearAdVersions() {
  if (AdCatalogue.rows == nullptr) return;
  Lock();
  std::memset(AdCatalogue.rows, 0, AdCatalogue.rowCount * sizeof(AdCatalogueEntry));
  AdCatalogue.rowCount = 0;
  Unlock();
}

void AVM_RemoveAdVersion(const char* name) {
  if (AdCatalogue.rows == nullptr || name == nullptr) return;
  Lock();
  for (uint32_t i = 0; i < AdCatalogue.rowCount; ++i) {
    if (SameName(AdCatalogue.rows[i].name, name)) {
      std::memset(&AdCatalogue.rows[i], 0, sizeof(AdCatalogueEntry));
      break;
    }
  }
  Unlock();
}

uint32_t AVM_SetClnPakVersion(VersionPair v) {
  Lock();
  AdCatalogue.clnPakVersion = v;
  Unlock();
  return 0;
}

uint32_t AVM_GetClnPakVersion(VersionPair* v) {
  Lock();
  *v = AdCatalogue.clnPakVersion;
  Unlock();
  return 0;
}

uint32_t AVM_SetSrvPakVersion(VersionPair v) {
  Lock();
  AdCatalogue.srvPakVersion = v;
  Unlock();
  return 0;
}

uint32_t AVM_GetSrvPakVersion(VersionPair* v) {
  Lock();
  *v = AdCatalogue.srvPakVersion;
  Unlock();
  return 0;
}
