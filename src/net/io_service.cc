// Start and stop of the I/O service's threads, port and listening socket.
#include "net/io_service.h"

#include <chrono>
#include <system_error>

#include "base/log.h"


namespace {

constexpr uint32_t kThreadCount = 1 + kIoWorkerCount;

void MarkEnded(IoService* service, uint32_t index) {
  std::lock_guard<std::mutex> hold(service->lock);
  service->ended[index] = true;
  if (index == 0) service->setUpDone = true;  // a listener that is gone sets up nothing more
  service->changed.notify_all();
}

// Waits for every thread that was made. A thread that was never made (the
// listener ended before it made all workers) is left out of the wait rather
// than failing it, so the client table is never freed under a running
// worker.
void WaitForThreads(IoService* service) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStopWaitMs);
  std::unique_lock<std::mutex> hold(service->lock);
  service->changed.wait_until(hold, deadline, [&] {
    for (uint32_t i = 0; i < kThreadCount; ++i) {
      if (service->threads[i].joinable() && !service->ended[i]) return false;
    }
    return true;
  });
  bool ended[kThreadCount];
  for (uint32_t i = 0; i < kThreadCount; ++i) ended[i] = service->ended[i];
  hold.unlock();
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

bool NET_WaitUntilListening(IoService* service, uint32_t timeoutMs) {
  std::unique_lock<std::mutex> hold(service->lock);
  service->changed.wait_for(hold, std::chrono::milliseconds(timeoutMs),
                            [&] { return service->setUpDone; });
  return service->setUpDone && !service->ended[0] && service->threads[0].joinable();
}

void NET_StopIoService(IoService* service) {
  service->stopping.store(true);
  if (service->clients != nullptr) service->clients->closing.store(true);
  if (service->threads[0].joinable()) {
    // Set-up done, or the listener already gone: either ends this wait.
    std::unique_lock<std::mutex> hold(service->lock);
    service->changed.wait_for(hold, std::chrono::milliseconds(kStopWaitMs),
                              [&] { return service->setUpDone; });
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
  // A thread given up may still wait on the port: it stays open for it.
  if (!service->abandonedThreads) service->port.reset();
}
