/*
 * Gives the shared service state its load-time values: no handles, no socket.
 */
#include "engine/state.h"

volatile int32_t StopFlag = 0;
PL_HANDLE IoThreads[5] = {nullptr, nullptr, nullptr, nullptr, nullptr};
PL_HANDLE CompletionPort = nullptr;
PL_SOCKET ListenSocket = PL_INVALID_SOCKET;
PL_HANDLE ListenerSetupDone = nullptr;
