// Store names: the bare name of an ad or package file. A name that could
// leave the store folder, name a device or not fit the 32-byte name fields
// is refused before any path is built from it.
#include <cstddef>

#include "store/ad_store.h"

namespace {

constexpr uint32_t kMaxStoreName = 31;  // characters, without the NUL

// Characters Windows does not accept in a file name, besides control codes.
bool IsForbidden(unsigned char c) {
  if (c < 0x20) return true;
  switch (c) {
    case '\\': case '/': case ':': case '*': case '?':
    case '"': case '<': case '>': case '|':
      return true;
    default:
      return false;
  }
}

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool SameUpper(const char* s, size_t n, const char* upper) {
  for (size_t i = 0; i < n; ++i) {
    if (upper[i] == '\0' || Upper(s[i]) != upper[i]) return false;
  }
  return upper[n] == '\0';
}

// CON, PRN, AUX, NUL, COM1-COM9, LPT1-LPT9 in any case. The system applies
// the device meaning to the part before the first dot, trailing spaces
// dropped ("nul.x", "con ", "LPT9.txt").
bool IsDeviceName(const char* name, size_t length) {
  size_t base = 0;
  while (base < length && name[base] != '.') ++base;
  while (base > 0 && name[base - 1] == ' ') --base;
  if (base == 3) {
    return SameUpper(name, 3, "CON") || SameUpper(name, 3, "PRN") ||
           SameUpper(name, 3, "AUX") || SameUpper(name, 3, "NUL");
  }
  if (base == 4 && name[3] >= '1' && name[3] <= '9') {
    return SameUpper(name, 3, "COM") || SameUpper(name, 3, "LPT");
  }
  return false;
}

}  // namespace

bool FDM_IsStoreName(const char* name, uint32_t field) {
  if (name == nullptr) return false;
  size_t length = 0;
  while (length < field && name[length] != '\0') ++length;
  if (length == field) return false;  // no terminator within the field
  if (length == 0 || length > kMaxStoreName) return false;
  for (size_t i = 0; i < length; ++i) {
    if (IsForbidden(static_cast<unsigned char>(name[i]))) return false;
  }
  if ((length == 1 && name[0] == '.') || (length == 2 && name[0] == '.' && name[1] == '.')) {
    return false;
  }
  return !IsDeviceName(name, length);
}
