// POSIX backend: the completion port. A port is a queue of packets
// (bytes, key, overlapped, error) guarded by a mutex and a condition
// variable; GQCS callers take packets from it. Sockets associated with the
// port are watched by one poller thread per port (epoll, edge-triggered):
// when a socket becomes ready, the poller runs its outstanding receive or
// send and queues the resulting packet. An eventfd wakes the poller when the
// port is closed. Packets refer to no socket object, so a socket may be
// closed at any time while its packets wait in the queue.
#pragma once

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <mutex>

#include "handle.h"

struct CompletionPacket {
  uint32_t bytes = 0;
  uintptr_t key = 0;
  PL_OVERLAPPED* overlapped = nullptr;
  uint32_t error = 0;  // 0 for a successful operation
};

class PortObject : public PosixObject {
 public:
  PortObject() : PosixObject(PosixKind::Port) {}
  ~PortObject() override;

  // Creates the epoll set, the wake descriptor and the poller thread.
  uint32_t Start();
  // Stops and joins the poller; queued packets stay for nobody.
  uint32_t Close() override;

  void Queue(const CompletionPacket& packet);
  // Takes the oldest packet; false on a timeout.
  bool Take(CompletionPacket* packet, uint32_t timeoutMs);
  // Puts a packet back at the head (a caller that must not consume it).
  void Unget(const CompletionPacket& packet);

  // Adds / removes a socket descriptor to / from the poller's set.
  uint32_t Watch(int fd, PL_SOCKET id);
  void Unwatch(int fd);

 private:
  static void* PollerMain(void* self);
  void Poll();
  void StopPoller();

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<CompletionPacket> queue_;  // guarded by mutex_

  int epoll_ = -1;
  int wake_ = -1;
  pthread_t poller_{};
  bool pollerRunning_ = false;  // only touched by Start and StopPoller
  std::once_flag stopOnce_;
};
