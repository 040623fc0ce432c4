// An engine with no client keeps its threads asleep: none of them polls on a
// short period (the maintenance timer's five-minute tick excepted).
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <string>

#include "platform/platform.h"
#include "support/test_env.h"
#include "zads/engine.h"

namespace {

// Context switches of every thread of this process but the calling one.
long OtherThreadsSwitches() {
  const std::string self = std::to_string(syscall(SYS_gettid));
  long total = 0;
  DIR* dir = opendir("/proc/self/task");
  if (dir == nullptr) return -1;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.' || self == e->d_name) continue;
    std::ifstream status(std::string("/proc/self/task/") + e->d_name + "/status");
    std::string key;
    long value = 0;
    while (status >> key) {
      if (key == "voluntary_ctxt_switches:" || key == "nonvoluntary_ctxt_switches:") {
        status >> value;
        total += value;
      }
    }
  }
  closedir(dir);
  return total;
}

TEST(IdleEngineTest, NoThreadWakesWhileNoClientIsConnected) {
  zads_test::DriveC drive;
  zads_test::ClearStore();
  ASSERT_EQ(ZADS_StartTrevik(), 0);
  PL_Sleep(300);  // set-up done, the first client-less moments passed
  const long before = OtherThreadsSwitches();
  PL_Sleep(1000);
  const long after = OtherThreadsSwitches();
  ZADS_StopTrevik();
  ASSERT_GE(before, 0);
  // A thread that polled every 250 ms would wake four times in this second,
  // one on a 2 ms period five hundred times.
  EXPECT_LE(after - before, 2);
}

}  // namespace
