// GBK-aware names: case folding, comparison and device names.
#include "platform/names.h"

#include <cstring>

namespace {

unsigned char Upper(unsigned char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 'a' + 'A') : c;
}

const char* const kDevices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
// Must stay the length of the longest kDevices entry: it sizes the buffer in PL_NameIsDevice and
// bounds the copy into it.
constexpr size_t kLongestDevice = 7;  // CONOUT$

}  // namespace

bool PL_NameIsForbiddenByte(unsigned char c) {
  if (c < 0x20) return true;
  switch (c) {
    case '\\': case '/': case ':': case '*': case '?':
    case '"': case '<': case '>': case '|':
      return true;
    default:
      return false;
  }
}

// Scans from the start, because a trail byte may itself lie in the lead range: 81 81 is one whole
// character, while 81 81 81 ends in a lone lead.
bool PL_NameEndsInLeadByte(const char* name, size_t length) {
  bool lone = false;
  for (size_t i = 0; i < length;) {
    const bool lead = PL_NameIsLeadByte(static_cast<unsigned char>(name[i]));
    if (lead && i + 1 < length) {
      i += 2;
      lone = false;
    } else {
      lone = lead;
      i += 1;
    }
  }
  return lone;
}

void PL_NameToUpper(char* name, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (PL_NameIsLeadByte(c)) {
      // After a lead byte in last place this steps past length, which just ends the loop.
      ++i;  // the trail byte stays as it is
    } else {
      name[i] = static_cast<char>(Upper(c));
    }
  }
}

// Both names are walked in step: while they agree, a byte is a trail byte in
// one exactly when it is in the other (lead bytes are never folded).
int PL_NameCompare(const char* a, const char* b, size_t limit) {
  bool trail = false;
  for (size_t i = 0; i < limit; ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    // Trail bytes are compared unfolded, so "\x81a" sorts after "\x81A" (0x61 against 0x41).
    if (!trail) {
      x = Upper(x);
      y = Upper(y);
    }
    if (x != y) return x < y ? -1 : 1;
    // Both bytes are equal here, so one test finds the common end, even straight after a lead
    // byte.
    if (x == 0) return 0;
    // A trail byte in the lead range must not start another character, hence the !trail.
    trail = !trail && PL_NameIsLeadByte(x);
  }
  return 0;
}

bool PL_NameIsDevice(const char* name, size_t length) {
  // For "con .txt" base stops at the dot (4), then drops the space (3), leaving "con" to be
  // matched.
  size_t base = 0;
  while (base < length && name[base] != '.') ++base;
  while (base > 0 && name[base - 1] == ' ') --base;
  // Keeps the copy and its terminator within upper; no device name is shorter than 3.
  if (base < 3 || base > kLongestDevice) return false;
  char upper[kLongestDevice + 1];
  std::memcpy(upper, name, base);
  upper[base] = '\0';
  PL_NameToUpper(upper, base);
  for (const char* device : kDevices) {
    if (std::strcmp(upper, device) == 0) return true;
  }
  // The length must be exactly 4, so COM10 and COM0 are both ordinary names.
  const bool port = base == 4 && (std::strncmp(upper, "COM", 3) == 0 ||
                                  std::strncmp(upper, "LPT", 3) == 0);
  return port && upper[3] >= '1' && upper[3] <= '9';
}
