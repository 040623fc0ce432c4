// POSIX backend: events. Named events live in a process-wide table keyed by
// the exact name (case and any "Global\" prefix included). The table holds
// weak references: an event lives as long as one of its handles, and a name
// whose last handle was closed is gone.
#include <mutex>
#include <string>
#include <unordered_map>

#include "waitable.h"

namespace {

class EventObject : public PosixWaitable {
 public:
  explicit EventObject(std::shared_ptr<PosixSignal> signal)
      : PosixWaitable(PosixKind::Event, std::move(signal)) {}
};

struct NameTable {
  std::mutex mutex;
  std::unordered_map<std::string, std::weak_ptr<PosixSignal>> byName;
};

NameTable& Names() {
  static NameTable* table = new NameTable;
  return *table;
}

std::shared_ptr<EventObject> LookupEvent(PL_HANDLE h) {
  return PosixLookupAs<EventObject>(h, PosixKind::Event);
}

}  // namespace

PL_HANDLE PosixNewEventHandle(std::shared_ptr<PosixSignal> signal) {
  return PosixRegister(std::make_shared<EventObject>(std::move(signal)));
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
  std::shared_ptr<PosixSignal> signal = t.byName[name].lock();
  if (!signal) {  // new, or the old one's handles are all closed
    signal = fresh();
    signal->name = name;
    t.byName[name] = signal;
  }
  *event = PosixNewEventHandle(std::move(signal));
  return 0;
}

uint32_t PL_OpenEvent(const char* name, PL_HANDLE* event) {
  if (name == nullptr || event == nullptr) return PL_ERROR_INVALID_PARAMETER;
  NameTable& t = Names();
  std::lock_guard<std::mutex> lock(t.mutex);
  auto it = t.byName.find(name);
  if (it == t.byName.end()) return PL_ERROR_FILE_NOT_FOUND;
  std::shared_ptr<PosixSignal> signal = it->second.lock();
  if (!signal) {
    t.byName.erase(it);
    return PL_ERROR_FILE_NOT_FOUND;
  }
  *event = PosixNewEventHandle(std::move(signal));
  return 0;
}

uint32_t PL_SetEvent(PL_HANDLE event) {
  std::shared_ptr<EventObject> object = LookupEvent(event);
  if (!object) return PL_ERROR_INVALID_HANDLE;
  PosixSignalSet(*object->signal());
  return 0;
}

uint32_t PL_ResetEvent(PL_HANDLE event) {
  std::shared_ptr<EventObject> object = LookupEvent(event);
  if (!object) return PL_ERROR_INVALID_HANDLE;
  PosixSignalReset(*object->signal());
  return 0;
}
