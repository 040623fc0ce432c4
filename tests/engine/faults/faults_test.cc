// Faults injected through the platform layer: allocations that fail in the
// start sequence and in the pool's heap fallback, a post that fails, a full
// disk during an upload, a read error during a download, a store file the
// engine may not open and a rename that fails at commit. Each gives its
// result code and log line, releases what it held and leaves every live
// file as it was.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <optional>
#include <string>

#include "base/messages.h"
#include "engine/parts.h"
#include "protocol/election.h"
#include "engine/faults/stepped_client.h"
#include "net/client_table.h"
#include "platform/platform.h"
#include "protocol/wire.h"
#include "store/ad_store.h"
#include "store/catalogue.h"
#include "unit/store/store_fixture.h"
#include "support/test_env.h"
#include "zads/engine.h"
#include "support/clients.h"

namespace {

using faults::ChunkBody;
using faults::NameBody;
using faults::ReadBody;
using faults::SetAdsBody;
using faults::Reply;
using faults::SteppedClient;

constexpr uint32_t kClient = 0x0200007F;  // 127.0.0.2, network order

std::string Line(const char* format, int value) {
  char text[256];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

uint32_t CatalogueVersionHigh(const AdCatalogue& catalogue, const char* name) {
  static AdCatalogueEntry rows[kCatalogueRows];
  uint32_t count = 0;
  catalogue.GetAdVersions(rows, &count);
  for (uint32_t i = 0; i < count; ++i) {
    if (std::string(rows[i].name) == name) return rows[i].version.high;
  }
  return 0;
}

// ------------------------------------------------------------ start sequence

struct InitFault {
  const char* initialiser;
  uint32_t allocation;  // which allocation of the start sequence fails
};

class StartFaultTest : public ::testing::TestWithParam<InitFault> {
 protected:
  void TearDown() override {
    PL_TestFault_Reset();
    ZADS_StopTrevik();
  }
  zads_test::DriveC drive_;
};

// The client table, the pool, the catalogue and the click table are the
// start sequence's four allocations, in that order.
TEST_P(StartFaultTest, AllocationFailureFailsStartAndFreesWhatWasSetUp) {
  PL_TestFault_Arm(PL_FAULT_ALLOC, GetParam().allocation, PL_ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_EQ(ZADS_StartTrevik(), PL_ERROR_INSUFFICIENT_BUFFER) << GetParam().initialiser;
  PL_TestFault_Reset();

  EXPECT_EQ(zads_test::TestClients()->slots, nullptr);
  // The tables and the pool went with the failed start, and the handlers
  // were told so.
  EXPECT_EQ(ENGINE_Parts(), nullptr);
  EXPECT_EQ(PROTO_Services(), nullptr);

  const std::string log = drive_.ReadLog();
  const size_t closing = log.find("[20070315]: Closing ADS Io Data-Service....\n");
  const size_t failed = log.find("IOCM_StartIoService failed: 122\n");
  ASSERT_NE(closing, std::string::npos);
  ASSERT_NE(failed, std::string::npos);
  EXPECT_LT(closing, failed);
}

INSTANTIATE_TEST_SUITE_P(Initialisers, StartFaultTest,
                         ::testing::Values(InitFault{"RSM_Initialize", 1},
                                           InitFault{"FDM_Initialize", 2},
                                           InitFault{"AVM_Initialize", 3},
                                           InitFault{"ADCM_Initialize", 4}),
                         [](const auto& p) { return std::string(p.param.initialiser); });

// ------------------------------------------------------------ store faults

class StoreFaultTest : public ::testing::Test {
 protected:
  static constexpr uint32_t kPool = 2;

  void SetUp() override {
    ASSERT_TRUE(lock_.held()) << "store folder lock";
    zads_test::ClearStore();
    live_ = store_test::Header(1, 0, "Spring") + Pattern(2000, 3);
    zads_test::WriteFile(LivePath(), live_);
    ASSERT_EQ(RSM_Initialize(zads_test::TestClients(), 8, zads_test::Election()), 0u);
    parts_.emplace(EngineCarryOver{});
    ASSERT_EQ(parts_->buffers.Initialize(kPool), 0u);
    ASSERT_EQ(parts_->catalogue.Initialize(), 0u);
    ASSERT_EQ(parts_->clicks.Initialize(), 0);
    ASSERT_EQ(FDM_CreateStore(&parts_->store), 0u);  // as the engine's start makes it
    parts_->services.store = parts_->store;
    parts_->services.election = zads_test::Election();
    PROTO_SetServices(&parts_->services);
    AVM_ProcessADSVersion(parts_->store, &parts_->catalogue, 0);
    ASSERT_EQ(CatalogueVersionHigh(parts_->catalogue, "Spring"), 1u);
    descriptors_ = faults::OpenDescriptors();
  }

  void TearDown() override {
    PL_TestFault_Reset();
    // Nothing the clients held is left over.
    EXPECT_EQ(RSM_RegisteredCount(zads_test::TestClients()), 0u);
    EXPECT_EQ(parts_->buffers.InUse(), 0u);
    EXPECT_EQ(faults::OpenDescriptors(), descriptors_);
    EXPECT_EQ(TOK_UploadLockHolder(zads_test::Election()), 0u);
    PROTO_SetServices(nullptr);
    parts_.reset();
    RSM_Uninitialize(zads_test::TestClients());
    zads_test::ClearStore();
  }

  static std::string Pattern(size_t n, int salt) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 31 + salt);
    return s;
  }
  static std::string LivePath() { return zads_test::StoreDir() + "Spring.dat"; }
  static std::string UploadPath() { return zads_test::StoreDir() + "Spring~.dat"; }

  store_test::StoreFolderLock lock_;
  zads_test::DriveC drive_;
  std::optional<EngineParts> parts_;
  std::string live_;
  size_t descriptors_ = 0;
};

// The pool is exhausted and the heap fallback fails: the open answers 8 and
// closes the file it had opened.
TEST_F(StoreFaultTest, HeapFallbackFailureFailsTheOpenWithNotEnoughMemoryAndClosesTheFile) {
  uint8_t* held[kPool];
  for (auto& b : held) b = parts_->buffers.Get();
  {
    SteppedClient c(kClient);
    Reply r = c.Request(wire::ZADC_REQ_ADDOWNLOAD, NameBody("Spring"), [] {
      PL_TestFault_Arm(PL_FAULT_ALLOC, 1, PL_ERROR_NOT_ENOUGH_MEMORY);
    });
    ASSERT_FALSE(r.released);
    EXPECT_EQ(r.result, PL_ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_FALSE(ZADS_FileOpen(c.context()->session.fileHandle));
    EXPECT_EQ(c.context()->session.transferBuffer, nullptr);
    EXPECT_NE(drive_.ReadLog().find(Line(MSG_REQ_ADDOWNLOAD, 8)), std::string::npos);
    // The file is not held open: it can be replaced at once.
    EXPECT_EQ(PL_FileRename(parts_->store->path, "Spring.dat", "Moved.dat"), 0u);
    EXPECT_EQ(PL_FileRename(parts_->store->path, "Moved.dat", "Spring.dat"), 0u);
    // Once a buffer is back, the same open works.
    FDM_FreeBuffer(held[0]);
    held[0] = nullptr;
    r = c.Request(wire::ZADC_REQ_ADDOWNLOAD, NameBody("Spring"));
    EXPECT_EQ(r.result, 0u);
    r = c.Request(wire::ZADC_DOWNLOAD_DATA, ReadBody(0, 64));
    EXPECT_EQ(r.data, live_.substr(0, 64));
  }
  for (uint8_t* b : held) FDM_FreeBuffer(b);
}

// A post that fails at once (here the reply to a download chunk) releases
// the client at once: socket, file, event and buffer.
TEST_F(StoreFaultTest, FailedPostReleasesTheClientAtOnce) {
  SteppedClient c(kClient);
  ASSERT_EQ(c.Request(wire::ZADC_REQ_ADDOWNLOAD, NameBody("Spring")).result, 0u);
  ASSERT_EQ(parts_->buffers.InUse(), 1u);
  PL_SOCKET socket = PL_INVALID_SOCKET;
  ASSERT_EQ(PL_SocketCreate(&socket), 0u);
  c.RequestAndPost(wire::ZADC_DOWNLOAD_DATA, ReadBody(0, 512), socket,
                   [] { PL_TestFault_Arm(PL_FAULT_POST, 1, PL_WSAECONNRESET); });
  EXPECT_FALSE(c.registered());
  EXPECT_EQ(RSM_RegisteredCount(zads_test::TestClients()), 0u);
  EXPECT_EQ(parts_->buffers.InUse(), 0u);
  // The released client's address is admitted again.
  SteppedClient again(kClient);
  EXPECT_EQ(again.Request(wire::ZADC_KEEP_ALIVE).result, 0u);
}

// The disk fills up in the middle of an upload that replaces a live file.
TEST_F(StoreFaultTest, DiskFullDuringUploadRepliesItAndLeavesTheLiveFile) {
  ASSERT_TRUE(TOK_TakeUploadLock(zads_test::Election(), kClient));
  {
    SteppedClient c(kClient);
    const std::string next = store_test::Header(2, 0, "Spring") + Pattern(3000, 9);
    ASSERT_EQ(c.Request(wire::ZADC_REQ_ADUPLOAD, NameBody("Spring")).result, 0u);
    ASSERT_EQ(c.Request(wire::ZADC_UPLOAD_DATA, ChunkBody(0, next.substr(0, 1000))).result, 0u);
    Reply r = c.Request(wire::ZADC_UPLOAD_DATA, ChunkBody(1000, next.substr(1000)), [] {
      PL_TestFault_Arm(PL_FAULT_FILE_WRITE, 1, PL_ERROR_DISK_FULL);
    });
    ASSERT_FALSE(r.released);
    EXPECT_EQ(r.result, PL_ERROR_DISK_FULL);
    EXPECT_EQ(r.bodyLength, 0u);
    EXPECT_NE(drive_.ReadLog().find(Line(MSG_UPLOAD_WRITE_FAIL, PL_ERROR_DISK_FULL)), std::string::npos);
    EXPECT_EQ(zads_test::ReadFile(LivePath()), live_);
    // The client gives up; the elected client ends its work.
    EXPECT_EQ(c.Request(wire::ZADC_REQ_CLOSE_RESOURCE).result, 0u);
    EXPECT_EQ(c.Request(wire::ZADC_FINISH_UL_ADS).result, 0u);
  }
  EXPECT_EQ(zads_test::ReadFile(LivePath()), live_);
  EXPECT_EQ(CatalogueVersionHigh(parts_->catalogue, "Spring"), 1u);
}

// A read error in the middle of a download: the reply carries it, no data
// phase follows, and the connection goes on serving.
TEST_F(StoreFaultTest, ReadErrorDuringDownloadRepliesItWithoutDataPhase) {
  SteppedClient c(kClient);
  ASSERT_EQ(c.Request(wire::ZADC_REQ_ADDOWNLOAD, NameBody("Spring")).result, 0u);
  ASSERT_EQ(c.Request(wire::ZADC_DOWNLOAD_DATA, ReadBody(0, 500)).data, live_.substr(0, 500));
  Reply r = c.Request(wire::ZADC_DOWNLOAD_DATA, ReadBody(500, 500), [] {
    PL_TestFault_Arm(PL_FAULT_FILE_READ, 1, PL_ERROR_IO_DEVICE);
  });
  ASSERT_FALSE(r.released);
  EXPECT_EQ(r.result, PL_ERROR_IO_DEVICE);
  EXPECT_EQ(r.bodyLength, 0u);
  EXPECT_TRUE(r.data.empty());
  EXPECT_NE(drive_.ReadLog().find(Line(MSG_DOWNLOAD_READ_FAIL, static_cast<int>(PL_ERROR_IO_DEVICE))),
            std::string::npos);
  r = c.Request(wire::ZADC_DOWNLOAD_DATA, ReadBody(500, 500));
  EXPECT_EQ(r.result, 0u);
  EXPECT_EQ(r.data, live_.substr(500, 500));
  EXPECT_EQ(c.Request(wire::ZADC_REQ_CLOSE_RESOURCE).result, 0u);
  EXPECT_EQ(zads_test::ReadFile(LivePath()), live_);
}

// A store file the engine may not open: the download open answers the
// system's code and the client holds nothing.
TEST_F(StoreFaultTest, StoreFileThatMayNotBeOpenedRefusesTheDownload) {
  SteppedClient c(kClient);
  Reply r = c.Request(wire::ZADC_REQ_ADDOWNLOAD, NameBody("Spring"), [] {
    PL_TestFault_Arm(PL_FAULT_FILE_OPEN, 1, PL_ERROR_ACCESS_DENIED);
  });
  ASSERT_FALSE(r.released);
  EXPECT_EQ(r.result, PL_ERROR_ACCESS_DENIED);
  EXPECT_NE(drive_.ReadLog().find(Line(MSG_REQ_ADDOWNLOAD, 5)), std::string::npos);
  EXPECT_FALSE(ZADS_FileOpen(c.context()->session.fileHandle));
  EXPECT_EQ(c.context()->session.transferBuffer, nullptr);
  EXPECT_EQ(parts_->buffers.InUse(), 0u);
  // The next chunk finds no file.
  EXPECT_EQ(c.Request(wire::ZADC_DOWNLOAD_DATA, ReadBody(0, 64)).result, PL_ERROR_INVALID_HANDLE);
  EXPECT_EQ(zads_test::ReadFile(LivePath()), live_);
}

#ifndef _WIN32
// The same with the file's permissions taken away (only meaningful when the
// tests do not run as root, who may open anything). Windows' permissions are
// ACLs, which Wine does not enforce.
TEST_F(StoreFaultTest, StoreFileWithoutPermissionsRefusesTheDownload) {
  if (geteuid() == 0) GTEST_SKIP() << "root may open any file";
  ASSERT_EQ(chmod(LivePath().c_str(), 0), 0);
  SteppedClient c(kClient);
  Reply r = c.Request(wire::ZADC_REQ_ADDOWNLOAD, NameBody("Spring"));
  chmod(LivePath().c_str(), 0644);
  ASSERT_FALSE(r.released);
  EXPECT_EQ(r.result, PL_ERROR_ACCESS_DENIED);
  EXPECT_EQ(parts_->buffers.InUse(), 0u);
}
#endif  // _WIN32

// The scan skips a store file it may not open, without a line for it.
TEST_F(StoreFaultTest, ScanSkipsAStoreFileThatMayNotBeOpened) {
  parts_->catalogue.ClearAdVersions();
  const size_t logged = drive_.ReadLog().size();
  PL_TestFault_Arm(PL_FAULT_FILE_OPEN, 1, PL_ERROR_ACCESS_DENIED);
  AVM_ProcessADSVersion(parts_->store, &parts_->catalogue, 0);
  EXPECT_EQ(CatalogueVersionHigh(parts_->catalogue, "Spring"), 0u);
  EXPECT_EQ(drive_.ReadLog().substr(logged), "");
  AVM_ProcessADSVersion(parts_->store, &parts_->catalogue, 0);
  EXPECT_EQ(CatalogueVersionHigh(parts_->catalogue, "Spring"), 1u);
}

// The rename that makes an upload live fails for good (a volume made read
// only): the commit answers it, the catalogue keeps the old version, and
// both files stay as they were.
TEST_F(StoreFaultTest, FailedRenameAtCommitKeepsBothFilesAndTheCatalogue) {
  constexpr uint32_t kWriteProtect = 19;  // not a file another program holds: no retry
  SteppedClient c(kClient);
  const std::string next = store_test::Header(2, 0, "Spring") + Pattern(1500, 5);
  ASSERT_EQ(c.Request(wire::ZADC_REQ_ADUPLOAD, NameBody("Spring")).result, 0u);
  ASSERT_EQ(c.Request(wire::ZADC_UPLOAD_DATA, ChunkBody(0, next)).result, 0u);
  Reply r = c.Request(wire::ZADC_SET_ADSVERSION, SetAdsBody(2, 0, "Spring"), [] {
    PL_TestFault_Arm(PL_FAULT_MOVE, 1, kWriteProtect);
  });
  ASSERT_FALSE(r.released);
  EXPECT_EQ(r.result, kWriteProtect);
  EXPECT_NE(drive_.ReadLog().find(Line(MSG_SET_ADSVERSION_FAIL, 19)), std::string::npos);
  EXPECT_EQ(CatalogueVersionHigh(parts_->catalogue, "Spring"), 1u);
  EXPECT_EQ(zads_test::ReadFile(LivePath()), live_);
  EXPECT_EQ(zads_test::ReadFile(UploadPath()), next);
  // A download still sees the old file whole.
  ASSERT_EQ(c.Request(wire::ZADC_REQ_ADDOWNLOAD, NameBody("Spring")).result, 0u);
  EXPECT_EQ(c.Request(wire::ZADC_DOWNLOAD_DATA, ReadBody(0, static_cast<uint32_t>(live_.size())))
                .data,
            live_);
}

// A rename that another program blocks for a moment (an antivirus scanning
// the new file: 32, or 5) is tried again: the commit answers 0 and the new
// version is live.
TEST_F(StoreFaultTest, RenameBlockedForAMomentIsTriedAgain) {
  for (uint32_t error : {PL_ERROR_SHARING_VIOLATION, PL_ERROR_ACCESS_DENIED}) {
    SCOPED_TRACE(error);
    SteppedClient c(kClient);
    const std::string next = store_test::Header(2, error, "Spring") + Pattern(700, 6);
    ASSERT_EQ(c.Request(wire::ZADC_REQ_ADUPLOAD, NameBody("Spring")).result, 0u);
    ASSERT_EQ(c.Request(wire::ZADC_UPLOAD_DATA, ChunkBody(0, next)).result, 0u);
    Reply r = c.Request(wire::ZADC_SET_ADSVERSION, SetAdsBody(2, error, "Spring"), [error] {
      PL_TestFault_Arm(PL_FAULT_MOVE, 1, error);
    });
    ASSERT_FALSE(r.released);
    EXPECT_EQ(r.result, 0u);
    EXPECT_EQ(zads_test::ReadFile(LivePath()), next);
    EXPECT_FALSE(zads_test::FileExists(UploadPath()));
    EXPECT_EQ(CatalogueVersionHigh(parts_->catalogue, "Spring"), 2u);
  }
}

}  // namespace
