# The engine suite links the fakes of engine_fakes.cc: its own timer (the
# file defines the timer functions, so the backend's timer is not linked)
# and wrappers of single calls into the platform layer, by their mangled
# names (x86-64 and AArch64 Linux, where uintptr_t is unsigned long).
target_link_options(${target} PRIVATE
  -Wl,--wrap=_Z25PL_CreateIoCompletionPortPPv
  -Wl,--wrap=_Z28PL_GetQueuedCompletionStatusPvPjPmPP13PL_OVERLAPPEDj
  -Wl,--wrap=_Z15PL_GetTickCountv)
