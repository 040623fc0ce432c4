// What the host needs from the system to run as a service, beyond the
// platform layer: one implementation per system (host/posix/, host/win32/),
// chosen by CMake.
#pragma once

#include <cstdint>
#include <string>

namespace zads_host {

// The engine library's file name: libzads.so, zads.dll.
const char* LibraryFileName();

// Raises the soft limit of open descriptors to the hard limit (900 clients
// with a transfer each need about 1900); a note for the start line, empty
// when nothing was changed.
std::string RaiseDescriptorLimit();

// Who listens on the TCP port at the address (network byte order; 0 every
// interface).
enum class Listener { kNone, kThisProcess, kOther, kUnknown };
// Whether a listening socket of this process holds the port: read from the
// system's socket tables (no connection is made). kUnknown when the system
// does not say.
Listener WhoListens(uint16_t port);
// Binds a socket to the address and port and closes it at once: 0 when the
// port is free, else the error (10048 address in use, 10049 not available).
uint32_t ProbePort(uint32_t address, uint16_t port);

// True when the native path names an existing folder.
bool IsFolder(const std::string& path);

}  // namespace zads_host
