// The error codes the engine meets: every code it answers a request with,
// logs or hands back from the platform layer (the Win32 codes, which the
// POSIX backend maps errno values to, and the protocol's own 0x60000001).
// One list serves both backends, the handlers, the store, the log and the
// meanings the command-line client and the host print. The engine names a
// code by its enumerator (PL_ERROR_INVALID_NAME), never by a number of its
// own; a code the system gives the Win32 backend beyond these is passed
// through as it is.
#pragma once

#include <cstdint>

// X(value, name, meaning)
#define PL_ERROR_LIST(X)                                                     \
  X(0, ERROR_SUCCESS, "success")                                             \
  X(2, ERROR_FILE_NOT_FOUND, "file not found")                               \
  X(3, ERROR_PATH_NOT_FOUND, "path not found")                               \
  X(4, ERROR_TOO_MANY_OPEN_FILES, "too many open files")                     \
  X(5, ERROR_ACCESS_DENIED, "access denied")                                 \
  X(6, ERROR_INVALID_HANDLE, "no file open")                                 \
  X(8, ERROR_NOT_ENOUGH_MEMORY, "not enough memory")                         \
  X(17, ERROR_NOT_SAME_DEVICE, "not the same device")                        \
  X(18, ERROR_NO_MORE_FILES, "no more files")                                \
  X(31, ERROR_GEN_FAILURE, "device not functioning")                         \
  X(32, ERROR_SHARING_VIOLATION, "file in use")                              \
  X(38, ERROR_HANDLE_EOF, "read past the end of the file")                   \
  X(39, ERROR_HANDLE_DISK_FULL, "disk full")                                 \
  X(64, ERROR_NETNAME_DELETED, "connection reset")                           \
  X(80, ERROR_FILE_EXISTS, "file exists")                                    \
  X(87, ERROR_INVALID_PARAMETER, "invalid parameter")                        \
  X(97, TIMERR_NOCANDO, "no such timer")                                     \
  X(112, ERROR_DISK_FULL, "disk full")                                       \
  X(122, ERROR_INSUFFICIENT_BUFFER, "out of memory")                         \
  X(123, ERROR_INVALID_NAME, "invalid name")                                 \
  X(126, ERROR_MOD_NOT_FOUND, "module cannot be loaded")                     \
  X(131, ERROR_NEGATIVE_SEEK, "seek before the start of the file")           \
  X(145, ERROR_DIR_NOT_EMPTY, "folder not empty")                            \
  X(183, ERROR_ALREADY_EXISTS, "already exists")                             \
  X(258, WAIT_TIMEOUT, "timed out")                                          \
  X(676, ERROR_HANDLES_CLOSED, "socket closed")                              \
  X(735, ERROR_ABANDONED_WAIT_0, "port closed")                              \
  X(995, ERROR_OPERATION_ABORTED, "operation aborted")                       \
  X(997, ERROR_IO_PENDING, "operation pending")                              \
  X(1117, ERROR_IO_DEVICE, "I/O device error")                               \
  X(1226, ERROR_GRACEFUL_DISCONNECT, "connection closed by the peer")        \
  X(1236, ERROR_CONNECTION_ABORTED, "connection aborted")                    \
  X(10004, WSAEINTR, "interrupted")                                          \
  X(10013, WSAEACCES, "permission denied")                                   \
  X(10022, WSAEINVAL, "invalid argument")                                    \
  X(10024, WSAEMFILE, "too many open sockets")                              \
  X(10035, WSAEWOULDBLOCK, "would block")                                    \
  X(10038, WSAENOTSOCK, "not a socket")                                      \
  X(10048, WSAEADDRINUSE, "address in use")                                  \
  X(10049, WSAEADDRNOTAVAIL, "address not available")                        \
  X(10051, WSAENETUNREACH, "network unreachable")                            \
  X(10053, WSAECONNABORTED, "connection aborted")                            \
  X(10054, WSAECONNRESET, "connection reset by peer")                        \
  X(10057, WSAENOTCONN, "not connected")                                     \
  X(10060, WSAETIMEDOUT, "timed out")                                        \
  X(10061, WSAECONNREFUSED, "connection refused")                            \
  X(10065, WSAEHOSTUNREACH, "host unreachable")                              \
  X(0x60000001, ZADC_ERR_PROTOCOL_VERSION, "protocol version mismatch")

enum PL_Error : uint32_t {
#define PL_ERROR_ENUM(value, name, meaning) PL_##name = (value),
  PL_ERROR_LIST(PL_ERROR_ENUM)
#undef PL_ERROR_ENUM
};

// Name ("ERROR_FILE_NOT_FOUND") and meaning ("file not found") of a code;
// "unknown" for a code not in the list.
const char* PL_ErrorName(uint32_t code);
const char* PL_ErrorMeaning(uint32_t code);
