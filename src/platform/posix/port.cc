// POSIX backend: the completion port object: its queue, the dequeuers that
// poll, and the helper that polls when no thread dequeues. See port.h.
#include "port.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>

#include "net_error.h"
#include "socket_object.h"

namespace {

constexpr uint64_t kWakeTag = 0;  // epoll tag of the wake descriptor; no socket has id 0
// How long the port may go without a dequeuer before the helper polls for
// it, and how long each of the helper's polls lasts.
constexpr int kIdlePollMs = 2;
constexpr int kHelperEvents = 64;  // events the helper takes per poll
constexpr int kTakeEvents = 8;     // events a dequeuer takes per poll
static_assert(kTakeEvents <= kHelperEvents, "PollAndRun's arrays hold the larger poll");

// The serial of the port whose packet the calling thread took last and
// which it will come back to (0 while it is inside a dequeue, or never
// dequeued). A serial, not an address: a port made later at the same
// address is another port.
thread_local uint64_t tReturningTo = 0;

// A socket completion queued by a thread that will come back to the same
// port: it waits here, for that thread's next dequeue, without the port's
// lock (a worker's own send that completed at once). A thread that ends
// instead (a worker told to stop after its last step) hands it to the
// port's queue as it ends, so no completion is lost with a thread.
struct OwnPacket {
  uint64_t port = 0;  // serial of the port it belongs to; 0 for none
  std::weak_ptr<PortObject> owner;
  CompletionPacket packet;

  ~OwnPacket() {
    if (port == 0) return;
    if (std::shared_ptr<PortObject> p = owner.lock()) p->Queue(packet, false);
  }
};
thread_local OwnPacket tOwnPacket;

using Clock = std::chrono::steady_clock;

// Milliseconds left until deadline, rounded up; -1 for no deadline.
int RemainingMs(bool infinite, Clock::time_point deadline) {
  if (infinite) return -1;
  auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
  if (left.count() <= 0) return 0;
  return static_cast<int>((left.count() + 999) / 1000);
}

void DrainWake(int fd) {
  uint64_t value;
  ssize_t n = read(fd, &value, sizeof(value));
  (void)n;  // nothing there (another thread drained it) is fine
}

}  // namespace

std::atomic<uint64_t> PortObject::nextSerial_{1};

PortObject::~PortObject() {
  StopHelper();
  if (epoll_ >= 0) close(epoll_);
  if (wake_ >= 0) close(wake_);
}

uint32_t PortObject::Start() {
  epoll_ = epoll_create1(EPOLL_CLOEXEC);
  if (epoll_ < 0) return PosixNetError(errno);
  wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_ < 0) return PosixNetError(errno);
  epoll_event ev{};
  ev.events = EPOLLIN | EPOLLET;  // one waiter per write
  ev.data.u64 = kWakeTag;
  if (epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &ev) != 0) return PosixNetError(errno);
  try {
    helper_ = std::thread([this] { Help(); });
  } catch (const std::system_error&) {
    return PL_ERROR_NOT_ENOUGH_MEMORY;
  }
  return 0;
}

uint32_t PortObject::Close() {
  StopHelper();
  return 0;
}

void PortObject::StopHelper() {
  std::call_once(stopOnce_, [this] {
    if (!helper_.joinable()) return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      closing_ = true;
    }
    uint64_t one = 1;  // out of its epoll_wait, if it polls
    ssize_t n = write(wake_, &one, sizeof(one));
    (void)n;
    helperCv_.notify_all();
    helper_.join();
  });
}

void PortObject::Help() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!closing_) {
    // While some thread dequeues, it polls: sleep until none does.
    if (takers_ > 0) {
      helperIdle_ = true;
      helperCv_.wait(lock, [this] { return closing_ || takers_ == 0; });
      helperIdle_ = false;
      continue;
    }
    // Give the dequeuers a moment to come back (a worker between two
    // dequeues), then poll on the port's behalf.
    const uint64_t seen = takeVersion_;
    helperCv_.wait_for(lock, std::chrono::milliseconds(kIdlePollMs),
                       [&] { return closing_ || takeVersion_ != seen; });
    if (closing_ || takeVersion_ != seen) continue;
    // Until a dequeuer comes back the helper runs the sockets' I/O. It
    // counts as a sleeper, so the first dequeuer that comes calls it off
    // through the wake descriptor.
    while (!closing_ && takers_ == 0) {
      // A wake it drains was meant for a dequeuer: passed on here.
      PollAndRun(lock, -1, kHelperEvents, nullptr);
      if (!queue_.empty()) WakeOneLocked();
    }
  }
}

// The rule that keeps a queued packet from waiting while threads sleep:
// whenever the queue is not empty and a thread sleeps in epoll_wait, a wake
// is pending (the eventfd was written and its reader has not yet taken the
// lock again). Every change of the queue or of the sleepers under the lock
// ends by restoring it: a push or a pop that leaves packets calls this, and
// the reader of a wake, once it holds the lock, clears wakePending_ and
// calls this again for whatever it leaves in the queue.
void PortObject::WakeOneLocked() {
  if (sleepers_ == 0 || wakePending_) return;
  wakePending_ = true;
  uint64_t one = 1;
  ssize_t n = write(wake_, &one, sizeof(one));
  (void)n;
}

