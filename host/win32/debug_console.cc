// Win32: the engine's debug output goes to the debugger; nothing to convert.
#include "debug_console.h"

namespace zads_host {
bool StartDebugConsole() { return true; }
void StopDebugConsole() {}
}  // namespace zads_host
