// Start and stop of the I/O service's threads, port and listening socket.
#include "net/io_service.h"

namespace {

constexpr uint32_t kThreadCount = 1 + kIoWorkerCount;
constexpr uint32_t kSetupPollMs = 10;

// Waits for every thread that exists. A thread that was never created (the
// listener ended before it made all workers) is left out of the wait rather
// than failing it, so the client table is never freed under a running
// worker.
void WaitForThreads(IoService* service) {
  PL_HANDLE live[kThreadCount];
  uint32_t n = 0;
  for (PL_HANDLE h : service->threads) {
    if (h != nullptr) live[n++] = h;
  }
  if (n == 0) return;
  if (PL_WaitForAll(live, n, kStopWaitMs) == PL_WAIT_TIMEOUT) {
    for (PL_HANDLE h : service->threads) {  // listener first
      if (h != nullptr && PL_WaitForSingleObject(h, 0) == PL_WAIT_TIMEOUT) {
        PL_TerminateThread(h, 0);
        service->abandonedThreads = true;
      }
    }
  }
}

}  // namespace

uint32_t NET_StartIoService(IoService* service) {
  service->stopping.store(false);
  uint32_t failure = PL_CreateEvent(true, false, nullptr, &service->setupDone);
  if (failure == 0) failure = PL_CreateThread(IOCM_ListenRoutine, service, &service->threads[0]);
  return failure;
}

void NET_StopIoService(IoService* service) {
  service->stopping.store(true);
  if (service->clients != nullptr) service->clients->closing.store(true);
  if (service->setupDone != nullptr && service->threads[0] != nullptr) {
    // Set-up done, or the listener already gone: either ends this wait.
    for (uint32_t waited = 0; waited < kStopWaitMs; waited += kSetupPollMs) {
      if (PL_WaitForSingleObject(service->setupDone, 0) == 0) break;
      if (PL_WaitForSingleObject(service->threads[0], kSetupPollMs) == 0) break;
    }
  }
  if (service->listenSocket != PL_INVALID_SOCKET) {
    PL_CloseSocket(service->listenSocket);
    service->listenSocket = PL_INVALID_SOCKET;
  }
  if (service->port != nullptr) {
    for (uint32_t i = 0; i < kIoWorkerCount; ++i) {
      PL_PostQueuedCompletionStatus(service->port, 0, 0, nullptr);
    }
  }
  WaitForThreads(service);
  for (PL_HANDLE& h : service->threads) {
    if (h != nullptr) {
      PL_CloseHandle(h);
      h = nullptr;
    }
  }
  if (service->port != nullptr && !service->abandonedThreads) {
    PL_CloseHandle(service->port);
    service->port = nullptr;
  }
  if (service->setupDone != nullptr) {
    PL_CloseHandle(service->setupDone);
    service->setupDone = nullptr;
  }
}
