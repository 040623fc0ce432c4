// main() of the cross-built test programs. Like the host, it starts Winsock
// before any test runs: on Windows every socket call fails with 10093 until
// then (the POSIX backend needs no such step).
#include <gtest/gtest.h>

#include <cstdio>

#include "platform/platform.h"

int main(int argc, char** argv) {
  uint32_t err = PL_NetStartup();
  if (err != 0) {
    std::fprintf(stderr, "cannot start Winsock: %u\n", err);
    return 1;
  }
  testing::InitGoogleTest(&argc, argv);
  int result = RUN_ALL_TESTS();
  PL_NetCleanup();
  return result;
}
