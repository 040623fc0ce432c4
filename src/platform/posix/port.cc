// POSIX backend: the completion port object and its poller.
#include "port.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "net_error.h"
#include "socket_object.h"

namespace {
constexpr uint64_t kWakeTag = 0;  // epoll tag of the wake descriptor; no socket has id 0
constexpr int kEventsPerPoll = 64;
}  // namespace

PortObject::~PortObject() {
  StopPoller();
  if (epoll_ >= 0) close(epoll_);
  if (wake_ >= 0) close(wake_);
}

uint32_t PortObject::Start() {
  epoll_ = epoll_create1(EPOLL_CLOEXEC);
  if (epoll_ < 0) return PosixNetError(errno);
  wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_ < 0) return PosixNetError(errno);
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = kWakeTag;
  if (epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &ev) != 0) return PosixNetError(errno);
  if (pthread_create(&poller_, nullptr, PollerMain, this) != 0)
    return PL_ERROR_NOT_ENOUGH_MEMORY;
  pollerRunning_ = true;
  return 0;
}

uint32_t PortObject::Close() {
  StopPoller();
  return 0;
}

void PortObject::StopPoller() {
  std::call_once(stopOnce_, [this] {
    if (!pollerRunning_) return;
    uint64_t one = 1;
    ssize_t n = write(wake_, &one, sizeof(one));
    (void)n;
    pthread_join(poller_, nullptr);
    pollerRunning_ = false;
  });
}

void* PortObject::PollerMain(void* self) {
  static_cast<PortObject*>(self)->Poll();
  return nullptr;
}

void PortObject::Poll() {
  epoll_event events[kEventsPerPoll];
  for (;;) {
    int n = epoll_wait(epoll_, events, kEventsPerPoll, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (int i = 0; i < n; ++i) {
      if (events[i].data.u64 == kWakeTag) return;  // the port is closing
      std::shared_ptr<SocketObject> socket =
          PosixSocketLookup(static_cast<PL_SOCKET>(events[i].data.u64));
      if (socket) PosixSocketOnReady(*socket);
    }
  }
}

uint32_t PortObject::Watch(int fd, PL_SOCKET id) {
  epoll_event ev{};
  ev.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;
  ev.data.u64 = static_cast<uint64_t>(id);
  if (epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev) != 0) return PosixNetError(errno);
  return 0;
}

void PortObject::Unwatch(int fd) { epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr); }

void PortObject::Queue(const CompletionPacket& packet) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(packet);
  }
  cv_.notify_one();
}

void PortObject::Unget(const CompletionPacket& packet) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_front(packet);
  }
  cv_.notify_one();
}

bool PortObject::Take(CompletionPacket* packet, uint32_t timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  auto ready = [this] { return !queue_.empty(); };
  if (timeoutMs == PL_INFINITE) {
    cv_.wait(lock, ready);
  } else if (!cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready)) {
    return false;
  }
  *packet = queue_.front();
  queue_.pop_front();
  return true;
}
