// The store against concurrent and careless clients, through the protocol
// of a running engine: nobody writes through a download, one uploader per
// name, a replace or delete releases every reader, a store command never
// drops its own sender, a setter commits only its own unspoiled upload.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/client.h"
#include "net/client_table.h"
#include "platform/platform.h"
#include "store/catalogue.h"
#include "support/test_env.h"
#include "zads/engine.h"

namespace {

using zads_client::Client;
using zads_client::Status;
using zads_client::VersionPair;

std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

class IntegrityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zads_test::ClearStore();
    ASSERT_EQ(ZADS_StartTrevik(), 0);
  }
  void TearDown() override {
    for (auto& c : clients_) c->Close();
    ZADS_StopTrevik();
    PL_TestFault_Reset();
    zads_test::ClearStore();
  }
  // A connected client from 127.0.9.<n>.
  Client& From(int n) {
    clients_.push_back(std::make_unique<Client>());
    Client& c = *clients_.back();
    Status s;
    for (int attempt = 0; attempt < 100; ++attempt) {
      s = c.Connect("127.0.0.1", 9465, "127.0.9." + std::to_string(n), 2000);
      if (s.kind != Status::kTransport) break;
      PL_Sleep(20);
    }
    EXPECT_TRUE(c.connected()) << s.Describe();
    return c;
  }
  static uint32_t Upload(Client& c, const std::string& name, const std::string& data) {
    Status s = c.ReqAdUpload(name);
    if (!s.ok()) return s.code;
    auto bytes = Bytes(data);
    s = c.UploadData(0, bytes.data(), static_cast<uint32_t>(bytes.size()));
    return s.ok() ? 0 : (s.code == 0 ? 1 : s.code);
  }
  static std::string Live(const std::string& name) { return zads_test::ReadFile(zads_test::StoreDir() + name); }
  static bool Gone(Client& c) {
    Status s = c.KeepAlive();
    return s.kind == Status::kClosed || s.kind == Status::kTransport;
  }
  std::vector<std::unique_ptr<Client>> clients_;
  zads_test::DriveC drive_;
};

TEST_F(IntegrityTest, NothingIsWrittenThroughADownload) {
  Client& a = From(1);
  ASSERT_EQ(0u, Upload(a, "Known", "original"));
  ASSERT_TRUE(a.SetAdsVersion("Known", VersionPair{1, 1}).ok());
  zads_test::WriteFile(zads_test::StoreDir() + "ClnUpdatePak.dat", "package!");
  const auto eight = Bytes("XXXXXXXX");
  ASSERT_TRUE(a.ReqAdDownload("Known").ok());
  EXPECT_EQ(PL_ERROR_INVALID_HANDLE, a.UploadData(0, eight.data(), 8).code);
  ASSERT_TRUE(a.ReqClnPakDownload().ok());
  EXPECT_EQ(PL_ERROR_INVALID_HANDLE, a.UploadData(0, eight.data(), 8).code);
  EXPECT_EQ(Live("Known.dat"), "original");
  EXPECT_EQ(Live("ClnUpdatePak.dat"), "package!");
}

TEST_F(IntegrityTest, SecondUploaderOfANameIsRefusedAndTheFirstCommits) {
  Client& a = From(2);
  Client& b = From(3);
  ASSERT_EQ(0u, Upload(a, "Spring", "aaaa"));
  EXPECT_EQ(PL_ERROR_SHARING_VIOLATION, b.ReqAdUpload("SPRING").code);  // any case
  auto z = Bytes("ZZZZ");
  EXPECT_EQ(PL_ERROR_INVALID_HANDLE, b.UploadData(4, z.data(), 4).code);
  ASSERT_TRUE(a.SetAdsVersion("Spring", VersionPair{2, 1}).ok());
  EXPECT_EQ(Live("Spring.dat"), "aaaa");
}

TEST_F(IntegrityTest, SetterCommitsOnlyItsOwnUpload) {
  Client& a = From(4);
  Client& b = From(5);
  ASSERT_EQ(0u, Upload(a, "Summer", "half"));
  ASSERT_TRUE(a.ReqCloseResource().ok());  // abandoned, or closed before the commit
  EXPECT_EQ(PL_ERROR_FILE_NOT_FOUND, b.SetAdsVersion("Summer", VersionPair{1, 1}).code);
  EXPECT_TRUE(zads_test::FileExists(zads_test::StoreDir() + "Summer~.dat"));
  EXPECT_FALSE(zads_test::FileExists(zads_test::StoreDir() + "Summer.dat"));
  // The opener itself may commit after closing, and after reconnecting.
  a.Close();
  Client& again = From(4);
  ASSERT_TRUE(again.SetAdsVersion("Summer", VersionPair{1, 1}).ok());
  EXPECT_EQ(Live("Summer.dat"), "half");
  EXPECT_EQ(PL_ERROR_FILE_NOT_FOUND, again.SetAdsVersion("Summer", VersionPair{1, 2}).code);  // committed once
}

