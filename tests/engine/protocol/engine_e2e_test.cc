// The commands over TCP against the engine started in this process, with
// clients connecting from their own loopback addresses.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "client/client.h"
#include "engine/parts.h"
#include "net/client_table.h"
#include "platform/platform.h"
#include "protocol/wire.h"
#include "store/catalogue.h"
#include "support/test_env.h"
#include "zads/engine.h"
#include "support/clients.h"

namespace {

using zads_client::Client;
using zads_client::Resource;
using zads_client::Status;

constexpr uint32_t kTimeoutMs = 3000;

std::vector<uint8_t> AdFile(const std::string& name, zads_client::VersionPair v, size_t extra,
                            uint32_t seed) {
  std::vector<uint8_t> bytes = zads_client::MakeAdFileHeader(name, v);
  uint32_t x = seed;
  for (size_t i = 0; i < extra; ++i) {
    x = x * 1103515245u + 12345u;
    bytes.push_back(static_cast<uint8_t>(x >> 16));
  }
  return bytes;
}

class EngineE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    zads_test::ClearStore();
    Start();
  }
  void Start() {
    // The listener gets ready shortly after the start; while another process
    // holds the port the start is tried again, a bounded number of times.
    for (int attempt = 0; attempt < 10 && !started_; ++attempt) {
      ASSERT_EQ(0, ZADS_StartTrevik());
      started_ = ProbeIsOurs();
      if (!started_) {
        ZADS_StopTrevik();
        PL_Sleep(500);
      }
    }
    ASSERT_TRUE(started_) << "port 9465 is not served by this engine";
  }
  // A keep-alive from 127.0.0.200 answered by this process's engine.
  static bool ProbeIsOurs() {
    for (int i = 0; i < 20; ++i) {
      Client probe;
      if (probe.Connect("127.0.0.1", wire::kPort, "127.0.0.200", kTimeoutMs).ok()) {
        probe.set_timeout(kTimeoutMs);
        bool ours = probe.KeepAlive().ok() && zads_test::EngineClientCount() >= 1;
        probe.Close();
        return ours;
      }
      PL_Sleep(50);
    }
    return false;
  }
  void TearDown() override {
    if (started_) ZADS_StopTrevik();
    zads_test::ClearStore();
  }
  // A client connected from 127.0.0.<host>.
  void Connect(Client* c, int host) {
    char from[16];
    std::snprintf(from, sizeof from, "127.0.0.%d", host);
    Status s = c->Connect("127.0.0.1", wire::kPort, from, kTimeoutMs);
    ASSERT_TRUE(s.ok()) << s.Describe();
    c->set_timeout(kTimeoutMs);
  }

  zads_test::DriveC drive_;
  bool started_ = false;
};

TEST_F(EngineE2E, UploadCommitListAndDownloadOnAnotherConnection) {
  Client up, down;
  ASSERT_NO_FATAL_FAILURE(Connect(&up, 2));
  ASSERT_NO_FATAL_FAILURE(Connect(&down, 3));
  // Three chunks: two full ones and a remainder.
  std::vector<uint8_t> file = AdFile("promo", {5, 2}, 2 * zads_client::kUploadChunkData, 11);
  Status s = up.UploadFile(Resource::Ad("promo"), file, {5, 2});
  ASSERT_TRUE(s.ok()) << s.Describe();

  zads_client::Catalogue listing;
  ASSERT_TRUE(down.GetAdsVersion(&listing).ok());
  ASSERT_EQ(1u, listing.entries.size());
  EXPECT_EQ("promo", listing.entries[0].name);
  EXPECT_EQ(5u, listing.entries[0].version.low);
  EXPECT_EQ(2u, listing.entries[0].version.high);

  std::vector<uint8_t> received;
  s = down.DownloadFile(Resource::Ad("promo"), &received);
  ASSERT_TRUE(s.ok()) << s.Describe();
  EXPECT_EQ(file, received);
  EXPECT_TRUE(up.KeepAlive().ok());
  EXPECT_TRUE(down.KeepAlive().ok());
}

TEST_F(EngineE2E, DownloadingClientIsDisconnectedWhenTheSameNameIsCommitted) {
  Client up, down;
  ASSERT_NO_FATAL_FAILURE(Connect(&up, 4));
  ASSERT_NO_FATAL_FAILURE(Connect(&down, 5));
  ASSERT_TRUE(up.UploadFile(Resource::Ad("clip"), AdFile("clip", {1, 1}, 100, 1), {1, 1}).ok());
  ASSERT_TRUE(down.ReqAdDownload("clip").ok());
  std::vector<uint8_t> chunk;
  ASSERT_TRUE(down.DownloadData(0, 64, &chunk).ok());

  std::vector<uint8_t> newer = AdFile("clip", {2, 1}, 300, 2);
  Status s = up.UploadFile(Resource::Ad("clip"), newer, {2, 1});
  ASSERT_TRUE(s.ok()) << s.Describe();
  EXPECT_FALSE(down.KeepAlive().ok()) << "the reader of the old file was released";

  Client again;
  ASSERT_NO_FATAL_FAILURE(Connect(&again, 5));
  std::vector<uint8_t> received;
  ASSERT_TRUE(again.DownloadFile(Resource::Ad("clip"), &received).ok());
  EXPECT_EQ(newer, received);
}

