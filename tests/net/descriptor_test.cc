// Out of descriptors: the listener cannot accept, and must not spin while it
// cannot; once descriptors are free again, the waiting client is served.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include "protocol/wire.h"
#include "platform/platform.h"
#include "support/test_env.h"
#include "zads/engine.h"

namespace {

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

TEST(DescriptorTest, ListenerBacksOffWhileAcceptsFailAndServesAfterwards) {
  zads_test::DriveC drive;
  zads_test::ClearStore();
  ASSERT_EQ(ZADS_StartTrevik(), 0);
  uint32_t from = 0;
  uint32_t to = 0;
  PL_InetAddr("127.0.8.2", &from);
  PL_InetAddr("127.0.0.1", &to);
  {  // the listener is up (it sets up on its own thread)
    PL_SOCKET probe = PL_INVALID_SOCKET;
    uint32_t err = 1;
    for (int i = 0; i < 100 && err != 0; ++i) {
      err = PL_ClientConnect(to, 9465, from, 2000, &probe);
      if (err != 0) PL_Sleep(20);
    }
    ASSERT_EQ(err, 0u);
    PL_ClientClose(probe);
  }
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);

  // Room for exactly one more descriptor: the client's socket takes it, and
  // the listener's accept of that client fails (EMFILE) for as long as the
  // limit stays.
  const int lowestFree = dup(0);
  ASSERT_GE(lowestFree, 0);
  close(lowestFree);
  rlimit one = saved;
  one.rlim_cur = static_cast<rlim_t>(lowestFree) + 1;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &one), 0);
  PL_SOCKET s = PL_INVALID_SOCKET;
  const uint32_t connected = PL_ClientConnect(to, 9465, from, 2000, &s);
  if (connected != 0) setrlimit(RLIMIT_NOFILE, &saved);
  ASSERT_EQ(connected, 0u);
  const double before = CpuSeconds();
  PL_Sleep(500);
  const double spent = CpuSeconds() - before;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  // A listener retrying at once would burn the whole half second.
  EXPECT_LT(spent, 0.2);
  uint8_t header[32];
  wire::BuildRequest(header, wire::ZADC_KEEP_ALIVE, 0);
  ASSERT_EQ(PL_ClientSend(s, header, sizeof header), 0u);
  uint8_t reply[32];
  size_t got = 0;
  EXPECT_EQ(PL_ClientRecv(s, reply, sizeof reply, &got, 2000), 0u);
  EXPECT_EQ(got, sizeof reply);
  PL_ClientClose(s);
  ZADS_StopTrevik();
}

}  // namespace
