// Win32: the host's counter block (platform/counter_block.h). The host
// executable exports ZadsHostCounterBlock; the engine DLL's copy of the
// layer finds it with GetProcAddress on the executable's module, so both
// count into the host's block. Only a program that calls
// PL_HostCounterBlock links this file (and so exports the name): the host.
#include "platform/counter_block.h"
#include "platform/host_support.h"

extern "C" __declspec(dllexport) PL_CounterBlock* ZadsHostCounterBlock() {
  static PL_CounterBlock* block = new PL_CounterBlock;  // never destroyed
  return block;
}

PL_CounterBlock* PL_HostCounterBlock() { return ZadsHostCounterBlock(); }
