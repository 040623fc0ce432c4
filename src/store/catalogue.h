// The version catalogue: ad class names with their versions, and the
// versions of the two update packages.
#pragma once

#include <cstdint>

#include "platform/platform.h"

struct VersionPair {
  uint32_t low;
  uint32_t high;  // printed first: "%d-%d" with high, low
};
struct AdCatalogueEntry {
  VersionPair version;  // zero pair = free row
  char name[32];
};
static_assert(sizeof(VersionPair) == 8, "wire layout");
static_assert(sizeof(AdCatalogueEntry) == 40, "wire layout");

constexpr uint32_t kCatalogueRows = 256;

struct AdCatalogueRecord {
  AdCatalogueEntry* rows;
  uint32_t rowCount;
  PL_CRITICAL_SECTION lock;
  VersionPair clnPakVersion;
  VersionPair srvPakVersion;
};
extern AdCatalogueRecord AdCatalogue;

uint32_t AVM_Initialize();
void AVM_Uninitialize();
uint32_t AVM_SetAdVersion(const char* name, VersionPair version);
// dest has room for 256 entries.
uint32_t AVM_GetAdVersions(AdCatalogueEntry* dest, uint32_t* count);
void AVM_ClearAdVersions();
void AVM_RemoveAdVersion(const char* name);
uint32_t AVM_SetClnPakVersion(VersionPair v);
uint32_t AVM_GetClnPakVersion(VersionPair* v);
uint32_t AVM_SetSrvPakVersion(VersionPair v);
uint32_t AVM_GetSrvPakVersion(VersionPair* v);

// Store scan (mode 0) and clear (any other mode); always 0.
uint32_t AVM_ProcessADSVersion(uint32_t mode);
// Reads the header of one file of the store folder into the catalogue: the
// package versions, or an ad row under its header name. An upload's temporary file and an ad
// whose header name is not a plain store name enter nothing (the latter is
// logged with the reason).
uint32_t AVM_ReadVersionFile(const char* fileName);
uint32_t AVM_ClearVersionFile(const char* fileName);
uint32_t AVM_DeleteAdFile(const char* name);
