// Status messages, version text and the small value types of the client.
#include <cstdio>
#include <cstdlib>

#include "client/client.h"

namespace zads_client {

std::string Status::Describe() const {
  char text[160];
  switch (kind) {
    case kReply:
      std::snprintf(text, sizeof text, "%u (%s)", code, PL_ErrorMeaning(code));
      break;
    case kTransport:
      std::snprintf(text, sizeof text, "%s (%u)", system.empty() ? PL_ErrorMeaning(code) : system.c_str(),
                    code);
      break;
    case kClosed:
      std::snprintf(text, sizeof text, "connection closed by the engine");
      break;
    case kLocal:
      std::snprintf(text, sizeof text, "%u (%s)", code, PL_ErrorMeaning(code));
      break;
  }
  std::string out = text;
  if (!detail.empty()) out += ": " + detail;
  return out;
}

std::string FormatVersion(VersionPair v) {
  char text[32];
  std::snprintf(text, sizeof text, "%u-%u", v.high, v.low);
  return text;
}

bool ParseVersion(const std::string& text, VersionPair* v) {
  size_t dash = text.find('-');
  // Both sides of the first dash need at least one digit. "12-7" gives high 12 and low 7; "-7" and
  // "12-" fail here, and "1-2-3" fails in the loop below at its second dash.
  if (dash == std::string::npos || dash == 0 || dash + 1 >= text.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (i != dash && (text[i] < '0' || text[i] > '9')) return false;
  }
  unsigned long long high = std::strtoull(text.substr(0, dash).c_str(), nullptr, 10);
  unsigned long long low = std::strtoull(text.substr(dash + 1).c_str(), nullptr, 10);
  // strtoull saturates at its maximum on overflow, so overlong digit strings are refused here too.
  // The output is written only after this check.
  if (high > 0xFFFFFFFFull || low > 0xFFFFFFFFull) return false;
  v->high = static_cast<uint32_t>(high);
  v->low = static_cast<uint32_t>(low);
  return true;
}

int64_t FileInfo::UnixTime() const {
  // FILETIME counts 100 ns from 1601-01-01; 11644473600 s separate the epochs.
  uint64_t t = (static_cast<uint64_t>(lastWrite.dwHighDateTime) << 32) | lastWrite.dwLowDateTime;
  // Whole seconds are taken before the epoch shift, dropping any fraction. A count of
  // 116444736000000000 gives 11644473600 s and thus Unix time 0; earlier times come out negative.
  return static_cast<int64_t>(t / 10000000ull) - 11644473600ll;
}

std::string Resource::Label() const {
  switch (kind) {
    case kClientPackage: return "client package";
    case kServerPackage: return "server package";
    case kAd: break;
  }
  return name;
}

std::vector<uint8_t> MakeAdFileHeader(const std::string& name, VersionPair v) {
  std::vector<uint8_t> header(64, 0);
  wire::PutU32(header.data() + 16, v.low);
  wire::PutU32(header.data() + 20, v.high);
  size_t n = name.size() < PL_NAME_FIELD - 1 ? name.size() : PL_NAME_FIELD - 1;
  std::memcpy(header.data() + 32, name.data(), n);
  return header;
}

}  // namespace zads_client

namespace zads_client {

bool ReadAdFileHeader(const uint8_t* bytes, size_t length, std::string* name, VersionPair* v) {
  if (length < kAdFileHeaderSize) return false;
  const char* field = reinterpret_cast<const char*>(bytes + kHeaderNameOffset);
  const void* nul = std::memchr(field, 0, PL_NAME_FIELD);
  if (nul == nullptr) return false;
  name->assign(field, static_cast<const char*>(nul) - field);
  v->low = wire::GetU32(bytes + kHeaderVersionOffset);
  v->high = wire::GetU32(bytes + kHeaderVersionOffset + 4);
  return true;
}

// Every kind other than kServerPackage, kAd included, yields the client name.
std::string PackageHeaderName(Resource::Kind kind) {
  return kind == Resource::kServerPackage ? "SrvUpdatePak" : "ClnUpdatePak";
}

}  // namespace zads_client
