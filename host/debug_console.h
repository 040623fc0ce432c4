// The engine writes its debug output in GBK to standard error. On a POSIX
// terminal, which expects UTF-8, the host passes that stream through a
// converter so that the Chinese lines are readable. On Windows the debug
// output goes to the debugger and nothing needs converting.
#pragma once

namespace zads_host {

// Starts converting standard error; false when it could not (then standard
// error stays as it was).
bool StartDebugConsole();
// Flushes what is pending and puts standard error back.
void StopDebugConsole();

}  // namespace zads_host
