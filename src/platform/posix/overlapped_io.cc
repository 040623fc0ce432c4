// POSIX backend: overlapped WSARecv / WSASend on sockets associated with a
// completion port, with the completions Winsock gives:
// - an operation that completes at once still queues its packet (return 0);
// - one that must wait returns 997 and is finished by whichever thread polls
//   the port when the socket becomes ready;
// - one that fails at once returns the error and queues nothing;
// - a closed peer completes a receive with 0 bytes; a reset cuts a pending
//   receive with 64 (a reset found at once reads as a close: 0 bytes);
// - a zero-length send completes at once; a zero-length receive completes
//   with 0 bytes as soon as data or the end of the stream is there, and
//   consumes nothing.
// One receive and one send may be outstanding per socket. All state changes
// happen under the socket's mutex, so the caller and a polling thread never run an
// operation twice, and a close ends it for good.
#include <sys/socket.h>
#include <sys/uio.h>

#include <cerrno>
#include <cstring>

#include "net_error.h"
#include "port.h"
#include "socket_object.h"

namespace {

enum class Outcome { kDone, kWait, kReset, kFailed };

constexpr size_t kReadAhead = 4096;  // read beyond each receive, to see the queue empty

// One attempt of a receive; on kFailed *err is the errno. Requires
// socket.mutex.
Outcome AttemptRecv(SocketObject& socket, PendingIo& op, uint32_t* bytes, int* err) {
  if (!socket.readAhead.empty()) {  // what an earlier read took beyond its receive
    const size_t n = op.length < socket.readAhead.size() ? op.length : socket.readAhead.size();
    std::memcpy(op.buffer, socket.readAhead.data(), n);
    socket.readAhead.erase(0, n);
    *bytes = static_cast<uint32_t>(n);
    return Outcome::kDone;
  }
  if (socket.ended) {
    *bytes = 0;
    return Outcome::kDone;
  }
  // Emptied by the last read: new input raises an edge, which clears this.
  // Not once the peer ended: its end may have come with the data just read.
  if (socket.drained && !socket.peerEnded) return Outcome::kWait;
  for (;;) {
    ssize_t n;
    thread_local char ahead[kReadAhead];
    if (op.length == 0) {
      char peek;
      n = ::recv(socket.fd(), &peek, 1, MSG_PEEK | MSG_DONTWAIT);
      if (n > 0) n = 0;
    } else {
      iovec parts[2] = {{op.buffer, op.length}, {ahead, kReadAhead}};
      msghdr message{};
      message.msg_iov = parts;
      message.msg_iovlen = 2;
      n = ::recvmsg(socket.fd(), &message, MSG_DONTWAIT);
      if (n == 0) socket.ended = true;
      if (n > 0) {
        const size_t got = static_cast<size_t>(n);
        if (got > op.length) socket.readAhead.assign(ahead, got - op.length);
        socket.drained = got < op.length + kReadAhead;
        n = static_cast<ssize_t>(got < op.length ? got : op.length);
      }
    }
    if (n >= 0) {
      *bytes = static_cast<uint32_t>(n);
      return Outcome::kDone;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      socket.drained = true;
      return Outcome::kWait;
    }
    if (errno == ECONNRESET) return Outcome::kReset;
    *err = errno;
    return Outcome::kFailed;
  }
}

// Sends what is left of the operation (both buffers of a gathered send);
// kDone only when all of it is out.
Outcome AttemptSend(int fd, PendingIo& op, int* err) {
  const uint32_t total = op.length + op.length2;
  while (op.done < total) {
    iovec parts[2];
    int count = 0;
    if (op.done < op.length) {
      parts[count++] = {op.buffer + op.done, op.length - op.done};
      if (op.length2 > 0) parts[count++] = {op.buffer2, op.length2};
    } else {
      parts[count++] = {op.buffer2 + (op.done - op.length), total - op.done};
    }
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = static_cast<size_t>(count);
    ssize_t n = ::sendmsg(fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) {
      op.done += static_cast<uint32_t>(n);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return Outcome::kWait;
    *err = errno;
    return Outcome::kFailed;
  }
  return Outcome::kDone;
}

// Error of an operation that fails after it was pending.
uint32_t CompletionError(int err) {
  if (err == ECONNRESET || err == EPIPE) return PL_ERROR_NETNAME_DELETED;
  return PosixNetError(err);
}

// The packet that ends op; clears op. Requires socket.mutex.
CompletionPacket Finish(SocketObject& socket, PendingIo& op, uint32_t bytes, uint32_t error) {
  op.overlapped->Internal = error;
  op.overlapped->InternalHigh = bytes;
  CompletionPacket packet;
  packet.bytes = bytes;
  packet.key = socket.key;
  packet.overlapped = op.overlapped;
  packet.error = error;
  op = PendingIo{};
  return packet;
}

// Queues the packet of an operation that completed at once. Requires
// socket.mutex.
void Complete(SocketObject& socket, PendingIo& op, uint32_t bytes, uint32_t error) {
  socket.port->Queue(Finish(socket, op, bytes, error), true);
}

// The checks common to both calls; on success *out is the locked socket.
uint32_t Begin(PL_SOCKET socket, PL_WSABUF* buffer, PL_OVERLAPPED* overlapped,
               std::shared_ptr<SocketObject>* out) {
  uint32_t fault = 0;
  if (PL_TestFault_Hit(PL_FAULT_POST, &fault)) return fault;
  if (buffer == nullptr || overlapped == nullptr) return PL_WSAEINVAL;
  if (buffer->len != 0 && buffer->buf == nullptr) return PL_WSAEINVAL;
  *out = PosixSocketLookup(socket);
  if (!*out) return PL_WSAENOTSOCK;
  return 0;
}

PendingIo MakeOp(PL_WSABUF* buffer, PL_OVERLAPPED* overlapped) {
  PendingIo op;
  op.active = true;
  op.overlapped = overlapped;
  op.buffer = buffer->buf;
  op.length = buffer->len;
  return op;
}

}  // namespace

uint32_t PL_WSARecv(PL_SOCKET socket, PL_WSABUF* buffer, PL_OVERLAPPED* overlapped) {
  std::shared_ptr<SocketObject> s;
  if (uint32_t error = Begin(socket, buffer, overlapped, &s)) return error;
  std::lock_guard<std::mutex> lock(s->mutex);
  if (s->closed()) return PL_WSAENOTSOCK;
  if (!s->port || s->recv.active) return PL_WSAEINVAL;
  s->recv = MakeOp(buffer, overlapped);
  uint32_t bytes = 0;
  int err = 0;
  switch (AttemptRecv(*s, s->recv, &bytes, &err)) {
    case Outcome::kDone:
      Complete(*s, s->recv, bytes, 0);
      return 0;
    case Outcome::kReset:  // reported once by the system; reads as a close
      Complete(*s, s->recv, 0, 0);
      return 0;
    case Outcome::kWait:
      return PL_ERROR_IO_PENDING;
    case Outcome::kFailed:
      break;
  }
  s->recv = PendingIo{};
  return PosixNetError(err);
}

uint32_t PL_WSASendGather(PL_SOCKET socket, PL_WSABUF* buffers, uint32_t count,
                          PL_OVERLAPPED* overlapped) {
  if (count == 0 || count > 2) return PL_WSAEINVAL;
  if (count == 2 && buffers[1].len != 0 && buffers[1].buf == nullptr) return PL_WSAEINVAL;
  std::shared_ptr<SocketObject> s;
  if (uint32_t error = Begin(socket, buffers, overlapped, &s)) return error;
  std::lock_guard<std::mutex> lock(s->mutex);
  if (s->closed()) return PL_WSAENOTSOCK;
  if (!s->port || s->send.active) return PL_WSAEINVAL;
  s->send = MakeOp(buffers, overlapped);
  if (count == 2) {
    s->send.buffer2 = buffers[1].buf;
    s->send.length2 = buffers[1].len;
  }
  int err = 0;
  switch (AttemptSend(s->fd(), s->send, &err)) {
    case Outcome::kDone:
      Complete(*s, s->send, s->send.length + s->send.length2, 0);
      return 0;
    case Outcome::kWait:
      s->port->WatchWrites(s->fd(), s->id(), true);  // until there is room again
      return PL_ERROR_IO_PENDING;
    case Outcome::kReset:
    case Outcome::kFailed:
      break;
  }
  s->send = PendingIo{};
  return PosixNetError(err);
}

int PosixSocketOnReady(SocketObject& socket, bool readable, bool peerEnded,
                       CompletionPacket out[2]) {
  std::lock_guard<std::mutex> lock(socket.mutex);
  if (socket.closed() || !socket.port) return 0;
  if (readable) socket.drained = false;  // the edge of new input (or of the end)
  if (peerEnded) socket.peerEnded = true;
  int count = 0;
  int err = 0;
  if (socket.recv.active) {
    uint32_t bytes = 0;
    switch (AttemptRecv(socket, socket.recv, &bytes, &err)) {
      case Outcome::kDone:
        out[count++] = Finish(socket, socket.recv, bytes, 0);
        break;
      case Outcome::kReset:
        out[count++] = Finish(socket, socket.recv, 0, PL_ERROR_NETNAME_DELETED);
        break;
      case Outcome::kFailed:
        out[count++] = Finish(socket, socket.recv, 0, CompletionError(err));
        break;
      case Outcome::kWait:
        break;
    }
  }
  if (socket.send.active) {
    switch (AttemptSend(socket.fd(), socket.send, &err)) {
      case Outcome::kDone:
        out[count++] = Finish(socket, socket.send, socket.send.length + socket.send.length2, 0);
        socket.port->WatchWrites(socket.fd(), socket.id(), false);
        break;
      case Outcome::kReset:
      case Outcome::kFailed:
        out[count++] = Finish(socket, socket.send, socket.send.done, CompletionError(err));
        socket.port->WatchWrites(socket.fd(), socket.id(), false);
        break;
      case Outcome::kWait:
        break;
    }
  }
  return count;
}
