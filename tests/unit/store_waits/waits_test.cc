// The waits of the store commands: for a reader whose chunk is being
// served, and for a file another program holds (an antivirus or backup tool
// that opened it without delete sharing). Each is bounded by the clock, and
// none holds the store lock while it waits.
//
// The platform's sleep is wrapped to last as long as Windows makes it: a
// sleep takes whole ticks of the system timer, 15.625 ms at its default
// resolution, so Sleep(1) lasts about 16 ms. A wait that counted its sleeps
// as milliseconds would last 16 times its bound here. The rename and the
// delete are wrapped to count their calls.
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "net/io_ownership.h"
#include "store/ad_store.h"
#include "store/catalogue.h"
#include "unit/store/store_fixture.h"

uint32_t RealMove(const char* folder, const char* from, const char* to) __asm__("__real__Z13PL_FileRenamePKcS0_S0_");
uint32_t RealDelete(const char* folder, const char* name) __asm__("__real__Z13PL_FileDeletePKcS0_");
void RealSleep(uint32_t ms) __asm__("__real__Z8PL_Sleepj");
uint32_t WrapMove(const char* folder, const char* from, const char* to) __asm__("__wrap__Z13PL_FileRenamePKcS0_S0_");
uint32_t WrapDelete(const char* folder, const char* name) __asm__("__wrap__Z13PL_FileDeletePKcS0_");
void WrapSleep(uint32_t ms) __asm__("__wrap__Z8PL_Sleepj");

namespace {

std::atomic<uint32_t> g_moves{0};
std::atomic<uint32_t> g_deletes{0};

}  // namespace

uint32_t WrapMove(const char* folder, const char* from, const char* to) {
  ++g_moves;
  return RealMove(folder, from, to);
}

uint32_t WrapDelete(const char* folder, const char* name) {
  ++g_deletes;
  return RealDelete(folder, name);
}

void WrapSleep(uint32_t ms) {
  constexpr uint32_t kTickUs = 15625;
  const uint32_t ticks = ms == 0 ? 0 : (ms * 1000 + kTickUs - 1) / kTickUs;
  std::this_thread::sleep_for(std::chrono::microseconds(ticks * kTickUs));
}

namespace {

using Clock = std::chrono::steady_clock;

uint32_t MsSince(Clock::time_point start) {
  return static_cast<uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// Waits (at most 5 s) until `done` holds.
template <typename F>
bool Eventually(F done) {
  const Clock::time_point until = Clock::now() + std::chrono::seconds(5);
  while (!done()) {
    if (Clock::now() >= until) return false;
    RealSleep(1);
  }
  return true;
}

class StoreWaitTest : public store_test::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    g_moves = 0;
    g_deletes = 0;
  }
  void TearDown() override {
    if (commit_.joinable()) commit_.join();
    StoreTest::TearDown();
  }
  static AdStoreRecord* Store() { return zads_test::TestStore(); }
  // An upload of Spring, written and closed.
  static void Upload(const std::string& bytes) {
    PL_HANDLE file = nullptr;
    ASSERT_EQ(0u, FDM_OpenUploadFile(Store(), "Spring", store_test::kOwner, &file));
    EXPECT_EQ(0u, FDM_WriteFile(file, bytes.data(), 0, static_cast<uint32_t>(bytes.size())));
    FDM_CloseFile(file);
  }
  // Another program's handle of a store file: no client owns it, so no
  // release closes it.
  static PL_HANDLE Hold(const char* fileName) {
    PL_HANDLE h = nullptr;
    EXPECT_EQ(0u, FDM_OpenStoreFile(Store(), fileName, &h));
    return h;
  }
  // The commit of Spring on a thread of its own.
  void StartCommit() {
    commit_ = std::thread([this] {
      const Clock::time_point start = Clock::now();
      commitResult_ = FDM_CommitUploadFile(Store(), "Spring", store_test::kOwner);
      commitMs_ = MsSince(start);
      commitDone_ = true;
    });
  }
  uint32_t FinishCommit() {
    commit_.join();
    return commitResult_;
  }

