// POSIX backend: the object behind a PL_SOCKET. A PL_SOCKET is a number
// handed out once (never a raw descriptor), so a socket value kept after its
// close can never reach a later socket that got the same descriptor. The
// descriptor lives exactly as long as the object: closing a socket marks it
// closed and shuts it down (which wakes a blocked accept or receive), and the
// descriptor itself is closed when the last thread using the object lets go.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/platform.h"

class PortObject;

// One outstanding overlapped receive or send.
struct PendingIo {
  bool active = false;
  PL_OVERLAPPED* overlapped = nullptr;
  char* buffer = nullptr;
  uint32_t length = 0;
  char* buffer2 = nullptr;  // a gathered send's second buffer
  uint32_t length2 = 0;
  uint32_t done = 0;  // bytes already sent (sends are completed whole)
};

class SocketObject {
 public:
  SocketObject(PL_SOCKET id, int fd, bool accepted) : id_(id), fd_(fd), accepted_(accepted) {}
  ~SocketObject();
  SocketObject(const SocketObject&) = delete;
  SocketObject& operator=(const SocketObject&) = delete;

  PL_SOCKET id() const { return id_; }
  int fd() const { return fd_; }
  bool closed() const { return closed_.load(); }

  std::mutex mutex;
  // guarded by mutex:
  std::shared_ptr<PortObject> port;
  uintptr_t key = 0;
  PendingIo recv;
  PendingIo send;
  // Input read ahead of the receive that asked for it: every read takes a
  // little more than asked, so that a read that comes back short proves the
  // system's queue empty. Then the next receive waits for epoll's edge
  // without trying a read that would only say "nothing yet".
  std::string readAhead;   // bytes read beyond a receive, served first
  bool drained = false;    // the queue was empty at the last read
  bool ended = false;      // the last read found the end of the stream
  // epoll reported the peer's end of the stream (or an error). The end that
  // came with the last data raises no further edge, so from then on a short
  // read proves nothing and every receive reads until it meets the end.
  bool peerEnded = false;

  // Marks the socket closed (under mutex) and completes every outstanding
  // operation with a failed packet (676). Unless abortive, it ends the
  // connection in order: an accepted connection shuts its sending side and
  // lingers (see linger.h) once its last user lets go; any other socket is
  // shut down both ways, which wakes a thread blocked in accept. Called
  // once, after the socket left the registry.
  void Close(bool abortive);

 private:
  const PL_SOCKET id_;
  const int fd_;
  const bool accepted_;               // a connection the listener accepted
  std::atomic<bool> closed_{false};
  std::atomic<bool> linger_{false};   // hand the descriptor on, not close it
};

// Lists a new socket for the descriptor (which it then owns); `accepted` for
// the connections a listener accepted.
PL_SOCKET PosixSocketRegister(int fd, bool accepted = false);
// The live socket, or null when the value is unknown or closed.
std::shared_ptr<SocketObject> PosixSocketLookup(PL_SOCKET s);
// Takes it out of the registry; null when it was not open.
std::shared_ptr<SocketObject> PosixSocketUnregister(PL_SOCKET s);

struct CompletionPacket;
// Runs the outstanding operations of a socket whose descriptor became ready
// (called by a thread polling the port) and gives back the completions, at
// most one receive and one send, in out; returns how many.
// `readable`: epoll reported input (or the end, or an error) on it;
// `peerEnded`: it reported the end of the peer's stream or an error.
int PosixSocketOnReady(SocketObject& socket, bool readable, bool peerEnded,
                       CompletionPacket out[2]);
