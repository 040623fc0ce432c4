// Win32 backend: heap allocation on the process heap.
#include "platform/platform.h"

void* PL_HeapAlloc(size_t bytes) {
  uint32_t error = 0;
  if (PL_TestFault_Hit(PL_FAULT_ALLOC, &error)) return nullptr;
  return HeapAlloc(GetProcessHeap(), 0, bytes);
}

void* PL_HeapAllocZeroed(size_t bytes) {
  uint32_t error = 0;
  if (PL_TestFault_Hit(PL_FAULT_ALLOC, &error)) return nullptr;
  return HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, bytes == 0 ? 1 : bytes);
}

void PL_HeapFree(void* p) {
  if (p != nullptr) HeapFree(GetProcessHeap(), 0, p);
}
