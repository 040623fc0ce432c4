// The I/O service: the listener thread, the completion workers, the port
// they share and the listening socket, for one run of the engine.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

#include "base/mutex.h"
#include "net/client_table.h"
#include "platform/platform.h"
#include "platform/unique_handle.h"

constexpr uint32_t kIoWorkerCount = 4;
constexpr uint32_t kStopWaitMs = 5000;
// How long the stop waits for the clients' cancelled operations to come back.
constexpr uint32_t kDrainWaitMs = 2000;

struct IoService {
  ClientTableRecord* clients = nullptr;  // the table the connections are kept in
  // False while the service runs; true from the first step of the stop.
  std::atomic<bool> stopping{false};
  // Entry 0: the listener thread; 1 to 4: the completion workers, made by
  // the listener during its set-up.
  std::thread threads[1 + kIoWorkerCount];
  UniqueHandle port;
  PL_SOCKET listenSocket = PL_INVALID_SOCKET;

  // The service lock: a leaf outside the engine's order (base/mutex.h),
  // nothing is taken under it. Guards the two marks below; the listener
  // and the threads' ends signal `changed`.
  Mutex lock;
  CondVar changed;  // waited on with `lock`
  // The listener's set-up has ended (the port, workers and listening socket
  // are in place, or the set-up failed). The stop waits for it before it
  // reads the members above, so a stop that follows a start at once never
  // misses a thread or a socket.
  bool setUpDone GUARDED_BY(lock) = false;
  bool ended[1 + kIoWorkerCount] GUARDED_BY(lock) = {};  // that thread's routine has returned

  // Written by the stop and read after it, on the thread that stops (no lock).
  // A thread did not end within the stop's wait and was given up: it may
  // still run, so whoever owns the service keeps it (and what its threads
  // use) alive.
  bool abandonedThreads = false;
  // The stop cancelled the clients' outstanding operations and not every
  // one came back within its wait: the system may still write into their
  // records and buffers, so those stay allocated (and the port open).
  bool undrainedIo = false;

  // Whether what the service's threads and operations use may be freed.
  bool MayFree() const { return !abandonedThreads && !undrainedIo; }
};

// Starts the listener, which sets up the port, the workers and the listening
// socket on its own thread. `service->clients` must be set. 0, or 8 when the
// thread could not be made.
uint32_t NET_StartIoService(IoService* service);
// Ends the service: waits for the listener's set-up, closes the listening
// socket, tells the workers to end, waits for every thread (kStopWaitMs) and
// gives up those that did not end; then cancels the clients' outstanding
// operations and takes their packets (kDrainWaitMs), so that no operation
// still runs when the table and the buffers are freed. Harmless on a
// service never started.
void NET_StopIoService(IoService* service);
// Waits at most timeoutMs for the listener's set-up; true when it is done and
// the listener still runs (it accepts connections).
bool NET_WaitUntilListening(IoService* service, uint32_t timeoutMs);

// Internal to net/: the routines of the listener and of a worker, and the
// start of one service thread (false when the system could not make it).
void NET_ListenRoutine(IoService* service);
void NET_WorkerRoutine(IoService* service);
bool NET_StartServiceThread(IoService* service, uint32_t index, void (*routine)(IoService*));
