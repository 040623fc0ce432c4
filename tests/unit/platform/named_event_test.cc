// Named events meet across copies of the platform layer in one process, as
// the host program's restart event meets the engine library: a second copy
// (zads_second_copy, with its own handles) opens or creates this copy's
// event and sets, resets or waits on it.
#ifndef _WIN32

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/platform.h"

#include <gtest/gtest.h>

namespace {

using ActFn = uint32_t (*)(const char* name, const char* action);

class NamedEventAcrossCopies : public ::testing::Test {
 protected:
  // The library stays loaded: its copy's registries are never destroyed
  // (as the engine library's), and stay reachable from it.
  void SetUp() override {
    const char* dir = std::getenv("ZADS_TEST_BUILD_DIR");
    ASSERT_NE(nullptr, dir);
    const std::string path = std::string(dir) + "/tests/zads_second_copy.so";
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(nullptr, library) << dlerror();
    act_ = reinterpret_cast<ActFn>(dlsym(library, "SecondCopyAct"));
    ASSERT_NE(nullptr, act_);
  }

  static std::string UniqueName(const char* what) {
    return std::string("Global\\__ZADS_COPIES_") + what + "_" + std::to_string(getpid()) + "__";
  }

  ActFn act_ = nullptr;
};

struct Case {
  const char* action;
  bool initialState;
  bool expectSignalled;
};

TEST_F(NamedEventAcrossCopies, SecondCopyChangesThisCopysEvent) {
  const Case cases[] = {
      {"open-set", false, true},
      {"create-set", false, true},
      {"open-reset", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    const std::string name = UniqueName(c.action);
    PL_HANDLE e;
    ASSERT_EQ(0u, PL_CreateEvent(true, c.initialState, name.c_str(), &e));
    EXPECT_EQ(0u, act_(name.c_str(), c.action));
    // The change is made by the time the call returns.
    EXPECT_EQ(c.expectSignalled ? 0u : PL_WAIT_TIMEOUT, PL_WaitForSingleObject(e, 0));
    EXPECT_EQ(0u, PL_CloseHandle(e));
    // The last handle is gone: the name has left the process.
    EXPECT_EQ(PL_ERROR_FILE_NOT_FOUND, act_(name.c_str(), "open"));
  }
}

// A wait in the second copy wakes when this copy sets the event.
TEST_F(NamedEventAcrossCopies, SecondCopyWaitsForThisCopysSet) {
  const std::string name = UniqueName("wait");
  PL_HANDLE e;
  ASSERT_EQ(0u, PL_CreateEvent(false, false, name.c_str(), &e));
  std::atomic<uint32_t> setResult{0xFFFFFFFFu};
  std::thread setter([&] {
    PL_Sleep(20);
    setResult.store(PL_SetEvent(e));
  });
  EXPECT_EQ(0u, act_(name.c_str(), "open-wait"));
  setter.join();
  EXPECT_EQ(0u, setResult.load());
  // Auto reset: the second copy's wait consumed the signal.
  EXPECT_EQ(PL_WAIT_TIMEOUT, PL_WaitForSingleObject(e, 0));
  EXPECT_EQ(0u, PL_CloseHandle(e));
}

TEST_F(NamedEventAcrossCopies, UnknownNameIsMissingInBothCopies) {
  const std::string name = UniqueName("never");
  PL_HANDLE h = nullptr;
  EXPECT_EQ(PL_ERROR_FILE_NOT_FOUND, PL_OpenEvent(name.c_str(), &h));
  EXPECT_EQ(PL_ERROR_FILE_NOT_FOUND, act_(name.c_str(), "open"));
}

}  // namespace

#endif  // _WIN32
