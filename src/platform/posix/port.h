// POSIX backend: the completion port. A port is a queue of packets
// (bytes, key, overlapped, error) guarded by a mutex, plus one epoll set
// (edge-triggered) of the sockets associated with it.
//
// The threads that dequeue do the polling themselves: a GQCS caller that
// finds the queue empty waits in epoll_wait for a few events; it runs the
// ready sockets' outstanding receives or sends there and then and returns
// the first completion directly (the others go to the queue), so a
// completion costs no hand-off between threads. Packets that are queued
// (posts, the failed packets of a close, a poll's further completions) wake
// one waiter through an eventfd in the same set. A socket operation that
// completes at once on a thread that will come back to this port (a
// worker's reply) waits for that thread in a slot of its own, without the
// queue's lock and without waking anybody, as Windows' concurrency limit
// lets the same thread take its own completion; a thread that ends without
// coming back hands it to the queue as it ends.
//
// Overlapped I/O must also go on while no thread waits on the port (a send
// larger than the socket buffers, with the caller reading the peer). A
// helper thread sleeps while any thread dequeues; once none has for
// kIdlePollMs it polls on the port's behalf, queueing what completes, until
// a dequeuer comes back and calls it off. An idle port wakes nobody.
//
// Packets refer to no socket object, so a socket may be closed at any time
// while its packets wait in the queue.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "handle.h"

struct CompletionPacket {
  uint32_t bytes = 0;
  uintptr_t key = 0;
  PL_OVERLAPPED* overlapped = nullptr;
  uint32_t error = 0;  // 0 for a successful operation
};

class PortObject : public PosixObject, public std::enable_shared_from_this<PortObject> {
 public:
  PortObject() : PosixObject(PosixKind::Port) {}
  ~PortObject() override;

  // Creates the epoll set, the wake descriptor and the helper thread.
  uint32_t Start();
  // Stops and joins the helper; queued packets stay for nobody. Threads
  // waiting in Take keep waiting (as under Wine; Windows would wake them).
  uint32_t Close() override;

  // Queues a packet. A socket completion queued by a thread between two
  // dequeues of this port wakes nobody (that thread comes back for it);
  // every other packet wakes one waiter.
  void Queue(const CompletionPacket& packet, bool fromSocket);
  // The oldest packet, or the next socket completion; false on a timeout.
  bool Take(CompletionPacket* packet, uint32_t timeoutMs);

  // Adds / removes a socket descriptor to / from the epoll set. A socket is
  // watched for input; for writability only while a send waits for room
  // (WatchWrites), so a finished send wakes no thread.
  uint32_t Watch(int fd, PL_SOCKET id);
  void WatchWrites(int fd, PL_SOCKET id, bool on);
  void Unwatch(int fd);

 private:
  void Help();
  void StopHelper();
  // Wakes one thread waiting in epoll_wait, if one waits and no wake is on
  // its way. REQUIRES: mutex_ held.
  void WakeOneLocked();
  // Runs the operations of the socket behind an epoll tag, given the events
  // epoll reported; up to two completions (a receive and a send) come back
  // in out. Returns how many.
  int RunReady(uint64_t tag, uint32_t events, CompletionPacket out[2]);
  // One epoll_wait of at most maxEvents for the port, with the lock given
  // up while it sleeps; see port.cc. REQUIRES: mutex_ held through lock.
  int PollAndRun(std::unique_lock<std::mutex>& lock, int timeoutMs, int maxEvents,
                 CompletionPacket* first);

  std::mutex mutex_;
  std::deque<CompletionPacket> queue_;  // guarded by mutex_
  int takers_ = 0;          // threads inside Take; guarded by mutex_
  int sleepers_ = 0;        // of them, in epoll_wait; guarded by mutex_
  bool wakePending_ = false;  // the eventfd was written, not yet read; mutex_
  uint64_t takeVersion_ = 0;  // counts entries into Take; guarded by mutex_
  bool closing_ = false;      // guarded by mutex_
  bool helperIdle_ = false;   // the helper waits for takers_ to reach 0; mutex_
  std::condition_variable helperCv_;  // wakes the helper to stop

  // Tells this port from one created later at the same address.
  static std::atomic<uint64_t> nextSerial_;
  const uint64_t serial_ = nextSerial_.fetch_add(1);

  int epoll_ = -1;
  int wake_ = -1;
  std::thread helper_;  // only touched by Start and StopHelper
  std::once_flag stopOnce_;
};
