// POSIX backend: socket objects, their registry, and the listening side
// (create, bind, listen, accept, options, close, address text).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "linger.h"
#include "net_error.h"
#include "port.h"
#include "registry.h"
#include "socket_object.h"
#include "socket_probe.h"

namespace {

// Socket values start at 1: 0 is the port's wake tag, never a socket.
PosixRegistry<PL_SOCKET, SocketObject>& Sockets() {
  static auto* registry = new PosixRegistry<PL_SOCKET, SocketObject>;
  return *registry;
}

// The failed packet of an operation that a close ended: written into its
// overlapped record, then queued.
void EndClosed(const std::shared_ptr<PortObject>& port, uintptr_t key, PL_OVERLAPPED* overlapped) {
  overlapped->Internal = PL_ERROR_HANDLES_CLOSED;
  overlapped->InternalHigh = 0;
  CompletionPacket packet;
  packet.key = key;
  packet.overlapped = overlapped;
  packet.error = PL_ERROR_HANDLES_CLOSED;
  port->Queue(packet, true);
}

}  // namespace

SocketObject::~SocketObject() {
  if (linger_.load()) {
    PosixLinger(fd_);
  } else {
    close(fd_);
  }
}

void SocketObject::Close(bool abortive) {
  std::lock_guard<std::mutex> lock(mutex);
  closed_.store(true);
  if (port) {
    port->Unwatch(fd_);
    uint32_t lateMs = 0;
    const bool late = PL_TestFault_Hit(PL_FAULT_LATE_CANCEL, &lateMs);
    // Every outstanding operation ends with exactly one failed packet; no
    // other completion can follow, since a polling thread only acts on
    // open sockets and checks under this mutex.
    std::array<PL_OVERLAPPED*, 2> cut{};
    size_t count = 0;
    for (PendingIo* op : {&recv, &send}) {
      if (!op->active) continue;
      cut[count++] = op->overlapped;
      *op = PendingIo{};
    }
    if (!late) {
      for (size_t i = 0; i < count; ++i) EndClosed(port, key, cut[i]);
    } else if (lateMs != 0xFFFFFFFFu && count > 0) {
      std::thread([p = port, k = key, cut, count, lateMs] {
        std::this_thread::sleep_for(std::chrono::milliseconds(lateMs));
        for (size_t i = 0; i < count; ++i) EndClosed(p, k, cut[i]);
      }).detach();
    }
    port.reset();
  }
  // Sends the FIN now, after everything already sent, although the
  // descriptor stays open until its last user lets go. An accepted
  // connection keeps reading (and discarding) until the peer closes: a close
  // with unread input would reset it and could take the last replies with
  // it. Any other socket is shut both ways, which wakes a thread blocked in
  // accept or in a receive on it. An abortive close must not send a FIN
  // before the reset.
  if (abortive) return;
  if (accepted_) {
    shutdown(fd_, SHUT_WR);
    linger_.store(true);
  } else {
    shutdown(fd_, SHUT_RDWR);
  }
}

PL_SOCKET PosixSocketRegister(int fd, bool accepted) {
  return Sockets().AddNew(
      [&](PL_SOCKET id) { return std::make_shared<SocketObject>(id, fd, accepted); });
}

std::shared_ptr<SocketObject> PosixSocketLookup(PL_SOCKET s) { return Sockets().Find(s); }

std::shared_ptr<SocketObject> PosixSocketUnregister(PL_SOCKET s) {
  return Sockets().Remove(s);
}

