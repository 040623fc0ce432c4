// POSIX backend: the machine-wide address of a named event, its owner's
// receiver and the links (see named_event_link.h).
#include "named_event_link.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <thread>


namespace {

// A link send waits at most this long for room in the owner's queue (the
// receiver drains it at once; a wedged owner must not wedge the sender).
constexpr int kSendTimeoutMs = 1000;

// Folds in each byte with an xor and a multiplication that wraps modulo 2^64. Owner and links
// compute it separately, so it must depend on the bytes alone; copies built with other constants
// would not find each other.
uint64_t Fnv1a(const std::string& text) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : text) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

// "\0zads-event/<uid>/<drive C: hash>/<name>"; a name too long for the
// address is replaced by "#" and its hash.
socklen_t EventAddress(const std::string& name, sockaddr_un* addr) {
  char driveC[4096];
  const std::string machine = PL_LogFolder(driveC, sizeof driveC) ? driveC : "";
  char prefix[64];
  std::snprintf(prefix, sizeof prefix, "zads-event/%u/%016llx/",
                static_cast<unsigned>(getuid()),
                static_cast<unsigned long long>(Fnv1a(machine)));
  // The leading NUL selects the abstract namespace. It is built by count because a string made
  // from the literal "\0" would be empty.
  std::string path = std::string(1, '\0') + prefix;
  // With the 108-byte sun_path of Linux and user id 1000, path is 34 bytes and room is 74: a
  // 74-byte name goes in whole, a 75-byte one becomes "#" and 16 hex digits.
  const size_t room = sizeof(addr->sun_path) - path.size();
  if (name.size() <= room) {
    path += name;
  } else {
    char hashed[24];
    std::snprintf(hashed, sizeof hashed, "#%016llx",
                  static_cast<unsigned long long>(Fnv1a(name)));
    path += hashed;
  }
  std::memset(addr, 0, sizeof *addr);
  addr->sun_family = AF_UNIX;
  std::memcpy(addr->sun_path, path.data(), path.size());
  // Abstract addresses are compared over their full length, so only the bytes used are counted;
  // trailing zeros would become part of the name.
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size());
}

int NewDatagramSocket() {
  return socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
}

}  // namespace

struct NamedEventOwner::Receiver {
  int socket;
  int wake;  // eventfd: written once to stop the thread
  std::weak_ptr<PosixSignal> signal;
  std::thread thread;

  // Applies datagrams until woken. Datagrams from another user are dropped.
  void Run() {
    pollfd fds[2] = {{socket, POLLIN, 0}, {wake, POLLIN, 0}};
    for (;;) {
      if (poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // Checked before the socket, so a stop wins over datagrams still waiting.
      if (fds[1].revents != 0) return;
      if (fds[0].revents == 0) continue;
      char op = 0;
      alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
      iovec iov{&op, 1};
      msghdr msg{};
      msg.msg_iov = &iov;
      msg.msg_iovlen = 1;
      msg.msg_control = control;
      msg.msg_controllen = sizeof control;
      // Does not block even if poll reported input that is no longer there; otherwise the thread
      // could hang here, deaf to wake.
      ssize_t got = recvmsg(socket, &msg, MSG_DONTWAIT);
      if (got != 1) continue;
      cmsghdr* c = CMSG_FIRSTHDR(&msg);
      // The kernel attaches the credentials because PosixClaimEventName sets SO_PASSCRED; a
      // datagram without them cannot be matched to a user and is dropped.
      if (c == nullptr || c->cmsg_level != SOL_SOCKET ||
          c->cmsg_type != SCM_CREDENTIALS)
        continue;
      ucred cred;
      std::memcpy(&cred, CMSG_DATA(c), sizeof cred);
      if (cred.uid != getuid()) continue;
      // The event may already be gone while its receiver still runs; the datagram then has nothing
      // to act on.
      std::shared_ptr<PosixSignal> s = signal.lock();
      if (!s) continue;
      if (op == kEventOpSet) PosixSignalSet(*s);
      if (op == kEventOpReset) PosixSignalReset(*s);
    }
  }
};

NamedEventOwner::NamedEventOwner(int socket, int wake,
                                 std::weak_ptr<PosixSignal> signal)
    : receiver_(new Receiver{socket, wake, std::move(signal), {}}) {
  // Started only after receiver_ is in place. The raw pointer stays valid because the destructor
  // joins the thread before the Receiver is freed.
  receiver_->thread = std::thread([r = receiver_.get()] { r->Run(); });
}

NamedEventOwner::~NamedEventOwner() {
  uint64_t one = 1;
  // Retried because a lost wake-up would leave the join below waiting forever.
  while (write(receiver_->wake, &one, sizeof one) < 0 && errno == EINTR) {
  }
  receiver_->thread.join();
  // Closed only after the join, since the thread polls both descriptors. Closing the socket also
  // frees the name for another copy to claim.
  close(receiver_->socket);
  close(receiver_->wake);
}

std::shared_ptr<NamedEventOwner> PosixClaimEventName(
    const std::string& name, std::weak_ptr<PosixSignal> signal, int* err) {
  sockaddr_un addr;
  socklen_t len = EventAddress(name, &addr);
  int s = NewDatagramSocket();
  if (s < 0) {
    *err = errno;
    return nullptr;
  }
  int on = 1;
  // SO_PASSCRED comes before bind, so no datagram can arrive at the address without credentials. A
  // name already taken makes bind fail with EADDRINUSE.
  if (setsockopt(s, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0 ||
      bind(s, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
    *err = errno;
    close(s);
    return nullptr;
  }
  int wake = eventfd(0, EFD_CLOEXEC);
  if (wake < 0) {
    *err = errno;
    close(s);
    return nullptr;
  }
  // From here the owner closes both descriptors; until now each failure path had to do so.
  return std::make_shared<NamedEventOwner>(s, wake, std::move(signal));
}

int PosixConnectEventName(const std::string& name) {
  sockaddr_un addr;
  socklen_t len = EventAddress(name, &addr);
  int s = NewDatagramSocket();
  if (s < 0) return -errno;
  timeval timeout{kSendTimeoutMs / 1000, (kSendTimeoutMs % 1000) * 1000};
  // 1000 ms becomes 1 s and 0 µs. A send that finds no room in that time fails with EAGAIN, which
  // PosixSendEventOp reports as PL_ERROR_INVALID_HANDLE.
  setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  if (connect(s, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
    // Saved first because close may change errno.
    int e = errno;
    close(s);
    return -e;
  }
  return s;
}

uint32_t PosixSendEventOp(int socket, char op) {
  for (;;) {
    if (send(socket, &op, 1, MSG_NOSIGNAL) == 1) return 0;
    if (errno == EINTR) continue;
    // The link stays tied to the socket it connected to, so it does not move to a later owner of
    // the same name; these errors count as success.
    if (errno == ECONNREFUSED || errno == ENOTCONN) return 0;  // owner gone
    return PL_ERROR_INVALID_HANDLE;
  }
}
