// An engine with no client keeps its threads asleep: none of them polls on a
// short period (the maintenance timer's five-minute tick excepted).
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <string>

#include "platform/platform.h"
#include "support/test_env.h"
#include "zads/engine.h"

namespace {

// The threads of this process.
std::set<std::string> Threads() {
  std::set<std::string> ids;
  DIR* dir = opendir("/proc/self/task");
  if (dir == nullptr) return ids;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] != '.') ids.insert(e->d_name);
  }
  closedir(dir);
  return ids;
}

// Context switches of the threads that are not in `before` (those the
// engine made; a sanitizer's own threads were there before).
long EngineThreadSwitches(const std::set<std::string>& before) {
  long total = 0;
  DIR* dir = opendir("/proc/self/task");
  if (dir == nullptr) return -1;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.' || before.count(e->d_name) != 0) continue;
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
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer wakes the threads it watches";
#endif
  zads_test::DriveC drive;
  zads_test::ClearStore();
  const std::set<std::string> existing = Threads();
  ASSERT_EQ(ZADS_StartTrevik(), 0);
  PL_Sleep(300);  // set-up done, the first client-less moments passed
  const long before = EngineThreadSwitches(existing);
  PL_Sleep(1000);
  const long after = EngineThreadSwitches(existing);
  ZADS_StopTrevik();
  ASSERT_GE(before, 0);
  // A thread that polled every 250 ms would wake four times in this second,
  // one on a 2 ms period five hundred times.
  EXPECT_LE(after - before, 2);
}

}  // namespace
