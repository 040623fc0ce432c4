// POSIX backend: threads. A thread handle shares a signal that is set when
// the routine returns; the pthread itself is detached, so nothing has to
// join it.
//
// PL_TerminateThread cannot kill a pthread safely (pthread_cancel unwinds
// through the engine's catch-all blocks and aborts the process). Instead the
// thread is marked abandoned and its handle is signalled at once, so the
// caller goes on; the thread itself parks for good at its next blocking call
// into the layer (wait, sleep, completion port dequeue, accept), and its exit
// code is the one given.
#include <pthread.h>
#include <time.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "waitable.h"

namespace {

class ThreadObject : public PosixWaitable {
 public:
  ThreadObject(PL_ThreadRoutine routine, void* param)
      : PosixWaitable(PosixKind::Thread, std::make_shared<PosixSignal>()),
        routine_(routine),
        param_(param) {
    signal()->autoReset = false;
  }
  PL_ThreadRoutine routine_;
  void* param_;
  std::atomic<bool> abandoned_{false};
};

// The ThreadObject of the calling thread, when the layer created it.
thread_local std::shared_ptr<ThreadObject> tCurrent;

void* ThreadMain(void* arg) {
  std::shared_ptr<ThreadObject>* start = static_cast<std::shared_ptr<ThreadObject>*>(arg);
  tCurrent = std::move(*start);
  delete start;
  tCurrent->routine_(tCurrent->param_);
  PosixSignalSet(*tCurrent->signal());
  tCurrent.reset();
  return nullptr;
}

}  // namespace

bool PosixCurrentThreadAbandoned() {
  return tCurrent && tCurrent->abandoned_.load();
}

void PosixParkIfAbandoned() {
  if (!PosixCurrentThreadAbandoned()) return;
  // Never returns: the caller was terminated and must not touch anything
  // any more. The process ends it.
  std::mutex m;
  std::condition_variable cv;
  std::unique_lock<std::mutex> lock(m);
  for (;;) cv.wait(lock);
}

uint32_t PL_CreateThread(PL_ThreadRoutine routine, void* param, PL_HANDLE* thread) {
  if (routine == nullptr || thread == nullptr) return PL_ERROR_INVALID_PARAMETER;
  auto object = std::make_shared<ThreadObject>(routine, param);
  auto* start = new std::shared_ptr<ThreadObject>(object);
  pthread_t id;
  int rc = pthread_create(&id, nullptr, ThreadMain, start);
  if (rc != 0) {
    delete start;
    return PL_ERROR_NOT_ENOUGH_MEMORY;
  }
  pthread_detach(id);
  *thread = PosixRegister(object);
  return 0;
}

uint32_t PL_TerminateThread(PL_HANDLE thread, uint32_t exitCode) {
  std::shared_ptr<ThreadObject> object =
      PosixLookupAs<ThreadObject>(thread, PosixKind::Thread);
  if (!object) return PL_ERROR_INVALID_HANDLE;
  object->abandoned_.store(true);
  PosixSignalSet(*object->signal());
  return 0;
}

void PL_Sleep(uint32_t ms) {
  PosixParkIfAbandoned();
  timespec ts;
  ts.tv_sec = ms / 1000;
  ts.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
  while (nanosleep(&ts, &ts) != 0) {
  }
  PosixParkIfAbandoned();  // terminated while sleeping
}
