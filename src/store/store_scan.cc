// The walk over the store folder: at start it reads every file's header into
// the catalogue; on a clear it deletes everything but the client update
// package. Also the deletion of one ad file with its catalogue row.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/log.h"
#include "base/messages.h"
#include "platform/names.h"
#include "platform/unique_handle.h"
#include "base/bytes.h"
#include "store/ad_store.h"
#include "store/catalogue.h"
#include "store/store_failures.h"

namespace {

constexpr char kClnPakFile[] = "ClnUpdatePak.dat";
constexpr char kSrvPakFile[] = "SrvUpdatePak.dat";
constexpr uint32_t kPackageHeader = 32;  // bytes read of an update package
constexpr uint32_t kAdHeader = 64;       // bytes read of any other file
constexpr uint32_t kOffVersion = 16;     // low at 16, high at 20
constexpr uint32_t kOffName = 32;        // 32-byte name field of an ad file

VersionPair VersionOf(const uint8_t* header) {
  return VersionPair{bytes::GetU32(header + kOffVersion), bytes::GetU32(header + kOffVersion + 4)};
}

// Appends one ad row straight from a header, after the last row in use and
// without comparing names. The name is cut at 31 characters when its field
// holds no terminator. A header name that is not an ad name enters nothing:
// the catalogue hands its names to every café machine, which may use them
// as file names, and a row of a package's name would send them to the
// package's file.
void EnterAd(AdCatalogue* catalogue, const char* fileName, const uint8_t* header) {
  if (!catalogue->HasRoomForScan()) return;
  char name[PL_NAME_FIELD] = {};
  const char* field = reinterpret_cast<const char*>(header + kOffName);
  size_t length = 0;
  while (length < PL_NAME_FIELD - 1 && field[length] != '\0') ++length;
  std::memcpy(name, field, length);
  const StoreNameFault fault = FDM_AdNameFault(name, PL_NAME_FIELD);
  if (fault != StoreNameFault::kNone) {
    LOG_Write("Store scan skipped %s: its header name %s\n", fileName,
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

void CollectName(const char* fileName, void* names) {
  static_cast<std::vector<std::string>*>(names)->emplace_back(fileName);
}

// With no reader of the name left. A file another program holds is tried
// again.
StoreStepResult DeleteStep(AdStoreRecord* store, const char* name, void* fileName)
    REQUIRES(store->lock) {
  (void)name;
  const uint32_t result = PL_FileDelete(store->path, static_cast<const char*>(fileName));
  return {result, FDM_HeldByAnother(result)};
}

uint32_t ClearFile(AdStoreRecord* store, const char* fileName, StoreClock::time_point until) {
  if (PL_NameEquals(fileName, kClnPakFile)) return 0;

  // The store name is the file name up to its last dot.
  char name[kMaxPath];
  std::snprintf(name, sizeof name, "%s", fileName);
  char* dot = std::strrchr(name, '.');
  if (dot != nullptr) *dot = '\0';
  // Every reader is released first, so the file goes whoever reads it.
  const uint32_t result =
      FDM_WithReadersReleased(store, name, DeleteStep, const_cast<char*>(fileName), until);
  if (result != PL_ERROR_FILE_NOT_FOUND) FDM_NoteFailure(counters::kStoreClear, fileName, result);
  return 0;
}

}  // namespace

uint32_t AVM_ProcessADSVersion(AdStoreRecord* store, AdCatalogue* catalogue, uint32_t mode) {
  std::vector<std::string> names;
  const uint32_t listed = PL_FolderList(store->path, CollectName, &names);
  if (listed != 0) {
    // No store folder yet is no failure.
    if (listed != PL_ERROR_FILE_NOT_FOUND && listed != PL_ERROR_PATH_NOT_FOUND) {
      FDM_NoteFailure(mode == 0 ? counters::kStoreScan : counters::kStoreClear, "", listed);
    }
    return 0;
  }
  // A clear waits for busy readers and held files kClearWaitMs in all, not
  // per file: once that is spent, each file left is tried once.
  const StoreClock::time_point clearUntil =
      StoreClock::now() + std::chrono::milliseconds(kClearWaitMs);
  for (const std::string& fileName : names) {
    if (mode == 0) {
      AVM_ReadVersionFile(store, catalogue, fileName.c_str());
    } else {
      ClearFile(store, fileName.c_str(), clearUntil);
    }
  }
  if (mode != 0) catalogue->ClearAdVersions();
  return 0;
}

uint32_t AVM_ReadVersionFile(AdStoreRecord* store, AdCatalogue* catalogue, const char* fileName) {
  // An interrupted upload's temporary file was never committed: no row.
  if (FDM_IsUploadFileName(fileName)) return 0;
  UniqueHandle file;
  const uint32_t opened = FDM_OpenStoreFile(store, fileName, file.out());
  if (opened != 0) {
    FDM_NoteFailure(counters::kStoreScan, fileName, opened);
    return opened;
  }

  uint8_t header[kAdHeader];
  uint32_t result;
  if (PL_NameEquals(fileName, kClnPakFile)) {
    result = FDM_ReadFile(file.get(), header, 0, kPackageHeader);
    if (result == 0) {
      const VersionPair v = VersionOf(header);
      catalogue->SetClnPakVersion(v);
      LOG_Write(MSG_SCAN_CLNPAK, static_cast<int>(v.high), static_cast<int>(v.low));
    }
  } else if (PL_NameEquals(fileName, kSrvPakFile)) {
    result = FDM_ReadFile(file.get(), header, 0, kPackageHeader);
    if (result == 0) {
      const VersionPair v = VersionOf(header);
      catalogue->SetSrvPakVersion(v);
      LOG_Write(MSG_SCAN_SRVPAK, static_cast<int>(v.high), static_cast<int>(v.low));
    }
  } else {
    result = FDM_ReadFile(file.get(), header, 0, kAdHeader);
    if (result == 0) EnterAd(catalogue, fileName, header);
  }
  FDM_NoteFailure(counters::kStoreScan, fileName, result);
  return result;
}

uint32_t AVM_DeleteAdFile(AdStoreRecord* store, AdCatalogue* catalogue, const char* name) {
  if (!FDM_IsAdName(name, PL_NAME_FIELD)) return 0;
  char fileName[kMaxPath];
  const int n = std::snprintf(fileName, sizeof fileName, "%s.dat", name);
  if (n < 0 || std::strlen(store->path) + static_cast<size_t>(n) >= kMaxPath) return 0;
  // A missing file: only the row goes, and nothing failed.
  const uint32_t result = FDM_WithReadersReleased(store, name, DeleteStep, fileName);
  if (result != PL_ERROR_FILE_NOT_FOUND) FDM_NoteFailure(counters::kStoreDelete, name, result);
  catalogue->RemoveAdVersion(name);
  return 0;
}
