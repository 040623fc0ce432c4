// Win32 backend: the console. The engine's debug output goes to the debugger
// (OutputDebugStringA), so the debug console has nothing to convert.
#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "platform/host_support.h"
#include "platform/platform.h"

bool PL_StartDebugConsole() { return true; }

void PL_DiscardDebugOutput() {}

uint64_t PL_StopDebugConsole() { return 0; }

bool PL_IsTerminal(int fd) { return _isatty(fd) != 0; }

void PL_SetConsoleUtf8() {
  SetConsoleOutputCP(CP_UTF8);  // harmless when the output is not a console
}

void PL_SetBinaryStdio() {
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
}