// One client opening many uploads replaces only its own record: another
// client's commit of the upload it still has open goes through after 1 100
// upload opens of other names, and of the many, only the last opened is the
// busy client's to commit.
TEST_F(IntegrityTest, ManyUploadOpensOfOneClientLeaveAnothersUploadItsOwn) {
  Client& a = From(12);
  Client& busy = From(13);
  ASSERT_EQ(0u, Upload(a, "Mine", "all mine"));  // still open
  constexpr int kOpens = 1100;
  for (int i = 0; i < kOpens; ++i) {
    ASSERT_EQ(0u, busy.ReqAdUpload("Other" + std::to_string(i)).code) << i;
  }
  ASSERT_TRUE(a.SetAdsVersion("Mine", VersionPair{1, 1}).ok());
  EXPECT_EQ(Live("Mine.dat"), "all mine");
  // One record per address: the busy client's earlier uploads are no
  // longer its to commit, its last one is.
  EXPECT_EQ(PL_ERROR_FILE_NOT_FOUND, busy.SetAdsVersion("Other0", VersionPair{1, 1}).code);
  EXPECT_TRUE(busy.SetAdsVersion("Other" + std::to_string(kOpens - 1), VersionPair{1, 1}).ok());
}

TEST_F(IntegrityTest, ReplaceAndDeleteReleaseEveryReader) {
  Client& up = From(6);
  ASSERT_EQ(0u, Upload(up, "Winter", "v1"));
  ASSERT_TRUE(up.SetAdsVersion("Winter", VersionPair{1, 1}).ok());
  Client& r1 = From(7);
  Client& r2 = From(8);
  ASSERT_TRUE(r1.ReqAdDownload("Winter").ok());
  ASSERT_TRUE(r2.ReqAdDownload("winter").ok());
  ASSERT_EQ(0u, Upload(up, "Winter", "v2"));
  ASSERT_TRUE(up.SetAdsVersion("Winter", VersionPair{1, 2}).ok());
  EXPECT_EQ(Live("Winter.dat"), "v2");
  EXPECT_TRUE(Gone(r1));
  EXPECT_TRUE(Gone(r2));

  Client& r3 = From(9);
  Client& r4 = From(10);
  ASSERT_TRUE(r3.ReqAdDownload("Winter").ok());
  ASSERT_TRUE(r4.ReqAdDownload("Winter").ok());
  ASSERT_TRUE(up.DelAdFile("Winter").ok());
  EXPECT_FALSE(zads_test::FileExists(zads_test::StoreDir() + "Winter.dat"));
  EXPECT_TRUE(Gone(r3));
  EXPECT_TRUE(Gone(r4));
  EXPECT_TRUE(up.KeepAlive().ok());
}

TEST_F(IntegrityTest, StoreCommandsNeverDropTheirSender) {
  Client& a = From(11);
  ASSERT_EQ(0u, Upload(a, "Autumn", "data"));
  ASSERT_TRUE(a.SetAdsVersion("Autumn", VersionPair{1, 1}).ok());
  // The sender has the file open for download, or its open just failed.
  struct Case {
    const char* what;
  } cases[] = {{"delete"}, {"clear"}, {"setter"}, {"failed open, delete"}};
  for (const Case& k : cases) {
    const std::string what = k.what;
    if (what == "failed open, delete") {
      EXPECT_EQ(PL_ERROR_FILE_NOT_FOUND, a.ReqAdDownload("Nowhere").code);
      EXPECT_TRUE(a.DelAdFile("Nowhere").ok()) << what;
    } else {
      // Its own upload, closed, then the live file opened for download.
      ASSERT_EQ(0u, Upload(a, "Autumn", "data"));
      ASSERT_TRUE(a.ReqCloseResource().ok());
      if (what != "setter") {
        ASSERT_TRUE(a.SetAdsVersion("Autumn", VersionPair{1, 1}).ok());
      } else {
        zads_test::WriteFile(zads_test::StoreDir() + "Autumn.dat", "older");
      }
      ASSERT_TRUE(a.ReqAdDownload("Autumn").ok());
      Status s = what == "delete" ? a.DelAdFile("Autumn")
                 : what == "clear" ? a.ClearAds()
                                   : a.SetAdsVersion("Autumn", VersionPair{1, 2});
      EXPECT_TRUE(s.ok()) << what << ": " << s.Describe();
    }
    EXPECT_TRUE(a.KeepAlive().ok()) << what;
  }
}

TEST_F(IntegrityTest, SpoiledUploadIsNeverMadeLive) {
  Client& a = From(12);
  ASSERT_EQ(0u, Upload(a, "Spring", "good"));
  ASSERT_TRUE(a.SetAdsVersion("Spring", VersionPair{1, 1}).ok());
  ASSERT_TRUE(a.ReqAdUpload("Spring").ok());
  auto first = Bytes("new!");
  ASSERT_TRUE(a.UploadData(0, first.data(), 4).ok());
  PL_TestFault_Arm(PL_FAULT_FILE_WRITE, 1, PL_ERROR_DISK_FULL);  // the disk fills
  EXPECT_EQ(PL_ERROR_DISK_FULL, a.UploadData(4, first.data(), 4).code);
  EXPECT_EQ(PL_ERROR_DISK_FULL, a.SetAdsVersion("Spring", VersionPair{1, 2}).code);
  EXPECT_EQ(Live("Spring.dat"), "good");
  // A new open starts clean.
  ASSERT_EQ(0u, Upload(a, "Spring", "fresh"));
  ASSERT_TRUE(a.SetAdsVersion("Spring", VersionPair{1, 3}).ok());
  EXPECT_EQ(Live("Spring.dat"), "fresh");
}

}  // namespace
