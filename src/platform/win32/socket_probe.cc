// Win32 backend, tests only: see socket_probe.h.
#include "socket_probe.h"

#include <cstring>

#ifdef ZADS_TEST_HOOKS  // a test hook: see socket_probe.h
uint16_t PosixSocketLocalPort(PL_SOCKET socket) {
  sockaddr_in sa;
  std::memset(&sa, 0, sizeof(sa));
  int length = sizeof(sa);
  if (getsockname(socket, reinterpret_cast<sockaddr*>(&sa), &length) != 0) return 0;
  return ntohs(sa.sin_port);
}
#endif
