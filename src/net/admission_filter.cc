/*
 * Turns two environment texts into a bind address and a list of masked networks, then tests client
 * addresses against that list. NET_LoadAdmissionSettings has to run before NET_IsAllowedClient,
 * because it fills the gSettings they share without a lock; until then the defaults admit any
 * address. Addresses and masks are stored in network byte order, so matching needs no conversion.
 */
#include "net/admission_filter.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/platform.h"

namespace {

AdmissionSettings gSettings;  // listener thread only

uint32_t MaskOf(unsigned bits) {
  // Zero bits are handled apart because shifting a 32-bit value by 32 is undefined. For 16 bits
  // this gives 0xFFFF0000, which the byte swap returns as 0x0000FFFF.
  uint32_t hostOrder = bits == 0 ? 0 : 0xFFFFFFFFu << (32 - bits);
  // to network byte order, without the socket headers
  return ((hostOrder & 0xFF) << 24) | ((hostOrder & 0xFF00) << 8) | ((hostOrder >> 8) & 0xFF00) |
         (hostOrder >> 24);
}

bool ParseAddress(const std::string& text, uint32_t* address) {
  // dotted decimal with four parts only ("10" or "10.1" are not taken)
  int dots = 0;
  for (char c : text) {
    if (c == '.') ++dots;
    else if (c < '0' || c > '9') return false;
  }
  return dots == 3 && PL_InetAddr(text.c_str(), address);
}

std::string Trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t");
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of(" \t");
  return s.substr(a, b - a + 1);
}

}  // namespace

bool NET_ParseAdmissionSettings(const char* listenText, const char* allowedText,
                                AdmissionSettings* settings, char* error, size_t errorSize) {
  // Filled locally and copied out only on success, so a failed parse leaves the caller's settings
  // untouched.
  AdmissionSettings s;
  std::string listen = Trim(listenText != nullptr ? listenText : "");
  if (!listen.empty() && !ParseAddress(listen, &s.listenAddress)) {
    std::snprintf(error, errorSize, "%s='%s' is not a dotted IPv4 address (e.g. 192.168.1.10)",
                  kListenAddressVariable, listen.c_str());
    return false;
  }
  std::string allowed = allowedText != nullptr ? allowedText : "";
  if (!Trim(allowed).empty()) {
    s.anyClient = false;
    size_t start = 0;
    for (;;) {
      size_t comma = allowed.find(',', start);
      std::string item = Trim(allowed.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
      size_t slash = item.find('/');
      std::string address = item.substr(0, slash);
      unsigned bits = 32;
      bool ok = !item.empty();
      if (ok && slash != std::string::npos) {
        std::string b = item.substr(slash + 1);
        // Digits only, and at most two, so std::stoul can neither throw nor overflow; 33 to 99 are
        // refused by the range check below.
        ok = !b.empty() && b.size() <= 2 && b.find_first_not_of("0123456789") == std::string::npos;
        if (ok) bits = static_cast<unsigned>(std::stoul(b));
        ok = ok && bits <= 32;
      }
      uint32_t a = 0;
      ok = ok && ParseAddress(address, &a);
      if (!ok) {
        std::snprintf(error, errorSize,
                      "%s: '%s' is not a network ADDR/BITS (BITS 0 to 32) or an address; "
                      "the form is e.g. 192.168.0.0/16,10.0.0.0/8",
                      kAllowedClientsVariable, item.c_str());
        return false;
      }
      if (s.networkCount == kMaxAllowedNetworks) {
        std::snprintf(error, errorSize, "%s: more than %u networks", kAllowedClientsVariable,
                      static_cast<unsigned>(kMaxAllowedNetworks));
        return false;
      }
      uint32_t mask = MaskOf(bits);
      s.networks[s.networkCount++] = AdmissionNetwork{a & mask, mask};
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  }
  *settings = s;
  return true;
}

uint32_t NET_LoadAdmissionSettings() {
  char error[256];
  AdmissionSettings s;
  if (!NET_ParseAdmissionSettings(PL_GetEnv(kListenAddressVariable), PL_GetEnv(kAllowedClientsVariable),
                                  &s, error, sizeof error)) {
    s = AdmissionSettings();
    PL_InetAddr("127.0.0.1", &s.listenAddress);
    s.anyClient = false;  // no networks: no one is admitted
  }
  gSettings = s;
  return gSettings.listenAddress;
}

bool NET_IsAllowedClient(uint32_t address) {
  if (gSettings.anyClient) return true;
  for (size_t i = 0; i < gSettings.networkCount; ++i) {
    // A /0 entry has mask 0 and address 0, so it matches every client.
    if ((address & gSettings.networks[i].mask) == gSettings.networks[i].address) return true;
  }
  return false;
}