#ifdef ZADS_TEST_HOOKS  // a test hook: see socket_probe.h
uint16_t PosixSocketLocalPort(PL_SOCKET socket) {
  std::shared_ptr<SocketObject> s = PosixSocketLookup(socket);
  if (!s) return 0;
  sockaddr_in addr{};
  socklen_t len = sizeof(addr);
  if (getsockname(s->fd(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
  return ntohs(addr.sin_port);
}
#endif

uint32_t PL_SocketCreate(PL_SOCKET* socket) {
  if (socket == nullptr) return PL_ERROR_INVALID_PARAMETER;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return PosixNetError(errno);
  *socket = PosixSocketRegister(fd);
  return 0;
}

uint32_t PL_CloseSocket(PL_SOCKET socket) {
  std::shared_ptr<SocketObject> s = PosixSocketUnregister(socket);
  if (!s) return PL_WSAENOTSOCK;
  s->Close(false);
  return 0;
}

// Linux SO_REUSEADDR allows a bind over TIME_WAIT connections but still
// refuses a port with a live listener, which is what Windows does without
// the option.
uint32_t PL_SocketBind(PL_SOCKET socket, uint32_t address, uint16_t port) {
  std::shared_ptr<SocketObject> s = PosixSocketLookup(socket);
  if (!s) return PL_WSAENOTSOCK;
  int on = 1;
  setsockopt(s->fd(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = address;
  addr.sin_port = htons(port);
  if (bind(s->fd(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0)
    return PosixNetError(errno);
  return 0;
}

uint32_t PL_SocketListen(PL_SOCKET socket, int backlog) {
  std::shared_ptr<SocketObject> s = PosixSocketLookup(socket);
  if (!s) return PL_WSAENOTSOCK;
  if (listen(s->fd(), backlog) != 0) return PosixNetError(errno);
  return 0;
}

// Blocks until a connection comes or the listener is closed (995).
uint32_t PL_SocketAccept(PL_SOCKET listener, PL_SOCKET* accepted,
                         uint32_t* address, uint16_t* portNetOrder) {
  std::shared_ptr<SocketObject> s = PosixSocketLookup(listener);
  if (!s) return PL_WSAENOTSOCK;
  for (;;) {
    if (s->closed()) return PL_ERROR_OPERATION_ABORTED;
    uint32_t injected = 0;
    if (PL_TestFault_Hit(PL_FAULT_ACCEPT, &injected)) return injected;
    sockaddr_in peer{};
    socklen_t len = sizeof(peer);
    int fd = accept4(s->fd(), reinterpret_cast<sockaddr*>(&peer), &len,
                     SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) {
      if (s->closed()) {  // closed meanwhile: the connection is not handed out
        close(fd);
        return PL_ERROR_OPERATION_ABORTED;
      }
      PL_SOCKET id = PosixSocketRegister(fd, true);
      if (accepted) *accepted = id;
      if (address) *address = peer.sin_addr.s_addr;
      if (portNetOrder) *portNetOrder = peer.sin_port;
      return 0;
    }
    int err = errno;
    if (s->closed()) return PL_ERROR_OPERATION_ABORTED;
    if (err == EAGAIN || err == EINTR || err == ECONNABORTED) {
      // The shutdown that a close does wakes this poll.
      pollfd p{s->fd(), POLLIN, 0};
      poll(&p, 1, -1);
      continue;
    }
    return PosixNetError(err);
  }
}

uint32_t PL_SocketSetNoDelay(PL_SOCKET socket, bool on) {
  std::shared_ptr<SocketObject> s = PosixSocketLookup(socket);
  if (!s) return PL_WSAENOTSOCK;
  int value = on ? 1 : 0;
  if (setsockopt(s->fd(), IPPROTO_TCP, TCP_NODELAY, &value, sizeof(value)) != 0)
    return PosixNetError(errno);
  return 0;
}

void PL_InetNtoa(uint32_t address, char out[16]) {
  in_addr a{};
  a.s_addr = address;
  if (inet_ntop(AF_INET, &a, out, 16) == nullptr) out[0] = '\0';
}

bool PL_InetAddr(const char* text, uint32_t* address) {
  if (text == nullptr || address == nullptr) return false;
  in_addr a{};
  if (inet_pton(AF_INET, text, &a) != 1) return false;
  *address = a.s_addr;
  return true;
}
