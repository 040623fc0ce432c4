// POSIX backend: what the waits of the platform layer see, the events'
// signal states. All of them are guarded by a single mutex and condition
// variable of the process, so that a wait for any of several events is a
// plain predicate wait (signals are rare: stop requests, file events).
//
// The host program and the engine library each link their own copy of this
// layer, yet an event that one copy creates must wake a wait in the other
// (the host's restart event, set by the engine). So the waits' lock and the
// table of named events are one PosixProcessState per process: the host
// program exports its own (see PosixProcess), and a copy that finds none
// exported uses its own.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "handle.h"
#include "platform/counter_block.h"

struct PosixSignal {
  PosixSignal() = default;
  ~PosixSignal();  // a named signal leaves the table of names
  PosixSignal(const PosixSignal&) = delete;
  PosixSignal& operator=(const PosixSignal&) = delete;

  bool autoReset = false;
  bool signalled = false;  // guarded by the wait mutex
  std::string name;        // empty for an unnamed event
};

struct PosixProcessState {
  // Both copies are built from the same sources; a state of another layout
  // is not used.
  size_t size = sizeof(PosixProcessState);
  std::mutex waitMutex;
  std::condition_variable waitCv;
  // The live named events. An entry goes with its signal's last reference
  // (~PosixSignal, in the copy that made it), so no entry outlives the code
  // of the copy that made it.
  std::mutex namesMutex;
  std::unordered_map<std::string, std::weak_ptr<PosixSignal>> names;  // namesMutex
  // The engine's counters (platform/counter_block.h): the host's, so that
  // they outlive every run of the engine.
  PL_CounterBlock counters;
};

// The state of the process, the exported one when there is one.
PosixProcessState& PosixProcess();

// An event handle: several handles may share one signal (a named event
// opened twice).
class PosixWaitable : public PosixObject {
 public:
  explicit PosixWaitable(std::shared_ptr<PosixSignal> signal)
      : PosixObject(PosixKind::Event), signal_(std::move(signal)) {}
  const std::shared_ptr<PosixSignal>& signal() const { return signal_; }

 private:
  const std::shared_ptr<PosixSignal> signal_;
};

// Sets a signal and wakes the waiters. (A signal is cleared under
// PosixProcess().waitMutex: by the wait it ends, when it resets itself, and by
// PL_ResetEvent, which only the tests call.)
void PosixSignalSet(PosixSignal& signal);

// The event behind h; null for anything else.
std::shared_ptr<PosixWaitable> PosixLookupWaitable(PL_HANDLE h);

// A new event handle for an existing or new signal.
PL_HANDLE PosixNewEventHandle(std::shared_ptr<PosixSignal> signal);
