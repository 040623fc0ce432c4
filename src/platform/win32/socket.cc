// Win32 backend: the engine's overlapped server sockets.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdio>
#include <cstring>

#include "linger.h"
#include "platform/platform.h"
#include "system_choices.h"

uint32_t PL_SocketCreate(PL_SOCKET* socket) {
  SOCKET s = WSASocketA(AF_INET, SOCK_STREAM, 0, nullptr, 0, WSA_FLAG_OVERLAPPED);
  if (s == INVALID_SOCKET) return WSAGetLastError();
  *socket = s;
  return 0;
}

// A listener is closed at once: a blocked accept returns. A connection ends
// in order: its outstanding overlapped operations are cancelled (each
// completes through the port with an error, as a close would make it), the
// FIN goes out after everything sent, and the socket lingers, its input
// read and discarded, until the peer closes or the bound passes
// (linger.cc): a close with unread input would reset the connection, and a
// Windows client may then lose replies it has not read yet.
uint32_t PL_CloseSocket(PL_SOCKET socket) {
  BOOL listening = FALSE;
  int length = sizeof(listening);
  const bool isListener = getsockopt(socket, SOL_SOCKET, SO_ACCEPTCONN,
                                     reinterpret_cast<char*>(&listening), &length) == 0 &&
                          listening;
  if (!isListener) {
    CancelIoEx(reinterpret_cast<HANDLE>(socket), nullptr);
    if (shutdown(socket, SD_SEND) == 0) {
      Win32Linger(socket);
      return 0;
    }
  }
  return closesocket(socket) == 0 ? 0 : WSAGetLastError();
}

// No SO_REUSEADDR: on Windows it would let a second listener share the port.
// Windows rebinds a port that only has TIME_WAIT connections without it.
// No SO_EXCLUSIVEADDRUSE either: an exclusive port cannot be bound again
// while connections accepted on it are still closing, and a restart binds
// while the last run's connections linger (linger.cc) or wait in TIME_WAIT,
// so a client's restart would fail. Since Windows Server 2003 a program of
// another account cannot bind over the engine's port with SO_REUSEADDR.
uint32_t PL_SocketBind(PL_SOCKET socket, uint32_t address, uint16_t port) {
  sockaddr_in sa;
  std::memset(&sa, 0, sizeof(sa));
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = address;
  sa.sin_port = htons(port);
  if (bind(socket, reinterpret_cast<const sockaddr*>(&sa), sizeof(sa)) != 0)
    return WSAGetLastError();
  return 0;
}

// The backlog as a hint (Windows 8 and later): a plain backlog is clipped
// to SOMAXCONN, 200 on many versions, and a full queue answers a connect
// with a reset. A provider that refuses the hint (older Windows, a layered
// provider) gets SOMAXCONN.
uint32_t PL_SocketListen(PL_SOCKET socket, int backlog) {
  if (listen(socket, Win32ListenBacklog(backlog)) == 0) return 0;
  const int error = WSAGetLastError();
  if (error != WSAEINVAL || backlog <= 0) return error;
  return listen(socket, SOMAXCONN) == 0 ? 0 : WSAGetLastError();
}

uint32_t PL_SocketAccept(PL_SOCKET listener, PL_SOCKET* accepted,
                         uint32_t* address, uint16_t* portNetOrder) {
  uint32_t injected = 0;
  if (PL_TestFault_Hit(PL_FAULT_ACCEPT, &injected)) return injected;
  sockaddr_in sa;
  std::memset(&sa, 0, sizeof(sa));
  int length = sizeof(sa);
  SOCKET s = accept(listener, reinterpret_cast<sockaddr*>(&sa), &length);
  if (s == INVALID_SOCKET) return WSAGetLastError();
  *accepted = s;
  if (address != nullptr) *address = sa.sin_addr.s_addr;
  if (portNetOrder != nullptr) *portNetOrder = sa.sin_port;
  return 0;
}

uint32_t PL_SocketSetNoDelay(PL_SOCKET socket, bool on) {
  BOOL value = on ? TRUE : FALSE;
  if (setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&value),
                 sizeof(value)) != 0)
    return WSAGetLastError();
  return 0;
}

// WSARecv / WSASend with one buffer. The count pointers are null: with an
// overlapped record the outcome comes from the completion packet, which
// Winsock queues for an immediate success too (the layer never sets
// FILE_SKIP_COMPLETION_PORT_ON_SUCCESS).
uint32_t PL_WSARecv(PL_SOCKET socket, PL_WSABUF* buffer, PL_OVERLAPPED* overlapped) {
  uint32_t error = 0;
  if (PL_TestFault_Hit(PL_FAULT_POST, &error)) return error;
  DWORD flags = 0;
  if (WSARecv(socket, buffer, 1, nullptr, &flags, overlapped, nullptr) == 0) return 0;
  return WSAGetLastError();  // WSA_IO_PENDING is 997
}

uint32_t PL_WSASendGather(PL_SOCKET socket, PL_WSABUF* buffers, uint32_t count,
                          PL_OVERLAPPED* overlapped) {
  uint32_t error = 0;
  if (PL_TestFault_Hit(PL_FAULT_POST, &error)) return error;
  if (count == 0 || count > 2) return WSAEINVAL;
  if (WSASend(socket, buffers, count, nullptr, 0, overlapped, nullptr) == 0) return 0;
  return WSAGetLastError();
}

void PL_InetNtoa(uint32_t address, char out[16]) {
  in_addr a;
  a.s_addr = address;
  const char* text = inet_ntoa(a);
  if (text != nullptr && std::strlen(text) < 16) {
    std::strcpy(out, text);
    return;
  }
  // inet_ntoa needs a started Winsock; the address is formatted by hand then.
  const unsigned char* b = reinterpret_cast<const unsigned char*>(&address);
  std::snprintf(out, 16, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
}

// Four decimal parts 0-255 without leading zeros, nothing else (inet_addr
// would also take "1.2", octal and hexadecimal parts, and cannot tell
// 255.255.255.255 from an error).
bool PL_InetAddr(const char* text, uint32_t* address) {
  if (text == nullptr) return false;
  unsigned char parts[4];
  const char* p = text;
  for (int i = 0; i < 4; ++i) {
    if (i > 0 && *p++ != '.') return false;
    if (*p < '0' || *p > '9') return false;
    unsigned value = 0;
    int digits = 0;
    while (*p >= '0' && *p <= '9') {
      if (digits == 1 && value == 0) return false;  // "01"
      value = value * 10 + static_cast<unsigned>(*p++ - '0');
      if (++digits > 3 || value > 255) return false;
    }
    parts[i] = static_cast<unsigned char>(value);
  }
  if (*p != '\0') return false;
  if (address != nullptr) std::memcpy(address, parts, sizeof(parts));
  return true;
}
