// The counter block across the host-only seam: this program stands in for
// the host (it owns the block, PL_HostCounterBlock, and exports it as the
// host does) and loads the shipped engine library, whose own copy of the
// platform layer must find that block and count into it. Natively the
// library is libzads.so, under Wine zads.dll, both one folder up.
#include <gtest/gtest.h>

#include <string>

#include "base/counters.h"
#include "client/client.h"
#include "platform/counter_block.h"
#include "platform/host_support.h"
#include "platform/platform.h"
#include "protocol/wire.h"
#include "support/test_env.h"
#include "zads/engine.h"

namespace {

typedef int32_t(ZADS_CALL* EntryPoint)();

uint64_t Count(uint32_t slot) { return PL_CountRead(PL_HostCounterBlock(), slot); }

TEST(CounterSeam, TheLibraryCountsIntoTheHostsBlockAcrossRestarts) {
  // This copy of the layer uses the host's block too.
  ASSERT_EQ(PL_SharedCounterBlock(), PL_HostCounterBlock());
  char folder[1024] = "";
  ASSERT_TRUE(PL_ExecutableFolder(folder, sizeof folder));
  const std::string path = std::string(folder) + "../" + PL_SharedLibraryFileName("zads");
  void* library = nullptr;
  ASSERT_EQ(PL_LoadLibrary(path.c_str(), &library), 0u) << path;
  auto start = reinterpret_cast<EntryPoint>(PL_GetProcAddress(library, "ZADS_StartTrevik"));
  auto stop = reinterpret_cast<EntryPoint>(PL_GetProcAddress(library, "ZADS_StopTrevik"));
  ASSERT_NE(start, nullptr);
  ASSERT_NE(stop, nullptr);
  zads_test::DriveC drive;
  zads_test::ClearStore();

  const uint32_t keepAlive =
      counters::kRequests0 + static_cast<uint32_t>(wire::CommandIndex(wire::ZADC_KEEP_ALIVE));
  PL_CounterBlock* block = PL_HostCounterBlock();
  for (uint64_t run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    ASSERT_EQ(start(), 0);
    EXPECT_EQ(block->up.load(), 1u);
    EXPECT_EQ(Count(counters::kEngineStarts), run);
    zads_client::Client c;
    zads_client::Status s;
    for (int attempt = 0; attempt < 100; ++attempt) {
      s = c.Connect("127.0.0.1", wire::kPort, "127.0.0.2", 2000);
      if (s.ok()) break;
      PL_Sleep(20);
    }
    ASSERT_TRUE(s.ok()) << s.Describe();
    ASSERT_TRUE(c.KeepAlive().ok());
    EXPECT_EQ(Count(keepAlive), run);  // counted before the reply went out
    EXPECT_EQ(Count(counters::kAccepted), run);
    // The gauges come from the library's engine.
    PL_GaugeReader read = block->gauges.load();
    ASSERT_NE(read, nullptr);
    uint64_t gauges[kGaugeSlots] = {};
    ASSERT_TRUE(read(gauges, kGaugeSlots));
    EXPECT_EQ(gauges[counters::kClientsConnected], 1u);
    c.Close();
    stop();
    EXPECT_EQ(block->up.load(), 0u);
    EXPECT_FALSE(read(gauges, kGaugeSlots));
  }
  zads_test::ClearStore();
  PL_FreeLibrary(library);
}

}  // namespace
