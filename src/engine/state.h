// Engine-wide state of the I/O service, one instance per loaded library.
#pragma once

#include <cstdint>

#include "platform/platform.h"

// 0 while the I/O service runs; 1 from the first step of stop until the next
// start. Read and written with PL_InterlockedRead / PL_InterlockedWrite.
extern volatile int32_t StopFlag;
// Entry 0: the listener thread; 1 to 4: the completion workers.
extern PL_HANDLE IoThreads[5];
extern PL_HANDLE CompletionPort;
extern PL_SOCKET ListenSocket;
// Manual-reset event that the listener sets once its set-up has ended (the
// port, workers and listening socket are in place, or the set-up failed).
// Stop waits for it before it reads the handles above, so a stop that
// follows a start at once never misses a thread or a socket.
extern PL_HANDLE ListenerSetupDone;

constexpr uint32_t kIoWorkerCount = 4;
constexpr uint32_t kClientSlots = 900;
constexpr uint32_t kPoolBuffers = 300;
constexpr uint32_t kStopWaitMs = 5000;

// The start and stop sequences (the exports call these).
uint32_t IOCM_StartIoService();
void IOCM_StopIoService();
