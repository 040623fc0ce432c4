// A commit is durable through the order of its disk calls: the upload file's
// data reach the disk, then the rename makes it live, then the store folder
// is synced. A power cut keeps the page cache from no test, so the calls are
// recorded by a double the linker puts in front of the platform layer.
#include <string>
#include <vector>

#include "store/ad_store.h"
#include "unit/store/store_fixture.h"

// The platform calls themselves, and the doubles the linker puts in front of
// them (see libs.cmake), under their symbol names.
uint32_t RealFlushFile(PL_HANDLE file) __asm__("__real__Z12PL_FileFlushPv");
uint32_t RealMove(const char* folder, const char* from, const char* to) __asm__("__real__Z13PL_FileRenamePKcS0_S0_");
uint32_t RealFlushFolder(const char* folder) __asm__("__real__Z13PL_FolderSyncPKc");
uint32_t WrapFlushFile(PL_HANDLE file) __asm__("__wrap__Z12PL_FileFlushPv");
uint32_t WrapMove(const char* folder, const char* from, const char* to) __asm__("__wrap__Z13PL_FileRenamePKcS0_S0_");
uint32_t WrapFlushFolder(const char* folder) __asm__("__wrap__Z13PL_FolderSyncPKc");

namespace {

struct Recorder {
  std::vector<std::string> calls;
  std::string failCall;   // this call fails with failError
  uint32_t failError = 0;
  std::string tempAtFlush;  // the upload file as it was when it was flushed
};
Recorder g_record;

bool Fails(const std::string& call, uint32_t* error) {
  if (g_record.failCall != call) return false;
  *error = g_record.failError;
  return true;
}

}  // namespace

uint32_t WrapFlushFile(PL_HANDLE file) {
  g_record.calls.push_back("flush");
  g_record.tempAtFlush = zads_test::ReadFile(zads_test::StoreDir() + "Spring~.dat");
  uint32_t error = 0;
  if (Fails("flush", &error)) return error;
  return RealFlushFile(file);
}

uint32_t WrapMove(const char* folder, const char* from, const char* to) {
  const std::string where = std::string(folder) == zads_test::TestStore()->path ? "" : std::string(folder) + " ";
  g_record.calls.push_back("move " + where + from + " " + to);
  uint32_t error = 0;
  if (Fails("move", &error)) return error;
  return RealMove(folder, from, to);
}

uint32_t WrapFlushFolder(const char* folder) {
  g_record.calls.push_back(std::string("sync ") + (std::string(folder) == zads_test::TestStore()->path ? "store" : folder));
  uint32_t error = 0;
  if (Fails("sync", &error)) return error;
  return RealFlushFolder(folder);
}

namespace {

class DurabilityTest : public store_test::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    g_record = Recorder{};
  }
  // An upload of Spring written through the store's own calls and closed.
  void Upload(const std::string& bytes) {
    PL_HANDLE file = nullptr;
    ASSERT_EQ(0u, FDM_OpenUploadFile(zads_test::TestStore(), "Spring", store_test::kOwner, &file));
    EXPECT_EQ(0u, FDM_WriteFile(file, bytes.data(), 0, static_cast<uint32_t>(bytes.size())));
    FDM_CloseFile(file);
  }
};

TEST_F(DurabilityTest, CommitFlushesTheUploadThenRenamesThenSyncsTheFolder) {
  Put("Spring.dat", "old content");
  Upload("new content, all of it");
  ASSERT_EQ(0u, FDM_CommitUploadFile(zads_test::TestStore(), "Spring", store_test::kOwner));
  EXPECT_EQ(g_record.calls, (std::vector<std::string>{"flush", "move Spring~.dat Spring.dat", "sync store"}));
  EXPECT_EQ(g_record.tempAtFlush, "new content, all of it");
  EXPECT_EQ(Contents("Spring.dat"), "new content, all of it");
}

// A step that fails ends the commit with its code; the live file stays as it
// was unless the rename itself was done.
TEST_F(DurabilityTest, FailedStepEndsTheCommitWithItsCode) {
  struct Case {
    const char* call;
    std::vector<std::string> calls;
    const char* live;
  } cases[] = {
      {"flush", {"flush"}, "old"},
      {"move", {"flush", "move Spring~.dat Spring.dat"}, "old"},
      {"sync", {"flush", "move Spring~.dat Spring.dat", "sync store"}, "new"},
  };
  for (const Case& c : cases) {
    Put("Spring.dat", "old");
    Upload("new");
    g_record = Recorder{};
    g_record.failCall = c.call;
    g_record.failError = PL_ERROR_DISK_FULL;
    EXPECT_EQ(PL_ERROR_DISK_FULL, FDM_CommitUploadFile(zads_test::TestStore(), "Spring", store_test::kOwner)) << c.call;
    EXPECT_EQ(g_record.calls, c.calls) << c.call;
    EXPECT_EQ(Contents("Spring.dat"), c.live) << c.call;
  }
}

TEST_F(DurabilityTest, LeftoverUploadsAreRemovedAtStartAndTheFolderSynced) {
  Put("Spring.dat", "live");
  Put("Spring~.dat", "half written");
  Put("ClnUpdatePak~.dat", "half written");
  EXPECT_EQ(2u, FDM_RemoveLeftoverUploads(zads_test::TestStore()));
  EXPECT_FALSE(Exists("Spring~.dat"));
  EXPECT_FALSE(Exists("ClnUpdatePak~.dat"));
  EXPECT_EQ(Contents("Spring.dat"), "live");
  EXPECT_EQ(g_record.calls, (std::vector<std::string>{"sync store"}));
  g_record = Recorder{};
  EXPECT_EQ(0u, FDM_RemoveLeftoverUploads(zads_test::TestStore()));  // nothing left: no sync
  EXPECT_TRUE(g_record.calls.empty());
}

}  // namespace