// A delete releases the client that reads the file, so the file goes from
// the disk with its row instead of coming back at the next start.
TEST_F(EngineE2E, DeleteReleasesTheDownloaderAndRemovesTheFile) {
  Client up, down;
  ASSERT_NO_FATAL_FAILURE(Connect(&up, 6));
  ASSERT_NO_FATAL_FAILURE(Connect(&down, 7));
  ASSERT_TRUE(up.UploadFile(Resource::Ad("gone"), AdFile("gone", {1, 1}, 100, 3), {1, 1}).ok());
  ASSERT_TRUE(down.ReqAdDownload("gone").ok());
  std::vector<uint8_t> chunk;
  ASSERT_TRUE(down.DownloadData(0, 64, &chunk).ok());

  Status s = up.DelAdFile("gone");
  ASSERT_TRUE(s.ok()) << s.Describe();
  EXPECT_FALSE(zads_test::FileExists(zads_test::StoreDir() + "gone.dat"));
  EXPECT_FALSE(down.KeepAlive().ok()) << "the reader was released";
  zads_client::Catalogue listing;
  ASSERT_TRUE(up.GetAdsVersion(&listing).ok());
  EXPECT_TRUE(listing.entries.empty());
}

// A stop destroys the tables, but the reports not yet drained and the package
// versions (a clear deletes the server package and keeps its version) are
// those of the next run.
TEST_F(EngineE2E, ReportCountAndPackageVersionsCarryOverAStopAndStart) {
  {
    Client c;
    ASSERT_NO_FATAL_FAILURE(Connect(&c, 7));
    zads_client::ClickData drained;
    ASSERT_TRUE(c.GetAdsClickData(&drained).ok());
  }
  ENGINE_Parts()->clicks.AddClick(12, 1, 1);
  ENGINE_Parts()->clicks.AddReport();
  ENGINE_Parts()->clicks.AddReport();
  ENGINE_Parts()->catalogue.SetSrvPakVersion(VersionPair{3, 7});
  ENGINE_Parts()->catalogue.SetClnPakVersion(VersionPair{5, 1});
  ZADS_StopTrevik();
  started_ = false;
  ASSERT_EQ(ENGINE_Parts(), nullptr);
  ASSERT_NO_FATAL_FAILURE(Start());

  Client c;
  ASSERT_NO_FATAL_FAILURE(Connect(&c, 7));
  zads_client::VersionPair srv{}, cln{};
  ASSERT_TRUE(c.GetSrvPakVersion(&srv).ok());
  ASSERT_TRUE(c.GetClnPakVersion(&cln).ok());
  EXPECT_EQ(3u, srv.low);
  EXPECT_EQ(7u, srv.high);
  EXPECT_EQ(5u, cln.low);
  EXPECT_EQ(1u, cln.high);
  zads_client::ClickData data;
  ASSERT_TRUE(c.GetAdsClickData(&data).ok());
  EXPECT_EQ(2u, data.reportCount);
  EXPECT_TRUE(data.rows.empty()) << "the rows went with the stop";
  ENGINE_Parts()->catalogue.SetSrvPakVersion(VersionPair{0, 0});
  ENGINE_Parts()->catalogue.SetClnPakVersion(VersionPair{0, 0});
}

TEST_F(EngineE2E, LargeCatalogueAndRawRequestsStayInStep) {
  for (uint32_t i = 0; i < 40; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "item%02u", i);
    ASSERT_EQ(0u, ENGINE_Parts()->catalogue.SetAdVersion(name, VersionPair{i + 1, 9}));
  }
  Client c;
  ASSERT_NO_FATAL_FAILURE(Connect(&c, 6));
  zads_client::Catalogue listing;
  ASSERT_TRUE(c.GetAdsVersion(&listing).ok());
  ASSERT_EQ(40u, listing.entries.size());
  EXPECT_EQ("item39", listing.entries[39].name);

  // An unknown code with no body is answered at once.
  zads_client::Reply reply;
  ASSERT_EQ(Status::kReply, c.Call(0x7777, nullptr, 0, &reply).kind);
  EXPECT_EQ(0u, reply.result());
  // A click report of another version: its body is read, then refused.
  uint8_t request[32 + 24] = {};
  wire::BuildRequest(request, wire::ZADC_SEND_CLNCLICKINFO, 24, 0x1001);
  ASSERT_TRUE(c.Send(request, sizeof request).ok());
  ASSERT_TRUE(c.ReadReply(&reply).kind == Status::kReply);
  EXPECT_EQ(PL_ZADC_ERR_PROTOCOL_VERSION, reply.result());
  EXPECT_TRUE(c.KeepAlive().ok()) << "the next header is read where it starts";
}

}  // namespace
