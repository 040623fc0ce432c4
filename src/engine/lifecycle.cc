// The start and stop sequences of the I/O service.
#include <cstdint>

#include "crypto/session_key.h"
#include "base/guard.h"
#include "base/log.h"
#include "engine/state.h"
#include "engine/timer.h"
#include "net/client_table.h"
#include "net/io_service.h"
#include "stats/click_table.h"
#include "store/ad_store.h"
#include "store/buffer_pool.h"
#include "store/catalogue.h"

namespace {

constexpr uint32_t kThreadCount = sizeof(IoThreads) / sizeof(IoThreads[0]);
constexpr uint32_t kSetupPollMs = 10;

// One initialiser of the start sequence: its result, or 0 when it raised an
// exception (logged; the sequence goes on as if it had succeeded).
template <class F>
uint32_t InitStep(const char* warning, F&& init) {
  uint32_t result = 0;
  ZADS_Guard(warning, [&] { result = static_cast<uint32_t>(init()); });
  return result;
}

// Waits for every thread that exists. A thread that was never created (the
// listener ended before it made all workers) is left out of the wait rather
// than failing it, so the managers are never freed under a running worker.
void WaitForIoThreads() {
  PL_HANDLE live[kThreadCount];
  uint32_t n = 0;
  for (PL_HANDLE h : IoThreads) {
    if (h != nullptr) live[n++] = h;
  }
  if (n == 0) return;
  if (PL_WaitForAll(live, n, kStopWaitMs) == PL_WAIT_TIMEOUT) {
    for (PL_HANDLE h : IoThreads) {  // listener first
      if (h != nullptr) PL_TerminateThread(h, 0);
    }
  }
}

void StopSteps() {
  IOCM_StopTimer();
  if (ListenerSetupDone != nullptr && IoThreads[0] != nullptr) {
    // Set-up done, or the listener already gone: either ends this wait.
    for (uint32_t waited = 0; waited < kStopWaitMs; waited += kSetupPollMs) {
      if (PL_WaitForSingleObject(ListenerSetupDone, 0) == 0) break;
      if (PL_WaitForSingleObject(IoThreads[0], kSetupPollMs) == 0) break;
    }
  }
  if (ListenSocket != PL_INVALID_SOCKET) {
    PL_CloseSocket(ListenSocket);
    ListenSocket = PL_INVALID_SOCKET;
  }
  if (CompletionPort != nullptr) {
    for (uint32_t i = 0; i < kIoWorkerCount; ++i) {
      PL_PostQueuedCompletionStatus(CompletionPort, 0, 0, nullptr);
    }
  }
  WaitForIoThreads();
  for (PL_HANDLE& h : IoThreads) {
    if (h != nullptr) {
      PL_CloseHandle(h);
      h = nullptr;
    }
  }
  if (CompletionPort != nullptr) {
    PL_CloseHandle(CompletionPort);
    CompletionPort = nullptr;
  }
  if (ListenerSetupDone != nullptr) {
    PL_CloseHandle(ListenerSetupDone);
    ListenerSetupDone = nullptr;
  }
  RSM_Uninitialize();
  FDM_Uninitialize();
  AVM_Uninitialize();
  ADCM_Uninitialize();
  FDM_DestroyStore(AdStore);
  AdStore = nullptr;
}

}  // namespace

uint32_t IOCM_StartIoService() {
  PL_InterlockedWrite(&StopFlag, 0);

  uint32_t failure = InitStep("Warning: RSM_Initialize_Exception is catched !\n",
                              [] { return RSM_Initialize(kClientSlots); });
  if (failure == 0)
    failure = InitStep("Warning: FDM_Initialize_Exception is catched !\n",
                       [] { return FDM_Initialize(kPoolBuffers); });
  if (failure == 0)
    failure = InitStep("Warning: AVM_Initialize_Exception is catched !\n",
                       [] { return AVM_Initialize(); });
  if (failure == 0)
    failure = InitStep("Warning: ADCM_Initialize_Exception is catched !\n",
                       [] { return ADCM_Initialize(); });

  if (failure == 0) failure = FDM_CreateStore(&AdStore);
  if (failure == 0) {
    // A commit, delete or clear closes the files of the clients reading it.
    AdStore->releaseReaders = RSM_ReleaseStoreReaders;
    // No upload resumes across a start: what an interrupted one left is
    // removed before the scan can read it.
    ZADS_Guard("Warning: FDM_RemoveLeftoverUploads_Exception is catched !\n",
               [] { FDM_RemoveLeftoverUploads(AdStore); });
    ZADS_Guard("Warning: AVM_ProcessADSVersion_Exception is catched !\n",
               [] { AVM_ProcessADSVersion(0); });
    failure = PL_CreateEvent(true, false, nullptr, &ListenerSetupDone);
  }
  if (failure == 0) {
    failure = PL_CreateThread(IOCM_ListenRoutine, nullptr, &IoThreads[0]);
  }
  if (failure == 0) {
    AEKM_SeedGenerator(PL_GetUnixTime());
    IOCM_StartTimer();
    return 0;
  }

  LOG_Write("[20070315]: Closing ADS Io Data-Service....\n");
  IOCM_StopIoService();
  return failure;
}

void IOCM_StopIoService() {
  PL_InterlockedWrite(&StopFlag, 1);
  ZADS_Guard("Warning: IOCM_StopIoService_Exception is catched !\n", [] { StopSteps(); });
}
