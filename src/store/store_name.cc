// Store names: the bare name of an ad or package file. A name that could
// leave the store folder, name a device, not fit the 32-byte name fields,
// be taken for an upload's temporary file or be another file's short (8.3)
// name is refused before any path is built from it. An ad name is a store
// name that is not one of the two packages' names.
#include <cstddef>
#include <cstring>

#include "platform/names.h"
#include "store/ad_store.h"

namespace {

constexpr uint32_t kMaxStoreName = 31;  // bytes, without the NUL
constexpr char kUploadSuffix[] = "~.dat";
// The store names of the update packages, whose files only the package
// commands open, commit and keep.
constexpr const char* kPackageNames[] = {"ClnUpdatePak", "SrvUpdatePak"};

}  // namespace

StoreNameFault FDM_StoreNameFault(const char* name, uint32_t field) {
  if (name == nullptr) return StoreNameFault::kEmpty;
  size_t length = 0;
  while (length < field && name[length] != '\0') ++length;
  if (length == field) return StoreNameFault::kUnterminated;
  if (length == 0) return StoreNameFault::kEmpty;
  if (length > kMaxStoreName) return StoreNameFault::kTooLong;
  for (size_t i = 0; i < length; ++i) {
    if (PL_NameIsForbiddenByte(static_cast<unsigned char>(name[i]))) {
      return StoreNameFault::kForbiddenByte;
    }
  }
  if (PL_NameEndsInLeadByte(name, length)) return StoreNameFault::kEndsInsideCharacter;
  if ((length == 1 && name[0] == '.') || (length == 2 && name[0] == '.' && name[1] == '.')) {
    return StoreNameFault::kDots;
  }
  if (PL_NameIsDevice(name, length)) return StoreNameFault::kDevice;
  // "a~" would live in "a~.dat", the temporary file of an upload of "a";
  // on a volume that makes 8.3 names, "SPRING~1" opens SpringFestival.dat.
  // The byte is refused wherever it stands, also as the trail byte of a
  // two-byte character (as 0x5C is): a server not set to code page 936
  // reads it as '~'.
  if (std::memchr(name, '~', length) != nullptr) return StoreNameFault::kTilde;
  return StoreNameFault::kNone;
}

bool FDM_IsStoreName(const char* name, uint32_t field) {
  return FDM_StoreNameFault(name, field) == StoreNameFault::kNone;
}

StoreNameFault FDM_AdNameFault(const char* name, uint32_t field) {
  const StoreNameFault fault = FDM_StoreNameFault(name, field);
  if (fault != StoreNameFault::kNone) return fault;
  // An ad of a package's name would be that package's file: its commit
  // would replace the package behind the package version's back, its
  // delete would remove what a clear keeps.
  for (const char* package : kPackageNames) {
    if (PL_NameEquals(name, package)) return StoreNameFault::kPackageName;
  }
  return StoreNameFault::kNone;
}

bool FDM_IsAdName(const char* name, uint32_t field) {
  return FDM_AdNameFault(name, field) == StoreNameFault::kNone;
}

const char* FDM_StoreNameFaultText(StoreNameFault fault) {
  // Each text completes "its name ...".
  switch (fault) {
    case StoreNameFault::kNone: return "is a plain store name";
    case StoreNameFault::kUnterminated: return "has no terminator in its field";
    case StoreNameFault::kEmpty: return "is empty";
    case StoreNameFault::kTooLong: return "is longer than 31 bytes";
    case StoreNameFault::kForbiddenByte: return "holds a byte no file name may hold";
    case StoreNameFault::kEndsInsideCharacter: return "ends inside a two-byte character";
    case StoreNameFault::kDots: return "is a dot name";
    case StoreNameFault::kDevice: return "is a device name";
    case StoreNameFault::kTilde: return "holds a ~";
    case StoreNameFault::kPackageName: return "is an update package's name";
  }
  return "is refused";
}

bool FDM_IsUploadFileName(const char* fileName) {
  const size_t length = std::strlen(fileName);
  const size_t suffix = sizeof kUploadSuffix - 1;
  return length > suffix && PL_NameEquals(fileName + length - suffix, kUploadSuffix);
}