// One poll of the port's epoll set by a sleeper: the caller's thread counts
// in sleepers_ while it waits outside the lock, runs the ready sockets' I/O
// and takes the lock again, clearing wakePending_ when it drained the wake
// (the caller then restores the wake rule for what it leaves queued). The
// first completion goes to `first` when one is given; the others, all of
// them without one, go to the queue. Returns how many completed.
int PortObject::PollAndRun(std::unique_lock<std::mutex>& lock, int timeoutMs, int maxEvents,
                           CompletionPacket* first) {
  ++sleepers_;
  lock.unlock();
  epoll_event events[kHelperEvents];
  CompletionPacket done[2 * kHelperEvents];
  int count = 0;
  bool woken = false;
  const int n = epoll_wait(epoll_, events, maxEvents, timeoutMs);
  for (int i = 0; i < n; ++i) {
    if (events[i].data.u64 == kWakeTag) {
      DrainWake(wake_);
      woken = true;
    } else {
      count += RunReady(events[i].data.u64, events[i].events, done + count);
    }
  }
  lock.lock();
  --sleepers_;
  if (woken) wakePending_ = false;
  int queued = 0;
  if (first != nullptr && count > 0) {
    *first = done[0];
    queued = 1;
  }
  for (int i = queued; i < count; ++i) queue_.push_back(done[i]);
  return count;
}

int PortObject::RunReady(uint64_t tag, uint32_t events, CompletionPacket out[2]) {
  std::shared_ptr<SocketObject> socket = PosixSocketLookup(static_cast<PL_SOCKET>(tag));
  if (!socket) return 0;
  return PosixSocketOnReady(*socket, (events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0,
                            (events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0, out);
}

uint32_t PortObject::Watch(int fd, PL_SOCKET id) {
  epoll_event ev{};
  ev.events = EPOLLIN | EPOLLRDHUP | EPOLLET;
  ev.data.u64 = static_cast<uint64_t>(id);
  if (epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev) != 0) return PosixNetError(errno);
  return 0;
}

void PortObject::WatchWrites(int fd, PL_SOCKET id, bool on) {
  epoll_event ev{};
  ev.events = EPOLLIN | EPOLLRDHUP | EPOLLET | (on ? EPOLLOUT : 0u);
  ev.data.u64 = static_cast<uint64_t>(id);
  epoll_ctl(epoll_, EPOLL_CTL_MOD, fd, &ev);  // re-armed: a state already there is reported
}

void PortObject::Unwatch(int fd) { epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr); }

void PortObject::Queue(const CompletionPacket& packet, bool fromSocket) {
  if (fromSocket && tReturningTo == serial_ && tOwnPacket.port == 0) {
    tOwnPacket.port = serial_;
    tOwnPacket.owner = weak_from_this();
    tOwnPacket.packet = packet;
    return;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  queue_.push_back(packet);
  WakeOneLocked();
}

bool PortObject::Take(CompletionPacket* packet, uint32_t timeoutMs) {
  if (tOwnPacket.port == serial_) {  // this thread's own completion, waiting for it
    *packet = tOwnPacket.packet;
    tOwnPacket.port = 0;
    tOwnPacket.owner.reset();
    return true;  // still returning to this port
  }
  tReturningTo = 0;
  const bool infinite = timeoutMs == PL_INFINITE;
  const Clock::time_point deadline =
      infinite ? Clock::time_point() : Clock::now() + std::chrono::milliseconds(timeoutMs);
  std::unique_lock<std::mutex> lock(mutex_);
  if (takers_++ == 0 && sleepers_ > 0) WakeOneLocked();  // the helper polls: call it off
  ++takeVersion_;
  bool got = false;
  bool polled = false;
  for (;;) {
    if (!queue_.empty()) {
      *packet = queue_.front();
      queue_.pop_front();
      if (!queue_.empty()) WakeOneLocked();  // more work: let another thread help
      got = true;
      break;
    }
    int waitMs = RemainingMs(infinite, deadline);
    if (waitMs == 0 && polled) break;  // timed out
    const int count = PollAndRun(lock, waitMs, kTakeEvents, packet);
    polled = true;
    if (count > 0) {
      // The first completion went straight back; the others wait in the
      // queue for whichever thread comes first, this one included. The
      // queue may also hold packets queued while this thread slept, whose
      // wake it may just have drained: whatever waits there, another
      // sleeper is woken for it.
      if (!queue_.empty()) WakeOneLocked();
      got = true;
      break;
    }
  }
  if (--takers_ == 0 && helperIdle_) helperCv_.notify_one();
  if (got) tReturningTo = serial_;
  return got;
}
