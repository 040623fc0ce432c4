// POSIX backend: what the waits of the platform layer see. Threads and
// events share one signal state type; all of them are guarded by a single
// process-wide mutex and condition variable, so that a wait for several
// objects at once is a plain predicate wait (signals are rare: thread ends,
// stop requests, file events).
#pragma once

#include <memory>
#include <string>

#include "handle.h"

struct PosixSignal {
  bool autoReset = false;
  bool signalled = false;  // guarded by the wait mutex
  std::string name;        // empty for an unnamed event
};

// A thread or event handle: several handles may share one signal (a named
// event opened twice).
class PosixWaitable : public PosixObject {
 public:
  PosixWaitable(PosixKind kind, std::shared_ptr<PosixSignal> signal)
      : PosixObject(kind), signal_(std::move(signal)) {}
  const std::shared_ptr<PosixSignal>& signal() const { return signal_; }

 private:
  const std::shared_ptr<PosixSignal> signal_;
};

// Sets or clears a signal and wakes the waiters.
void PosixSignalSet(PosixSignal& signal);
void PosixSignalReset(PosixSignal& signal);

// The thread or event behind h; null for anything else.
std::shared_ptr<PosixWaitable> PosixLookupWaitable(PL_HANDLE h);

// A new handle for an existing or new signal (kind Event).
PL_HANDLE PosixNewEventHandle(std::shared_ptr<PosixSignal> signal);

// A thread abandoned by PL_TerminateThread parks in its next blocking call
// into the layer: it never returns from it. Called at the start of such
// calls.
void PosixParkIfAbandoned();
bool PosixCurrentThreadAbandoned();
