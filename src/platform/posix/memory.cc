// POSIX backend: heap allocation with an injectable failure.
#include <cstdlib>

#include "platform/platform.h"

void* PL_HeapAlloc(size_t bytes) {
  uint32_t error = 0;
  if (PL_TestFault_Hit(PL_FAULT_ALLOC, &error)) return nullptr;
  return std::malloc(bytes == 0 ? 1 : bytes);
}

void* PL_HeapAllocZeroed(size_t bytes) {
  uint32_t error = 0;
  if (PL_TestFault_Hit(PL_FAULT_ALLOC, &error)) return nullptr;
  return std::calloc(bytes == 0 ? 1 : bytes, 1);
}

void PL_HeapFree(void* p) { std::free(p); }