  std::thread commit_;
  std::atomic<bool> commitDone_{false};
  uint32_t commitResult_ = 0xFFFFFFFFu;
  uint32_t commitMs_ = 0;
};

// The rename of the upload file, or onto the live file, meets a file held
// by another program: the commit tries again, without the store lock, and
// succeeds once the program lets go. Meanwhile a download open (which needs
// the store lock) goes through.
TEST_F(StoreWaitTest, CommitTriesAHeldFileAgainWithoutTheStoreLock) {
  struct Case {
    const char* held;
    const char* why;
  } cases[] = {
      {"Spring~.dat", "a rename of an open file: 32"},
      {"Spring.dat", "a rename onto an open file: 5"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.why);
    Put("Spring.dat", "live");
    Put("Other.dat", "other");
    Upload("new");
    // So long that a commit holding the lock while it waits could not give
    // up before the checks below.
    Store()->heldFileWaitMs = 30000;
    g_moves = 0;
    commitDone_ = false;
    PL_HANDLE held = Hold(k.held);
    StartCommit();
    ASSERT_TRUE(Eventually([] { return g_moves >= 2; })) << "tried again";
    PL_HANDLE other = nullptr;
    const Clock::time_point opening = Clock::now();
    ASSERT_EQ(0u, FDM_OpenDownloadFile(Store(), "Other", &other));
    EXPECT_LT(MsSince(opening), 5000u) << "the open waited for the store lock";
    FDM_CloseFile(other);
    EXPECT_FALSE(commitDone_) << "the open went through while the commit waited";
    FDM_CloseFile(held);
    EXPECT_EQ(0u, FinishCommit());
    EXPECT_EQ("new", Contents("Spring.dat"));
    EXPECT_FALSE(Exists("Spring~.dat"));
  }
}

// A file that stays held: the commit answers the rename's error after about
// a second by the clock, and both files stay as they were.
TEST_F(StoreWaitTest, CommitGivesUpOnAHeldFileAfterItsBound) {
  EXPECT_EQ(kHeldFileWaitMs, Store()->heldFileWaitMs);
  Put("Spring.dat", "live");
  Upload("new");
  PL_HANDLE held = Hold("Spring.dat");
  StartCommit();
  EXPECT_EQ(PL_ERROR_ACCESS_DENIED, FinishCommit());
  FDM_CloseFile(held);
  EXPECT_GE(commitMs_, kHeldFileWaitMs);
  EXPECT_LT(commitMs_, kHeldFileWaitMs + 2000);
  EXPECT_GT(g_moves.load(), 2u);
  EXPECT_EQ("live", Contents("Spring.dat"));
  EXPECT_EQ("new", Contents("Spring~.dat"));
  // The upload is still its owner's: the next commit makes it live.
  EXPECT_EQ(0u, FDM_CommitUploadFile(Store(), "Spring", store_test::kOwner));
  EXPECT_EQ("new", Contents("Spring.dat"));
}

// Another address opens the name while the commit waits: the commit stops
// trying and answers 2, as for any upload not its own.
TEST_F(StoreWaitTest, CommitWaitingOnAHeldFileStopsWhenTheUploadIsNoLongerItsOwn) {
  Put("Spring.dat", "live");
  Upload("new");
  Store()->heldFileWaitMs = 30000;
  PL_HANDLE held = Hold("Spring.dat");
  StartCommit();
  ASSERT_TRUE(Eventually([] { return g_moves >= 2; }));
  PL_HANDLE other = nullptr;
  ASSERT_EQ(0u, FDM_OpenUploadFile(Store(), "Spring", store_test::kOwner + 1, &other));
  EXPECT_EQ(PL_ERROR_FILE_NOT_FOUND, FinishCommit());
  EXPECT_LT(commitMs_, 10000u);
  FDM_CloseFile(other);
  FDM_CloseFile(held);
  EXPECT_EQ("live", Contents("Spring.dat"));
}

