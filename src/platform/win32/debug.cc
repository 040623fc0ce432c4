// Win32 backend: the debugger output.
#include "platform/platform.h"

void PL_OutputDebugString(const char* text) {
  if (text != nullptr) OutputDebugStringA(text);
}
