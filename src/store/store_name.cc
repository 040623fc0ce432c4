// Store names: the bare name of an ad or package file. A name that could
// leave the store folder, name a device, not fit the 32-byte name fields,
// be taken for an upload's temporary file or be another file's short (8.3)
// name is refused before any path is built from it.
#include <cstddef>
#include <cstring>

#include "platform/names.h"
#include "store/ad_store.h"

namespace {

constexpr uint32_t kMaxStoreName = 31;  // bytes, without the NUL
constexpr char kUploadSuffix[] = "~.dat";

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

const char* FDM_StoreNameFaultText(StoreNameFault fault) {
  switch (fault) {
    case StoreNameFault::kNone: return "a plain store name";
    case StoreNameFault::kUnterminated: return "no terminator in its field";
    case StoreNameFault::kEmpty: return "empty";
    case StoreNameFault::kTooLong: return "longer than 31 bytes";
    case StoreNameFault::kForbiddenByte: return "a byte no file name may hold";
    case StoreNameFault::kEndsInsideCharacter: return "ends inside a two-byte character";
    case StoreNameFault::kDots: return "a dot name";
    case StoreNameFault::kDevice: return "a device name";
    case StoreNameFault::kTilde: return "spelt with ~";
  }
  return "refused";
}

bool FDM_IsUploadFileName(const char* fileName) {
  const size_t length = std::strlen(fileName);
  const size_t suffix = sizeof kUploadSuffix - 1;
  return length > suffix && PL_NameEquals(fileName + length - suffix, kUploadSuffix);
}
