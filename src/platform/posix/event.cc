// POSIX backend: events. Named events live in a process-wide table keyed by
// the exact name (case and any "Global\" prefix included). The table holds
// weak references: an event lives as long as one of its handles, and a name
// whose last handle was closed is gone.
//
// Named events are also machine-wide, as on Windows: the copy of this layer
// that creates a name first owns it on the machine, and other copies (the
// engine library next to the host program, other processes) reach it through
// links (named_event_link.h). A link forwards PL_SetEvent and PL_ResetEvent
// to the owner, where they take effect as soon as its receiver thread takes
// the datagram (asynchronously, within microseconds). A link cannot be
// waited on (6): the engine only sets the events it opens. When the
// machine-wide namespace is unavailable, a name stays process-wide.
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>
#include <unordered_map>

#include "named_event_link.h"
#include "waitable.h"

namespace {

class EventObject : public PosixWaitable {
 public:
  EventObject(std::shared_ptr<PosixSignal> signal,
              std::shared_ptr<NamedEventOwner> owner)
      : PosixWaitable(PosixKind::Event, std::move(signal)),
        owner_(std::move(owner)) {}

 private:
  // Keeps the machine-wide name while any handle of the owned event is open.
  const std::shared_ptr<NamedEventOwner> owner_;
};

// The socket closes with the last reference, not in Close(): a call that
// looked the handle up before it was closed may still be sending.
class EventLinkObject : public PosixObject {
 public:
  explicit EventLinkObject(int socket)
      : PosixObject(PosixKind::EventLink), socket_(socket) {}
  ~EventLinkObject() override { close(socket_); }
  uint32_t Send(char op) const { return PosixSendEventOp(socket_, op); }

 private:
  const int socket_;
};

struct NamedEntry {
  std::weak_ptr<PosixSignal> signal;
  std::weak_ptr<NamedEventOwner> owner;
  bool owned = false;  // owner was set: the entry is live only while it is

  // A new handle of the entry's event, or null when the event is gone.
  PL_HANDLE NewHandle() const {
    std::shared_ptr<PosixSignal> s = signal.lock();
    std::shared_ptr<NamedEventOwner> o = owner.lock();
    if (!s || (owned && !o)) return nullptr;  // its last handle went
    return PosixRegister(std::make_shared<EventObject>(std::move(s), std::move(o)));
  }
};

struct NameTable {
  std::mutex mutex;
  std::unordered_map<std::string, NamedEntry> byName;
};

NameTable& Names() {
  static NameTable* table = new NameTable;
  return *table;
}

uint32_t Forward(PL_HANDLE h, char op) {
  std::shared_ptr<PosixObject> object = PosixLookup(h);
  if (!object) return PL_ERROR_INVALID_HANDLE;
  if (object->kind() == PosixKind::EventLink)
    return static_cast<EventLinkObject&>(*object).Send(op);
  if (object->kind() != PosixKind::Event) return PL_ERROR_INVALID_HANDLE;
  PosixSignal& signal = *static_cast<EventObject&>(*object).signal();
  if (op == kEventOpSet) {
    PosixSignalSet(signal);
  } else {
    PosixSignalReset(signal);
  }
  return 0;
}

// A link to the owner of name in another copy, or null when none owns it.
PL_HANDLE OpenLink(const std::string& name) {
  int s = PosixConnectEventName(name);
  if (s < 0) return nullptr;
  return PosixRegister(std::make_shared<EventLinkObject>(s));
}

}  // namespace

PL_HANDLE PosixNewEventHandle(std::shared_ptr<PosixSignal> signal) {
  return PosixRegister(std::make_shared<EventObject>(std::move(signal), nullptr));
}

uint32_t PL_CreateEvent(bool manualReset, bool initialState, const char* name,
                        PL_HANDLE* event) {
  if (event == nullptr) return PL_ERROR_INVALID_PARAMETER;
  auto fresh = [&] {
    auto signal = std::make_shared<PosixSignal>();
    signal->autoReset = !manualReset;
    signal->signalled = initialState;
    return signal;
  };
  if (name == nullptr || *name == '\0') {
    *event = PosixNewEventHandle(fresh());
    return 0;
  }
  NameTable& t = Names();
  std::lock_guard<std::mutex> lock(t.mutex);
  NamedEntry& entry = t.byName[name];
  if (PL_HANDLE h = entry.NewHandle()) {
    *event = h;
    return 0;
  }
  // New here, or the old one's handles are all closed. Claim the name on
  // the machine; when another copy holds it, open that one instead. The
  // owner may go between the failed claim and the connect: try again once.
  std::shared_ptr<PosixSignal> signal = fresh();
  signal->name = name;
  std::shared_ptr<NamedEventOwner> owner;
  for (int attempt = 0; attempt < 2; ++attempt) {
    int err = 0;
    owner = PosixClaimEventName(name, signal, &err);
    if (owner || err != EADDRINUSE) break;
    if (PL_HANDLE link = OpenLink(name)) {
      t.byName.erase(name);
      *event = link;
      return 0;
    }
  }
  entry.signal = signal;
  entry.owner = owner;
  entry.owned = owner != nullptr;
  *event = PosixRegister(
      std::make_shared<EventObject>(std::move(signal), std::move(owner)));
  return 0;
}

uint32_t PL_OpenEvent(const char* name, PL_HANDLE* event) {
  if (name == nullptr || event == nullptr) return PL_ERROR_INVALID_PARAMETER;
  NameTable& t = Names();
  std::lock_guard<std::mutex> lock(t.mutex);
  auto it = t.byName.find(name);
  if (it != t.byName.end()) {
    if (PL_HANDLE h = it->second.NewHandle()) {
      *event = h;
      return 0;
    }
    t.byName.erase(it);
  }
  PL_HANDLE link = OpenLink(name);
  if (link == nullptr) return PL_ERROR_FILE_NOT_FOUND;
  *event = link;
  return 0;
}

uint32_t PL_SetEvent(PL_HANDLE event) { return Forward(event, kEventOpSet); }

uint32_t PL_ResetEvent(PL_HANDLE event) { return Forward(event, kEventOpReset); }
