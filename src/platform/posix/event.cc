// POSIX backend: events. Named events live in the process's table
// (waitable.h), keyed by the exact name (case and any "Global\" prefix
// included), which both copies of the layer share. The table holds weak
// references: an event lives as long as one of its handles, and a name
// whose last handle was closed is gone.
#include <mutex>
#include <string>

#include "waitable.h"

PosixSignal::~PosixSignal() {
  if (name.empty()) return;
  PosixProcessState& p = PosixProcess();
  std::lock_guard<std::mutex> lock(p.namesMutex);
  auto it = p.names.find(name);
  // The name may already stand for a newer event, made after this one's
  // last handle went and before this destructor ran.
  if (it != p.names.end() && it->second.expired()) p.names.erase(it);
}

PL_HANDLE PosixNewEventHandle(std::shared_ptr<PosixSignal> signal) {
  return PosixRegister(std::make_shared<PosixWaitable>(std::move(signal)));
}

namespace {

// The live event of that name, or null. REQUIRES: namesMutex held.
std::shared_ptr<PosixSignal> FindLocked(PosixProcessState& p, const char* name) {
  auto it = p.names.find(name);
  return it == p.names.end() ? nullptr : it->second.lock();
}

}  // namespace

uint32_t PL_CreateEvent(bool manualReset, bool initialState, const char* name,
                        PL_HANDLE* event) {
  if (event == nullptr) return PL_ERROR_INVALID_PARAMETER;
  auto fresh = std::make_shared<PosixSignal>();
  fresh->autoReset = !manualReset;
  fresh->signalled = initialState;
  if (name == nullptr || *name == '\0') {
    *event = PosixNewEventHandle(std::move(fresh));
    return 0;
  }
  std::shared_ptr<PosixSignal> signal;
  {
    PosixProcessState& p = PosixProcess();
    std::lock_guard<std::mutex> lock(p.namesMutex);
    signal = FindLocked(p, name);
    if (!signal) {
      fresh->name = name;
      p.names[name] = fresh;
      signal = std::move(fresh);
    }
  }
  *event = PosixNewEventHandle(std::move(signal));
  return 0;
}

uint32_t PL_OpenEvent(const char* name, PL_HANDLE* event) {
  if (name == nullptr || event == nullptr) return PL_ERROR_INVALID_PARAMETER;
  std::shared_ptr<PosixSignal> signal;
  {
    PosixProcessState& p = PosixProcess();
    std::lock_guard<std::mutex> lock(p.namesMutex);
    signal = FindLocked(p, name);
  }
  if (!signal) return PL_ERROR_FILE_NOT_FOUND;
  *event = PosixNewEventHandle(std::move(signal));
  return 0;
}

uint32_t PL_SetEvent(PL_HANDLE event) {
  std::shared_ptr<PosixWaitable> waitable = PosixLookupWaitable(event);
  if (!waitable) return PL_ERROR_INVALID_HANDLE;
  PosixSignalSet(*waitable->signal());
  return 0;
}
