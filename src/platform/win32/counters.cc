// Win32: which counter block this copy of the layer uses. The host
// executable exports its block (win32/counter_export.cc); a copy in the
// engine DLL finds it there, a program without one uses the layer's own.
#include <windows.h>

#include "platform/counter_block.h"

PL_CounterBlock* PL_SharedCounterBlock() {
  static PL_CounterBlock* block = [] {
    using Get = PL_CounterBlock* (*)();
    HMODULE exe = GetModuleHandleA(nullptr);
    auto get = exe != nullptr ? reinterpret_cast<Get>(reinterpret_cast<void*>(
                                    GetProcAddress(exe, "ZadsHostCounterBlock")))
                              : nullptr;
    if (get != nullptr) {
      PL_CounterBlock* exported = get();
      if (exported->size == sizeof(PL_CounterBlock) && exported->version == kCounterBlockVersion) {
        return exported;
      }
    }
    return new PL_CounterBlock;  // never destroyed
  }();
  return block;
}
