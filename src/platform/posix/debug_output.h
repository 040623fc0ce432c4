// POSIX backend: where the debugger output goes, between the host's debug
// console (console.cc) and PL_OutputDebugString (debug.cc).
#pragma once

// The descriptor the output goes to, handed from the host to the engine
// library's copy of the platform layer: "-1" for none. Unset: standard
// error. Not a setting: the host sets it before the engine's first record.
constexpr char kDebugOutputVariable[] = "ZADS_DEBUG_OUTPUT_FD";
// A line "<marker><count>\n" in the output tells the console how many
// records were dropped before it (the byte 0x01 starts no log record).
constexpr char kDebugDroppedMarker[] = "\x01zads-dropped ";

// Sets the target for this copy of the layer and, through the environment,
// for the copies that have not written yet. A descriptor >= 0 must be
// non-blocking: a text that does not fit is dropped and counted.
void PosixSetDebugOutput(int fd);
// Back to standard error, blocking (the console has stopped).
void PosixResetDebugOutput();
