#include "net_error.h"

#include <cerrno>

#include "platform/errors.h"

uint32_t PosixNetError(int err) {
  switch (err) {
    case 0: return 0;
    case EADDRINUSE: return PL_WSAEADDRINUSE;
    case EADDRNOTAVAIL: return PL_WSAEADDRNOTAVAIL;
    case ECONNRESET: return PL_WSAECONNRESET;
    case EPIPE: return PL_WSAECONNRESET;  // send after the peer closed
    case ECONNREFUSED: return PL_WSAECONNREFUSED;
    case ENETUNREACH: return PL_WSAENETUNREACH;
    case EHOSTUNREACH: return PL_WSAEHOSTUNREACH;
    case ECONNABORTED: return PL_WSAECONNABORTED;
    case ETIMEDOUT: return PL_WSAETIMEDOUT;
    case ENOTCONN: return PL_WSAENOTCONN;
    case EINVAL: return PL_WSAEINVAL;
    case EACCES: return PL_WSAEACCES;
    case EPERM: return PL_WSAEACCES;
    case EINTR: return PL_WSAEINTR;
    case EAGAIN: return PL_WSAEWOULDBLOCK;
    case EBADF: return PL_WSAENOTSOCK;
    case ENOTSOCK: return PL_WSAENOTSOCK;
    case ENOMEM: return PL_ERROR_NOT_ENOUGH_MEMORY;
    case ENOBUFS: return PL_ERROR_NOT_ENOUGH_MEMORY;
    // Out of descriptors, the process's or the system's: what Winsock says
    // when it has no socket left to give (the file calls say 4 instead).
    case EMFILE: return PL_WSAEMFILE;
    case ENFILE: return PL_WSAEMFILE;
    default: return PL_WSAEINVAL;
  }
}
