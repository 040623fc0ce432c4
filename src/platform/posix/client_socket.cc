// POSIX backend: blocking client sockets (protocol client, tools, tests) and
// the process set-up for sockets. The descriptors are non-blocking like all
// others; the calls block with poll.
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <time.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "net_error.h"
#include "socket_object.h"

namespace {

// A send that cannot make progress for this long fails (the peer stopped
// reading).
constexpr int kSendStallMs = 30000;

uint64_t NowMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

// Waits until fd has the events or the time is up; false on a timeout.
bool PollFor(int fd, short events, uint64_t deadlineMs, bool infinite) {
  for (;;) {
    int wait = -1;
    if (!infinite) {
      uint64_t now = NowMs();
      if (now >= deadlineMs) return false;
      wait = static_cast<int>(deadlineMs - now);
    }
    pollfd p{fd, events, 0};
    int n = poll(&p, 1, wait);
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return true;  // let the call report it
  }
}

// The system's words for the last failed client call of this thread.
thread_local char lastErrorText[128];

// The Winsock code of errno value err, its strerror text kept for
// PL_ClientErrorText.
uint32_t SystemFailure(int err) {
  std::snprintf(lastErrorText, sizeof lastErrorText, "%s", std::strerror(err));
  return PosixNetError(err);
}

// A failure the system did not report (a timeout of the wait).
uint32_t OwnFailure(uint32_t code) {
  lastErrorText[0] = '\0';
  return code;
}

}  // namespace

const char* PL_ClientErrorText() { return lastErrorText; }

uint32_t PL_ClientConnect(uint32_t address, uint16_t port, uint32_t localAddress,
                          uint32_t timeoutMs, PL_SOCKET* socket) {
  lastErrorText[0] = '\0';
  if (socket == nullptr) return PL_ERROR_INVALID_PARAMETER;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return SystemFailure(errno);
  PL_SOCKET id = PosixSocketRegister(fd);  // owns fd from here
  auto fail = [id](uint32_t error) {
    std::shared_ptr<SocketObject> s = PosixSocketUnregister(id);
    if (s) s->Close(true);
    return error;
  };
  if (localAddress != 0) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = localAddress;
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0)
      return fail(SystemFailure(errno));
  }
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_addr.s_addr = address;
  peer.sin_port = htons(port);
  if (connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof(peer)) != 0) {
    if (errno != EINPROGRESS && errno != EINTR) return fail(SystemFailure(errno));
    bool infinite = timeoutMs == PL_INFINITE;
    if (!PollFor(fd, POLLOUT, NowMs() + timeoutMs, infinite))
      return fail(OwnFailure(PL_WSAETIMEDOUT));
    int err = 0;
    socklen_t len = sizeof(err);
    getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
    if (err != 0) return fail(SystemFailure(err));
  }
  *socket = id;
  return 0;
}

uint32_t PL_ClientSend(PL_SOCKET socket, const void* data, size_t length) {
  lastErrorText[0] = '\0';
  std::shared_ptr<SocketObject> s = PosixSocketLookup(socket);
  if (!s) return PL_WSAENOTSOCK;
  const char* p = static_cast<const char*>(data);
  while (length > 0) {
    ssize_t n = ::send(s->fd(), p, length, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      p += n;
      length -= static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!PollFor(s->fd(), POLLOUT, NowMs() + kSendStallMs, false)) return PL_WSAETIMEDOUT;
      continue;
    }
    return SystemFailure(n < 0 ? errno : EPIPE);
  }
  return 0;
}

uint32_t PL_ClientRecv(PL_SOCKET socket, void* data, size_t length, size_t* received,
                       uint32_t timeoutMs) {
  lastErrorText[0] = '\0';
  std::shared_ptr<SocketObject> s = PosixSocketLookup(socket);
  if (!s) return PL_WSAENOTSOCK;
  bool infinite = timeoutMs == PL_INFINITE;
  uint64_t deadline = NowMs() + timeoutMs;
  for (;;) {
    if (!PollFor(s->fd(), POLLIN, deadline, infinite)) return PL_WSAETIMEDOUT;
    ssize_t n = ::recv(s->fd(), data, length, MSG_DONTWAIT);
    if (n >= 0) {
      if (received) *received = static_cast<size_t>(n);
      return 0;
    }
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
    return SystemFailure(errno);
  }
}

uint32_t PL_ClientAbort(PL_SOCKET socket) {
  std::shared_ptr<SocketObject> s = PosixSocketUnregister(socket);
  if (!s) return PL_WSAENOTSOCK;
  linger l{};
  l.l_onoff = 1;
  l.l_linger = 0;
  setsockopt(s->fd(), SOL_SOCKET, SO_LINGER, &l, sizeof(l));
  s->Close(true);  // the reset goes out when the descriptor is closed
  return 0;
}

uint32_t PL_ClientClose(PL_SOCKET socket) { return PL_CloseSocket(socket); }

// Sockets report a closed peer as EPIPE instead of killing the process.
uint32_t PL_NetStartup() {
  signal(SIGPIPE, SIG_IGN);
  return 0;
}

void PL_NetCleanup() {}
