// Start and stop of the I/O service's threads, port and listening socket.
#include "net/io_service.h"

#include <chrono>
#include <system_error>

#include "base/log.h"
#include "net/io_ownership.h"


namespace {

constexpr uint32_t kThreadCount = 1 + kIoWorkerCount;

void MarkEnded(IoService* service, uint32_t index) {
  MutexLock hold(&service->lock);
  service->ended[index] = true;
  if (index == 0) service->setUpDone = true;  // a listener that is gone sets up nothing more
  service->changed.SignalAll();
}

// Waits for every thread that was made. A thread that was never made (the
// listener ended before it made all workers) is left out of the wait rather
// than failing it, so the client table is never freed under a running
// worker.
bool AllEnded(IoService* service) REQUIRES(service->lock) {
  for (uint32_t i = 0; i < kThreadCount; ++i) {
    if (service->threads[i].joinable() && !service->ended[i]) return false;
  }
  return true;
}

void WaitForThreads(IoService* service) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStopWaitMs);
  bool ended[kThreadCount];
  {
    MutexLock hold(&service->lock);
    while (!AllEnded(service) && service->changed.WaitUntil(&service->lock, deadline)) {
    }
    for (uint32_t i = 0; i < kThreadCount; ++i) ended[i] = service->ended[i];
  }
  for (uint32_t i = 0; i < kThreadCount; ++i) {  // listener first
    std::thread& t = service->threads[i];
    if (!t.joinable()) continue;
    if (ended[i]) {
      t.join();
    } else {
      // A fault in itself: every thread ends within the stop. It is left
      // running (never killed), and what it may use stays allocated.
      if (i == 0) {
        LOG_Write("Warning: the listener thread did not end within %u ms; it is given up and left running\n",
                  static_cast<unsigned>(kStopWaitMs));
      } else {
        LOG_Write("Warning: worker %u did not end within %u ms; it is given up and left running\n",
                  static_cast<unsigned>(i), static_cast<unsigned>(kStopWaitMs));
      }
      PL_AbandonThread(&t);
      service->abandonedThreads = true;
    }
  }
}

// Once every worker has ended: cancels the operations still outstanding and
// takes the port's packets until each of them is back. Windows completes a
// cancel (and a receive that was already under way) on its own time, and a
// layered service provider may not cancel at all; until an operation's
// packet is queued the system may still write into the context's record
// and its buffers.
void DrainOutstanding(IoService* service) {
  if (service->clients == nullptr || !service->port) return;
  uint32_t left = NET_CancelOutstanding(service->clients);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDrainWaitMs);
  while (left > 0) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) break;
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
    uint32_t bytes = 0;
    uintptr_t key = 0;
    PL_OVERLAPPED* overlapped = nullptr;
    const uint32_t err = PL_GetQueuedCompletionStatus(service->port.get(), &bytes, &key, &overlapped,
                                                      static_cast<uint32_t>(wait));
    if (err == PL_WAIT_TIMEOUT) break;
    if (NET_OperationReturned(service->clients, overlapped)) --left;
  }
  if (left > 0) {
    LOG_Write("Warning: %u client operations did not end with the stop; their memory is kept\n",
              static_cast<unsigned>(left));
    service->undrainedIo = true;
  }
}

}  // namespace

// A thread of the service: its routine, then the mark the stop waits for.
bool NET_StartServiceThread(IoService* service, uint32_t index, void (*routine)(IoService*)) {
  try {
    service->threads[index] = std::thread([service, index, routine] {
      routine(service);
      MarkEnded(service, index);
    });
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

uint32_t NET_StartIoService(IoService* service) {
  service->stopping.store(false);
  if (!NET_StartServiceThread(service, 0, NET_ListenRoutine)) return PL_ERROR_NOT_ENOUGH_MEMORY;
  return 0;
}

void NET_StopIoService(IoService* service) {
  service->stopping.store(true);
  if (service->clients != nullptr) service->clients->closing.store(true);
  if (service->threads[0].joinable()) {
    // Set-up done, or the listener already gone: either ends this wait.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kStopWaitMs);
    MutexLock hold(&service->lock);
    while (!service->setUpDone && service->changed.WaitUntil(&service->lock, deadline)) {
    }
  }
  if (service->listenSocket != PL_INVALID_SOCKET) {
    PL_CloseSocket(service->listenSocket);
    service->listenSocket = PL_INVALID_SOCKET;
  }
  if (service->port) {
    for (uint32_t i = 0; i < kIoWorkerCount; ++i) {
      PL_PostQueuedCompletionStatus(service->port.get(), 0, 0, nullptr);
    }
  }
  WaitForThreads(service);
  if (!service->abandonedThreads) DrainOutstanding(service);
  // A thread given up may still wait on the port, an operation not back
  // may still complete into it: it stays open for them.
  if (service->MayFree()) service->port.reset();
}
