// The I/O service: the listener thread, the completion workers, the port
// they share and the listening socket, for one run of the engine.
#pragma once

#include <atomic>
#include <cstdint>

#include "net/client_table.h"
#include "platform/platform.h"

constexpr uint32_t kIoWorkerCount = 4;
constexpr uint32_t kStopWaitMs = 5000;

struct IoService {
  ClientTableRecord* clients = nullptr;  // the table the connections are kept in
  // False while the service runs; true from the first step of the stop.
  std::atomic<bool> stopping{false};
  // Entry 0: the listener thread; 1 to 4: the completion workers.
  PL_HANDLE threads[1 + kIoWorkerCount] = {};
  PL_HANDLE port = nullptr;
  PL_SOCKET listenSocket = PL_INVALID_SOCKET;
  // Manual-reset event that the listener sets once its set-up has ended (the
  // port, workers and listening socket are in place, or the set-up failed).
  // The stop waits for it before it reads the handles above, so a stop that
  // follows a start at once never misses a thread or a socket.
  PL_HANDLE setupDone = nullptr;
  // A thread did not end within the stop's wait and was given up: it may
  // still run, so whoever owns the service keeps it (and what its threads
  // use) alive until that thread has ended.
  bool abandonedThreads = false;
};

// Starts the listener, which sets up the port, the workers and the listening
// socket on its own thread. `service->clients` must be set. 0 or the error
// of the set-up event or the thread.
uint32_t NET_StartIoService(IoService* service);
// Ends the service: waits for the listener's set-up, closes the listening
// socket, tells the workers to end, waits for every thread (kStopWaitMs) and
// gives up those that did not end. Harmless on a service never started.
void NET_StopIoService(IoService* service);

// The thread routines; param is the IoService.
uint32_t PL_CALLBACK IOCM_ListenRoutine(void* param);
uint32_t PL_CALLBACK IoWorkerRoutine(void* param);
