// The engine's locks: Mutex and SharedMutex over the standard ones, with the
// attributes of clang's thread-safety analysis (-Wthread-safety), the
// scoped holders MutexLock, ReaderMutexLock and WriterMutexLock, and CondVar,
// a condition variable over a Mutex.
//
// GUARDED_BY(mu) on a member says it is read and written only with mu held;
// PT_GUARDED_BY(mu) says the same of what a pointer member points at (the
// pointer itself is then set only while no other thread can see it).
// REQUIRES(mu) on a function says its caller holds mu, EXCLUDES(mu) that the
// caller does not (the function takes it). Other compilers see none of it:
// every attribute below expands to nothing there.
//
// Lock order of the engine. A thread holding a lock of this list takes only
// locks further down it:
//
//   1. the store lock (store/ad_store.h): a commit, delete or clear releases
//      the readers of a file with it held, which takes
//   2. the client table lock (net/client_table.h): freeing a client's
//      resources under it gives its transfer buffers back, which takes
//   3. the buffer pool lock (store/buffer_pool.h), and a slot's post lock
//      (net/client_table.h: a release closes the slot's socket under the
//      table lock and its post lock; a post holds only the post lock, and
//      the platform's socket and port locks under it).
//   4. the version catalogue lock (store/catalogue.h) and
//   5. the click table lock (stats/click_table.h) are leaves: nothing else is
//      taken under them, and neither is held while the other is taken.
//   6. the log lock (base/log.cc) comes last: a guard may log under any of
//      the others, and the log takes no lock of the engine.
//
// The leaves may therefore be taken under 1 to 3 as well.
//
// Outside the order, and never nested with another lock of the list in a
// way that could close a cycle:
//   - the gauge lock (engine/engine.cc) stands above it: the host's gauge
//     and status reads take the store, table, pool, catalogue, click table
//     and log locks under it, and it is taken only with none of them held
//     (by those reads, and by the start and stop when they publish or
//     withdraw the engine);
//   - the I/O service lock (net/io_service.h) and the key generator's lock
//     (crypto/key_generator.h) are leaves taken with no engine lock held
//     by their callers' design, and nothing is taken under them;
//   - the store failure list's lock (store/store_failures.cc) is a leaf:
//     it may be taken under the store lock and takes nothing else.
// Every one of these is a Mutex as well, so the analysis checks what each
// guards. The platform layer's own locks are below all of them (see
// docs/design.md): a guard of the engine may call the platform under any
// lock, and the platform never calls back into the engine with one held.
//
// ACQUIRED_AFTER and
// ACQUIRED_BEFORE record this order where both locks are Mutexes; clang
// checks them only with -Wthread-safety-beta, so the list above is the
// reference.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <shared_mutex>

#if defined(__clang__)
#define ZADS_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define ZADS_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) ZADS_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY ZADS_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) ZADS_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) ZADS_THREAD_ANNOTATION(pt_guarded_by(x))
#define ACQUIRED_BEFORE(...) ZADS_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) ZADS_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define REQUIRES(...) ZADS_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define REQUIRES_SHARED(...) ZADS_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
#define ACQUIRE(...) ZADS_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define ACQUIRE_SHARED(...) ZADS_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define RELEASE(...) ZADS_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define RELEASE_SHARED(...) ZADS_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
#define RELEASE_GENERIC(...) ZADS_THREAD_ANNOTATION(release_generic_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) ZADS_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define EXCLUDES(...) ZADS_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ASSERT_CAPABILITY(x) ZADS_THREAD_ANNOTATION(assert_capability(x))
#define ASSERT_SHARED_CAPABILITY(x) ZADS_THREAD_ANNOTATION(assert_shared_capability(x))
#define RETURN_CAPABILITY(x) ZADS_THREAD_ANNOTATION(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS ZADS_THREAD_ANNOTATION(no_thread_safety_analysis)

// Not recursive: a thread that holds it must not take it again.
class CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void Lock() ACQUIRE() { mu_.lock(); }
  void Unlock() RELEASE() { mu_.unlock(); }
  bool TryLock() TRY_ACQUIRE(true) { return mu_.try_lock(); }

  // For a function whose caller holds the lock but whose callers the
  // analysis cannot follow (a callback, a function pointer): tells the
  // analysis the lock is held from here on. No check is made at run time.
  void AssertHeld() const ASSERT_CAPABILITY(this) {}

 private:
  friend class CondVar;
  std::mutex mu_;
};

// Many readers or one writer.
class CAPABILITY("shared mutex") SharedMutex {
 public:
  SharedMutex() = default;
  SharedMutex(const SharedMutex&) = delete;
  SharedMutex& operator=(const SharedMutex&) = delete;

  void Lock() ACQUIRE() { mu_.lock(); }
  void Unlock() RELEASE() { mu_.unlock(); }
  void LockShared() ACQUIRE_SHARED() { mu_.lock_shared(); }
  void UnlockShared() RELEASE_SHARED() { mu_.unlock_shared(); }

  void AssertHeld() const ASSERT_CAPABILITY(this) {}
  void AssertReaderHeld() const ASSERT_SHARED_CAPABILITY(this) {}

 private:
  std::shared_mutex mu_;
};

// Holds a Mutex for its scope.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex* mu) ACQUIRE(mu) : mu_(mu) { mu_->Lock(); }
  ~MutexLock() RELEASE() { mu_->Unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex* const mu_;
};

// Holds a SharedMutex shared for its scope.
class SCOPED_CAPABILITY ReaderMutexLock {
 public:
  explicit ReaderMutexLock(SharedMutex* mu) ACQUIRE_SHARED(mu) : mu_(mu) { mu_->LockShared(); }
  ~ReaderMutexLock() RELEASE() { mu_->UnlockShared(); }
  ReaderMutexLock(const ReaderMutexLock&) = delete;
  ReaderMutexLock& operator=(const ReaderMutexLock&) = delete;

 private:
  SharedMutex* const mu_;
};

// Holds a SharedMutex exclusively for its scope.
class SCOPED_CAPABILITY WriterMutexLock {
 public:
  explicit WriterMutexLock(SharedMutex* mu) ACQUIRE(mu) : mu_(mu) { mu_->Lock(); }
  ~WriterMutexLock() RELEASE() { mu_->Unlock(); }
  WriterMutexLock(const WriterMutexLock&) = delete;
  WriterMutexLock& operator=(const WriterMutexLock&) = delete;

 private:
  SharedMutex* const mu_;
};

// Waits on a condition guarded by a Mutex, like LevelDB's port::CondVar: a
// wait is called with the mutex held, leaves it while it sleeps and holds it
// again when it returns. The mutex is named at each wait (always the same
// one for a given CondVar), so that the analysis checks the caller holds it.
// Waits may wake without a signal: the caller tests its condition in a loop
// around them (a loop, not a predicate lambda, so that the analysis sees the
// guarded reads under the lock).
class CondVar {
 public:
  CondVar() = default;
  CondVar(const CondVar&) = delete;
  CondVar& operator=(const CondVar&) = delete;

  // False once the deadline has passed (the mutex is held again either way).
  bool WaitUntil(Mutex* mu, std::chrono::steady_clock::time_point deadline) REQUIRES(mu) {
    std::unique_lock<std::mutex> lock(mu->mu_, std::adopt_lock);
    const bool signalled = cv_.wait_until(lock, deadline) == std::cv_status::no_timeout;
    lock.release();
    return signalled;
  }
  void SignalAll() { cv_.notify_all(); }

 private:
  std::condition_variable cv_;
};
