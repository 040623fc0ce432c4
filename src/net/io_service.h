// The listener and the completion workers.
#pragma once

#include <cstdint>

#include "platform/platform.h"

uint32_t PL_CALLBACK IOCM_ListenRoutine(void* param);
uint32_t PL_CALLBACK IoWorkerRoutine(void* param);
