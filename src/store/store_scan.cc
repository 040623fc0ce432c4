// The walk over the store folder: at start it reads every file's header into
// the catalogue; on a clear it deletes everything but the client update
// package. Also the deletion of one ad file with its catalogue row.
#include <cstdio>
#include <cstring>

#include "base/log.h"
#include "base/messages.h"
#include "platform/names.h"
#include "base/bytes.h"
#include "store/ad_store.h"
#include "store/catalogue.h"

namespace {

constexpr char kClnPakFile[] = "ClnUpdatePak.dat";
constexpr char kSrvPakFile[] = "SrvUpdatePak.dat";
constexpr uint32_t kPackageHeader = 32;  // bytes read of an update package
constexpr uint32_t kAdHeader = 64;       // bytes read of any other file
constexpr uint32_t kOffVersion = 16;     // low at 16, high at 20
constexpr uint32_t kOffName = 32;        // 32-byte name field of an ad file
constexpr uint32_t kNameField = 32;

const char* FileNameOf(const char* path) {
  const char* slash = std::strrchr(path, '\\');
  return slash != nullptr ? slash + 1 : path;
}

VersionPair VersionOf(const uint8_t* header) {
  return VersionPair{bytes::GetU32(header + kOffVersion), bytes::GetU32(header + kOffVersion + 4)};
}

// Appends one ad row straight from a header, after the last row in use and
// without comparing names. The name is cut at 31 characters when its field
// holds no terminator. A header name that is not a plain store name enters
// nothing: the catalogue hands its names to every café machine, which may
// use them as file names.
void EnterAd(AdCatalogue* catalogue, const char* fileName, const uint8_t* header) {
  if (!catalogue->HasRoomForScan()) return;
  char name[kNameField] = {};
  const char* field = reinterpret_cast<const char*>(header + kOffName);
  size_t length = 0;
  while (length < kNameField - 1 && field[length] != '\0') ++length;
  std::memcpy(name, field, length);
  const StoreNameFault fault = FDM_StoreNameFault(name, kNameField);
  if (fault != StoreNameFault::kNone) {
    LOG_Write("Store scan skipped %s: its header name is %s\n", fileName,
              FDM_StoreNameFaultText(fault));
    return;
  }
  AdCatalogueEntry row;
  std::memset(&row, 0, sizeof row);
  std::memcpy(row.name, name, length);
  row.version = VersionOf(header);
  catalogue->AppendScanned(row);
  LOG_Write(MSG_SCAN_AD, row.name, static_cast<int>(row.version.high),
            static_cast<int>(row.version.low));
}

}  // namespace

uint32_t AVM_ProcessADSVersion(AdCatalogue* catalogue, uint32_t mode) {
  char store[kMaxPath];
  FDM_GetStorePath(store);
  char pattern[kMaxPath];
  if (std::snprintf(pattern, sizeof pattern, "%s*.*", store) >= static_cast<int>(sizeof pattern)) {
    return 0;
  }
  PL_FIND_DATA entry;
  PL_HANDLE find = nullptr;
  if (PL_FindFirstFile(pattern, &entry, &find) != 0) return 0;  // no store folder yet
  do {
    if (std::strcmp(entry.fileName, ".") == 0 || std::strcmp(entry.fileName, "..") == 0) {
      continue;
    }
    char full[kMaxPath];
    const int n = std::snprintf(full, sizeof full, "%s%s", store, entry.fileName);
    if (n < 0 || n >= static_cast<int>(sizeof full)) continue;
    if (mode == 0) {
      AVM_ReadVersionFile(catalogue, full);
    } else {
      AVM_ClearVersionFile(full);
    }
  } while (PL_FindNextFile(find, &entry) == 0);
  PL_FindClose(find);
  if (mode != 0) catalogue->ClearAdVersions();
  return 0;
}

uint32_t AVM_ReadVersionFile(AdCatalogue* catalogue, const char* fullPath) {
  const char* fileName = FileNameOf(fullPath);
  // An interrupted upload's temporary file was never committed: no row.
  if (FDM_IsUploadFileName(fileName)) return 0;
  PL_HANDLE file = nullptr;
  const uint32_t opened = FDM_OpenFile(fullPath, false, false, &file);
  if (opened != 0) return opened;

  uint8_t header[kAdHeader];
  uint32_t result;
  if (PL_NameEquals(fileName, kClnPakFile)) {
    result = FDM_ReadFile(file, header, 0, kPackageHeader, nullptr);
    if (result == 0) {
      const VersionPair v = VersionOf(header);
      catalogue->SetClnPakVersion(v);
      LOG_Write(MSG_SCAN_CLNPAK, static_cast<int>(v.high), static_cast<int>(v.low));
    }
  } else if (PL_NameEquals(fileName, kSrvPakFile)) {
    result = FDM_ReadFile(file, header, 0, kPackageHeader, nullptr);
    if (result == 0) {
      const VersionPair v = VersionOf(header);
      catalogue->SetSrvPakVersion(v);
      LOG_Write(MSG_SCAN_SRVPAK, static_cast<int>(v.high), static_cast<int>(v.low));
    }
  } else {
    result = FDM_ReadFile(file, header, 0, kAdHeader, nullptr);
    if (result == 0) EnterAd(catalogue, fileName, header);
  }
  FDM_CloseFile(file);
  return result;
}

namespace {

// REQUIRES: the store lock, no reader of the name left.
uint32_t DeleteStep(AdStoreRecord* store, const char* name, void* path) {
  (void)store;
  (void)name;
  return PL_DeleteFile(static_cast<const char*>(path));
}

}  // namespace

uint32_t AVM_ClearVersionFile(const char* fullPath) {
  const char* fileName = FileNameOf(fullPath);
  if (PL_NameEquals(fileName, kClnPakFile)) return 0;

  // The store name is the file name up to its last dot.
  char name[kMaxPath];
  std::snprintf(name, sizeof name, "%s", fileName);
  char* dot = std::strrchr(name, '.');
  if (dot != nullptr) *dot = '\0';
  // Every reader is released first, so the file goes whoever reads it.
  FDM_WithReadersReleased(&AdStore, name, DeleteStep, const_cast<char*>(fullPath));
  return 0;
}

uint32_t AVM_DeleteAdFile(AdCatalogue* catalogue, const char* name) {
  if (!FDM_IsStoreName(name, kNameField)) return 0;
  char store[kMaxPath];
  FDM_GetStorePath(store);
  char path[kMaxPath];
  const int n = std::snprintf(path, sizeof path, "%s%s.dat", store, name);
  if (n < 0 || n >= static_cast<int>(sizeof path)) return 0;
  FDM_WithReadersReleased(&AdStore, name, DeleteStep, path);  // a missing file: only the row goes
  catalogue->RemoveAdVersion(name);
  return 0;
}
