// Named events meet across copies of the platform layer: a child process
// (this test program again, with its own copy and an empty name table)
// opens or creates the parent's event and sets or resets it.
#ifndef _WIN32

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ostream>
#include <string>

#include "platform/platform.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

extern char** environ;

namespace {

constexpr uint32_t kWaitMs = 5000;
constexpr int kChildPolls = 500;  // 10 ms apart: a child gets 5 s at most
constexpr const char* kChildName = "ZADS_TEST_EVENT_NAME";
constexpr const char* kChildAction = "ZADS_TEST_EVENT_ACTION";

std::string UniqueName(const char* what) {
  return std::string("Global\\__ZADS_LINK_") + what + "_" +
         std::to_string(getpid()) + "__";
}

// Runs the child side with the given action on name; its exit status
// (0 when every expectation of the child held), or -1.
int RunChild(const std::string& name, const char* action) {
  setenv(kChildName, name.c_str(), 1);
  setenv(kChildAction, action, 1);
  char exe[] = "/proc/self/exe";
  char filter[] = "--gtest_filter=NamedEventChild.DISABLED_Act";
  char disabled[] = "--gtest_also_run_disabled_tests";
  char* argv[] = {exe, filter, disabled, nullptr};
  pid_t pid = -1;
  int rc = posix_spawn(&pid, exe, nullptr, nullptr, argv, environ);
  unsetenv(kChildName);
  unsetenv(kChildAction);
  if (rc != 0) return -1;
  for (int i = 0; i < kChildPolls; ++i) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid)
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    usleep(10 * 1000);
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return -1;
}

// The child side; it runs only when started by RunChild.
TEST(NamedEventChild, DISABLED_Act) {
  const char* name = getenv(kChildName);
  const char* action = getenv(kChildAction);
  ASSERT_NE(nullptr, name);
  ASSERT_NE(nullptr, action);
  const std::string a = action;
  PL_HANDLE h = nullptr;
  if (a == "missing") {
    EXPECT_EQ(2u, PL_OpenEvent(name, &h));
    return;
  }
  if (a == "create-set") {
    ASSERT_EQ(0u, PL_CreateEvent(true, false, name, &h));
  } else {
    ASSERT_EQ(0u, PL_OpenEvent(name, &h));
  }
  // A link stands for an event of another process: it is not waitable.
  EXPECT_EQ(6u, PL_WaitForSingleObject(h, 0));
  EXPECT_EQ(0u, a == "open-reset" ? PL_ResetEvent(h) : PL_SetEvent(h));
  EXPECT_EQ(0u, PL_CloseHandle(h));
  EXPECT_EQ(6u, PL_SetEvent(h));
}

struct Case {
  const char* action;
  bool initialState;
  bool expectSignalled;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.action; }

class NamedEventAcrossCopies : public ::testing::TestWithParam<Case> {
 protected:
  zads_test::DriveC driveC_;  // the machine that named events belong to
};

TEST_P(NamedEventAcrossCopies, ChildChangesTheParentsEvent) {
  const Case& c = GetParam();
  const std::string name = UniqueName(c.action);
  PL_HANDLE e;
  ASSERT_EQ(0u, PL_CreateEvent(true, c.initialState, name.c_str(), &e));
  ASSERT_EQ(0, RunChild(name, c.action));
  if (c.expectSignalled) {
    EXPECT_EQ(0u, PL_WaitForSingleObject(e, kWaitMs));
  } else {
    // The reset is applied by the receiver: poll for it, bounded.
    uint32_t r = 0;
    for (int i = 0; i < kChildPolls && r == 0; ++i) {
      r = PL_WaitForSingleObject(e, 0);
      if (r == 0) usleep(10 * 1000);
    }
    EXPECT_EQ(PL_WAIT_TIMEOUT, r);
  }
  EXPECT_EQ(0u, PL_CloseHandle(e));
  // The owner's last handle is gone: the name has left the machine.
  EXPECT_EQ(0, RunChild(name, "missing"));
}

INSTANTIATE_TEST_SUITE_P(
    Actions, NamedEventAcrossCopies,
    ::testing::Values(Case{"open-set", false, true},
                      Case{"create-set", false, true},
                      Case{"open-reset", true, false}),
    [](const ::testing::TestParamInfo<Case>& param) {
      std::string n = param.param.action;
      for (char& ch : n)
        if (ch == '-') ch = '_';
      return n;
    });

TEST(NamedEventMachineTest, UnknownNameIsMissingEverywhere) {
  zads_test::DriveC driveC;
  const std::string name = UniqueName("never");
  PL_HANDLE h = nullptr;
  EXPECT_EQ(2u, PL_OpenEvent(name.c_str(), &h));
  EXPECT_EQ(0, RunChild(name, "missing"));
}

TEST(NamedEventMachineTest, EachDriveCIsItsOwnMachine) {
  const std::string name = UniqueName("drive");
  zads_test::DriveC mine;
  PL_HANDLE e;
  ASSERT_EQ(0u, PL_CreateEvent(true, false, name.c_str(), &e));
  {
    zads_test::DriveC other;  // the child inherits the other drive C:
    EXPECT_EQ(0, RunChild(name, "missing"));
  }
  EXPECT_EQ(0, RunChild(name, "open-set"));
  EXPECT_EQ(0u, PL_WaitForSingleObject(e, kWaitMs));
  EXPECT_EQ(0u, PL_CloseHandle(e));
}

}  // namespace

#endif  // _WIN32
