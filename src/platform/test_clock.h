// The test clock, shared by both backends: while a test has set it, the
// backends' clocks report its values instead of the system's.
#pragma once

#include <cstdint>

#include "platform/platform.h"

// True (and the value filled in) while the test clock overrides that clock;
// without the test hooks (platform.h) a constant false.
#ifdef ZADS_TEST_HOOKS
bool TestClock_Ticks(uint32_t* ticks);
bool TestClock_LocalTime(PL_SYSTEMTIME* st);
// The test local time read as local time, in seconds since 1970.
bool TestClock_UnixTime(uint32_t* seconds);
#else
#define TestClock_Ticks(ticks) (static_cast<void>(ticks), false)
#define TestClock_LocalTime(st) (static_cast<void>(st), false)
#define TestClock_UnixTime(seconds) (static_cast<void>(seconds), false)
#endif
