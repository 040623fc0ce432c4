// The store scan over random store folders: files with names and contents
// from the input (among them the two update packages, under any case, and
// folders), scanned into the catalogue, listed, then cleared.
//
// Input: a count byte, then per entry a kind byte, a name (length byte and
// characters) for ad files, a content length (two bytes) and the content.
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz_env.h"
#include "net/client_table.h"
#include "platform/names.h"
#include "store/ad_store.h"
#include "store/catalogue.h"
#include "support/clients.h"

namespace {

constexpr uint32_t kMaxEntries = 8;
constexpr uint32_t kMaxContent = 512;
constexpr uint32_t kMaxNameLength = 40;
// Characters of generated file names: plain on every file system.
constexpr char kNameChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-~. ";

// ZADS_FUZZ_TRACE=1 prints the store an input makes and what the scan
// listed.
bool gTrace = false;

void CheckAt(bool ok, int line) {
  if (ok) return;
  std::fprintf(stderr, "invariant failed at line %d\n", line);
  std::abort();
}
#define Check(ok) CheckAt((ok), __LINE__)

// The name with each letter's case taken from a bit of `mask`.
std::string WithCase(const char* name, uint32_t mask) {
  std::string s = name;
  for (size_t i = 0; i < s.size(); ++i) {
    if ((mask >> (i % 32)) & 1) {
      char c = s[i];
      if (c >= 'a' && c <= 'z') s[i] = static_cast<char>(c - 'a' + 'A');
      else if (c >= 'A' && c <= 'Z') s[i] = static_cast<char>(c - 'A' + 'a');
    }
  }
  return s;
}

std::string FileName(fuzz::Input& in, uint8_t kind) {
  switch (kind % 5) {
    case 0: return WithCase("ClnUpdatePak.dat", kind >= 0x80 ? in.U32() : 0);
    case 1: return WithCase("SrvUpdatePak.dat", kind >= 0x80 ? in.U32() : 0);
    default: break;
  }
  const uint32_t length = 1 + in.U8() % kMaxNameLength;
  std::string name;
  for (uint32_t i = 0; i < length; ++i) name += kNameChars[in.U8() % (sizeof kNameChars - 1)];
  if (name == "." || name == "..") name = "x";
  if (kind % 5 != 4) name += ".dat";
  return name;
}

bool IsClientPackage(const std::string& name) {
  return strcasecmp(name.c_str(), "ClnUpdatePak.dat") == 0;
}

// A native file with a device name (aux, aux.dat, COM1 ...): the file calls
// never open or delete one, as on Windows, so the clear leaves it.
bool DeviceName(const std::string& name) { return PL_NameIsDevice(name.c_str(), name.size()); }

}  // namespace

AdCatalogue gCatalogue;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::SetUpDriveC();
  gTrace = std::getenv("ZADS_FUZZ_TRACE") != nullptr;
  Check(RSM_Initialize(zads_test::TestClients(), 4, zads_test::Election()) == 0);
  Check(gCatalogue.Initialize() == 0);
  Check(FDM_CreateStore(&zads_test::TestStore()) == 0);  // as the engine's start makes it
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace fs = std::filesystem;
  fuzz::Input in(data, size);
  fuzz::EmptyStore();
  std::error_code ec;
  fs::create_directories(fuzz::StoreDir(), ec);

  uint32_t files = 0;
  const uint32_t entries = 1 + in.U8() % kMaxEntries;
  for (uint32_t e = 0; e < entries && !in.empty(); ++e) {
    const uint8_t kind = in.U8();
    const std::string name = FileName(in, kind);
    const std::string path = fuzz::StoreDir() + name;
    if ((kind & 0x40) != 0 && kind % 5 >= 2) {
      fs::create_directory(path, ec);  // a folder: the scan cannot open it
      if (gTrace) std::fprintf(stderr, "folder \"%s\"\n", name.c_str());
      continue;
    }
    size_t got = 0;
    const uint8_t* bytes = in.Take(in.U16() % (kMaxContent + 1), &got);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(got));
    ++files;
    if (gTrace) std::fprintf(stderr, "file \"%s\" %zu bytes\n", name.c_str(), got);
  }

  gCatalogue.ClearAdVersions();
  gCatalogue.SetClnPakVersion(VersionPair{0, 0});
  gCatalogue.SetSrvPakVersion(VersionPair{0, 0});
  Check(AVM_ProcessADSVersion(zads_test::TestStore(), &gCatalogue, 0) == 0);

  static AdCatalogueEntry listing[kCatalogueRows];
  uint32_t count = 0xFFFFFFFF;
  Check(gCatalogue.GetAdVersions(listing, &count) == 0);
  Check(count <= kCatalogueRows);
  Check(count <= files);
  for (uint32_t i = 0; i < count; ++i) {
    if (gTrace) {
      std::fprintf(stderr, "row %u \"%.32s\" %d-%d\n", i, listing[i].name,
                   static_cast<int>(listing[i].version.high),
                   static_cast<int>(listing[i].version.low));
    }
    Check(std::memchr(listing[i].name, '\0', sizeof listing[i].name) != nullptr);
    // The catalogue hands its names to every café machine: only plain names.
    Check(FDM_IsStoreName(listing[i].name, sizeof listing[i].name));
    Check(listing[i].version.low != 0 || listing[i].version.high != 0);
  }

  Check(AVM_ProcessADSVersion(zads_test::TestStore(), &gCatalogue, 1) == 0);
  Check(gCatalogue.GetAdVersions(listing, &count) == 0);
  Check(count == 0);
  // The clear keeps the client package and folders only.
  for (fs::directory_iterator it(fuzz::StoreDir(), ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string left = it->path().filename().string();
    Check(it->is_directory() || IsClientPackage(left) || DeviceName(left));
  }
  fuzz::TrimLog();
  return 0;
}
