// POSIX backend: the lingering close. One thread, started with the first
// descriptor, waits in its own epoll set for input or for the next deadline;
// once nothing lingers it ends and gives its descriptors back, so an engine
// that has stopped holds nothing.
#include "linger.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace {

uint64_t NowMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

struct Lingering {
  int fd;
  uint64_t deadline;
  uint64_t serial;  // tells a reused descriptor number from the one queued
};

class Lingerer {
 public:
  ~Lingerer() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
      if (running_) Wake();  // the thread closes the descriptor under this lock
    }
    if (thread_.joinable()) thread_.join();
    for (const auto& entry : live_) close(entry.first);
    CloseOwnLocked();
  }

  void Adopt(int fd) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_ || !StartLocked()) {
      close(fd);
      return;
    }
    while (live_.size() >= kMaxLingering) DropOldestLocked();
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLRDHUP;
    ev.data.fd = fd;
    if (epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev) != 0) {
      close(fd);
      return;
    }
    live_[fd] = ++serial_;
    queue_.push_back(Lingering{fd, NowMs() + kLingerMs, serial_});
  }

 private:
  bool StartLocked() {
    if (running_) return true;
    if (thread_.joinable()) thread_.join();  // ended, or just ending: it holds no lock
    epoll_ = epoll_create1(EPOLL_CLOEXEC);
    wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (epoll_ < 0 || wake_ < 0) {
      CloseOwnLocked();
      return false;
    }
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = wake_;
    if (epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &ev) != 0) {
      CloseOwnLocked();
      return false;
    }
    running_ = true;
    thread_ = std::thread([this] { Run(); });
    return true;
  }

  void CloseOwnLocked() {
    if (epoll_ >= 0) close(epoll_);
    if (wake_ >= 0) close(wake_);
    epoll_ = -1;
    wake_ = -1;
  }

  void Wake() {
    uint64_t one = 1;
    ssize_t n = write(wake_, &one, sizeof one);
    (void)n;
  }

  // Closes fd, which lingers. REQUIRES: mutex_ held.
  void CloseLocked(int fd) {
    live_.erase(fd);
    epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
    close(fd);
  }

  // The oldest entry still stands for a lingering descriptor.
  bool OldestLives() const {
    auto it = live_.find(queue_.front().fd);
    return it != live_.end() && it->second == queue_.front().serial;
  }

  // Drops the oldest entry, closing its descriptor if it still lingers.
  // REQUIRES: mutex_ held, queue_ not empty.
  void DropOldestLocked() {
    const bool lives = OldestLives();
    const int fd = queue_.front().fd;
    queue_.pop_front();
    if (lives) CloseLocked(fd);
  }

  // Reads and discards what is there; true once the peer has closed or the
  // connection failed.
  static bool Drain(int fd) {
    char sink[4096];
    for (;;) {
      ssize_t n = recv(fd, sink, sizeof sink, MSG_DONTWAIT);
      if (n > 0) continue;
      if (n == 0) return true;
      if (errno == EINTR) continue;
      return errno != EAGAIN && errno != EWOULDBLOCK;
    }
  }

  void Run() {
    epoll_event events[64];
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
      // Expired ones first; the queue is in deadline order (one bound for all).
      const uint64_t now = NowMs();
      while (!queue_.empty() && (!OldestLives() || queue_.front().deadline <= now)) {
        DropOldestLocked();
      }
      if (queue_.empty()) break;  // nothing lingers: end until the next one
      const int timeout = static_cast<int>(queue_.front().deadline - now);
      lock.unlock();
      int n = epoll_wait(epoll_, events, 64, timeout);
      lock.lock();
      for (int i = 0; i < n; ++i) {
        int fd = events[i].data.fd;
        if (fd == wake_) {
          uint64_t value;
          ssize_t r = read(wake_, &value, sizeof value);
          (void)r;
          continue;
        }
        // A descriptor number closed above may have been reused meanwhile;
        // only the ones still lingering are read.
        if (live_.count(fd) != 0 && Drain(fd)) CloseLocked(fd);
      }
    }
    CloseOwnLocked();
    running_ = false;
  }

  std::mutex mutex_;
  std::deque<Lingering> queue_;       // guarded by mutex_
  std::unordered_map<int, uint64_t> live_;  // fd -> serial; guarded by mutex_
  uint64_t serial_ = 0;               // guarded by mutex_
  bool stopping_ = false;             // guarded by mutex_
  bool running_ = false;              // the thread runs; guarded by mutex_
  int epoll_ = -1;
  int wake_ = -1;
  std::thread thread_;
};

Lingerer& TheLingerer() {
  static Lingerer lingerer;  // stopped, and what lingers closed, at unload
  return lingerer;
}

}  // namespace

void PosixLinger(int fd) { TheLingerer().Adopt(fd); }