// A reader whose chunk a worker is serving keeps its file until the chunk
// is done; the commit waits for it at most kReaderWaitMs by the clock (not
// 2000 sleeps, which would be half a minute), then tries the rename, which
// meets the reader's file.
TEST_F(StoreWaitTest, ReaderWaitIsBoundedByTheClock) {
  Put("Spring.dat", "live");
  Upload("new");
  Store()->heldFileWaitMs = 100;
  ClientContext* reader =
      RSM_AddClient(zads_test::TestClients(), 0x0300007F, 0x1234, PL_INVALID_SOCKET);
  ASSERT_NE(nullptr, reader);
  ASSERT_EQ(0u, FDM_OpenDownloadFile(Store(), "Spring", &reader->session.fileHandle));
  std::strcpy(reader->session.resourceName, "Spring");
  reader->ioState = kIoOutstanding;
  ASSERT_TRUE(NET_BeginHandling(zads_test::TestClients(), reader));  // a chunk is being served
  StartCommit();
  const uint32_t result = FinishCommit();
  NET_Continue(zads_test::TestClients(), reader, TrnNext::kRecv);  // the chunk is done
  EXPECT_EQ(PL_ERROR_ACCESS_DENIED, result);
  EXPECT_GE(commitMs_, kReaderWaitMs);
  EXPECT_LT(commitMs_, kReaderWaitMs + 3000);
  EXPECT_EQ("live", Contents("Spring.dat"));
  EXPECT_EQ(0u, RSM_RegisteredCount(zads_test::TestClients()));
}

// A delete meets a held file: it is tried again until the program lets go,
// or for about a second.
TEST_F(StoreWaitTest, DeleteTriesAHeldFileAgain) {
  Put("Spring.dat", "live");
  PL_HANDLE held = Hold("Spring.dat");
  std::thread program([&] {
    Eventually([] { return g_deletes >= 3; });
    FDM_CloseFile(held);
  });
  EXPECT_EQ(0u, AVM_DeleteAdFile(Store(), &catalogue_, "Spring"));
  program.join();
  EXPECT_FALSE(Exists("Spring.dat"));

  Put("Spring.dat", "live");
  held = Hold("Spring.dat");
  const Clock::time_point start = Clock::now();
  EXPECT_EQ(0u, AVM_DeleteAdFile(Store(), &catalogue_, "Spring"));
  const uint32_t ms = MsSince(start);
  FDM_CloseFile(held);
  EXPECT_GE(ms, kHeldFileWaitMs);
  EXPECT_LT(ms, kHeldFileWaitMs + 2000);
  EXPECT_TRUE(Exists("Spring.dat"));
}

// A clear of a store whose files are all held waits kClearWaitMs in all,
// not a second per file, and still tries every file and deletes the free
// ones.
TEST_F(StoreWaitTest, ClearWaitsABoundedTimeInAll) {
  constexpr int kHeld = 8;
  std::vector<PL_HANDLE> held;
  for (int i = 0; i < kHeld; ++i) {
    const std::string name = "Held" + std::to_string(i) + ".dat";
    Put(name, "x");
    held.push_back(Hold(name.c_str()));
  }
  Put("Free.dat", "y");
  Put("ZFree.dat", "z");  // listed after every held file
  const Clock::time_point start = Clock::now();
  AVM_ProcessADSVersion(Store(), &catalogue_, 1);
  const uint32_t ms = MsSince(start);
  for (PL_HANDLE h : held) FDM_CloseFile(h);
  EXPECT_GE(ms, kHeldFileWaitMs);
  EXPECT_LT(ms, kClearWaitMs + 2000);
  EXPECT_FALSE(Exists("Free.dat"));
  EXPECT_FALSE(Exists("ZFree.dat"));
  for (int i = 0; i < kHeld; ++i) EXPECT_TRUE(Exists("Held" + std::to_string(i) + ".dat"));
  EXPECT_GE(g_deletes.load(), static_cast<uint32_t>(kHeld + 2));
}

}  // namespace
