// Who may connect: the listen address and the allowed client networks, two
// settings read from the environment when the engine starts (the engine
// has no other configuration; the host validates the same settings first,
// with this same parser, so that a malformed one stops the start with a
// message).
//
//   ZADS_LISTEN_ADDRESS   dotted IPv4 address to listen on; default 0.0.0.0
//                         (every interface)
//   ZADS_ALLOWED_CLIENTS  comma-separated networks ADDR/BITS or addresses
//                         (BITS 32), e.g. "192.168.0.0/16,10.0.0.0/8";
//                         default (unset or empty): any address
#pragma once

#include <cstddef>
#include <cstdint>

constexpr char kListenAddressVariable[] = "ZADS_LISTEN_ADDRESS";
constexpr char kAllowedClientsVariable[] = "ZADS_ALLOWED_CLIENTS";
constexpr size_t kMaxAllowedNetworks = 64;

struct AdmissionNetwork {
  uint32_t address = 0;  // network byte order, host bits cleared
  uint32_t mask = 0;     // network byte order
};

struct AdmissionSettings {
  uint32_t listenAddress = 0;  // network byte order; 0 = every interface
  bool anyClient = true;
  size_t networkCount = 0;
  AdmissionNetwork networks[kMaxAllowedNetworks];
};

// Parses the two settings (null or empty text: the default). False with a
// message naming the variable and what is wrong in error (NUL-terminated,
// cut to size).
bool NET_ParseAdmissionSettings(const char* listenText, const char* allowedText,
                                AdmissionSettings* settings, char* error, size_t errorSize);

// The engine's side, used by the listener thread only: reads the settings
// from the environment (at every start) and returns the address to bind.
// A malformed setting (possible only when the host did not validate it)
// makes the engine listen on loopback and admit no one.
uint32_t NET_LoadAdmissionSettings();
// True when a connection from the address (network byte order) is admitted.
bool NET_IsAllowedClient(uint32_t address);
