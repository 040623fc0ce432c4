// The engine's live view across the host-only seam: this program stands in
// for the host (as counter_seam_test.cc does), loads the shipped engine
// library and reads what its clients do through the status writer the
// library sets in the counter block, as the host's status server does.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/client.h"
#include "engine_status.h"
#include "platform/counter_block.h"
#include "platform/host_support.h"
#include "platform/platform.h"
#include "protocol/wire.h"
#include "support/test_env.h"
#include "zads/engine.h"

namespace {

using nlohmann::json;
using zads_client::Client;
using zads_client::Resource;

typedef int32_t(ZADS_CALL* EntryPoint)();

const char kSpringGbk[] = "\xb4\xba\xcc\xec";  // 春天
const char kSpringUtf8[] = "\xe6\x98\xa5\xe5\xa4\xa9";

void Connect(Client* c, const char* from) {
  zads_client::Status s;
  for (int attempt = 0; attempt < 100; ++attempt) {
    s = c->Connect("127.0.0.1", wire::kPort, from, 2000);
    if (s.ok()) return;
    PL_Sleep(20);
  }
  FAIL() << from << ": " << s.Describe();
}

const json* RowOf(const json& rows, const char* key, const std::string& value) {
  for (const json& row : rows) {
    if (row[key] == value) return &row;
  }
  return nullptr;
}

TEST(EngineStatusSeam, TheHostSeesEachClientTheCatalogueTheLockAndTheClicks) {
  char folder[1024] = "";
  ASSERT_TRUE(PL_ExecutableFolder(folder, sizeof folder));
  const std::string path = std::string(folder) + "../" + PL_SharedLibraryFileName("zads");
  void* library = nullptr;
  ASSERT_EQ(PL_LoadLibrary(path.c_str(), &library), 0u) << path;
  auto start = reinterpret_cast<EntryPoint>(PL_GetProcAddress(library, "ZADS_StartTrevik"));
  auto stop = reinterpret_cast<EntryPoint>(PL_GetProcAddress(library, "ZADS_StopTrevik"));
  ASSERT_NE(start, nullptr);
  ASSERT_NE(stop, nullptr);
  zads_test::DriveC drive;
  zads_test::ClearStore();
  PL_CounterBlock* block = PL_HostCounterBlock();
  ASSERT_EQ(start(), 0);

  // An ad of a GBK name, 10000 bytes, and its catalogue row.
  std::vector<uint8_t> ad = zads_client::MakeAdFileHeader(kSpringGbk, {1, 3});
  ad.resize(10000, 0x5a);
  Client publisher;
  Connect(&publisher, "127.0.0.5");
  ASSERT_TRUE(publisher.UploadFile(Resource::Ad(kSpringGbk), ad, {1, 3}).ok());

  // One downloads it part-way, one elected client uploads part-way, one
  // sends a click report.
  Client reader, writer, clicker;
  Connect(&reader, "127.0.0.2");
  Connect(&writer, "127.0.0.3");
  Connect(&clicker, "127.0.0.4");
  ASSERT_TRUE(reader.ReqAdDownload(kSpringGbk).ok());
  std::vector<uint8_t> chunk;
  ASSERT_TRUE(reader.DownloadData(0, 4096, &chunk).ok());
  ASSERT_TRUE(reader.DownloadData(4096, 2000, &chunk).ok());
  bool granted = false;
  ASSERT_TRUE(writer.CheckDlAdFromZorm(&granted).ok());
  ASSERT_TRUE(granted);
  ASSERT_TRUE(writer.ReqAdUpload("Fresh").ok());
  const std::vector<uint8_t> part(3000, 0x11);
  ASSERT_TRUE(writer.UploadData(0, part.data(), 3000).ok());
  ASSERT_TRUE(writer.UploadData(1000, part.data(), 500).ok());  // the furthest end stays
  ASSERT_TRUE(clicker.SendClickInfo(7, 0, {{1001, 12, 340}, {1002, 1, 2}}).ok());

  json first;
  for (int read = 1; read <= 2; ++read) {  // the second read sees the same
    SCOPED_TRACE(read);
    json status;
    ASSERT_TRUE(HOST_ReadEngineStatus(block, &status));
    const json& rows = status["clients"]["rows"];
    EXPECT_EQ(status["clients"]["count"], 4);
    const json* r = RowOf(rows, "address", "127.0.0.2");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ((*r)["activity"], "downloading");
    EXPECT_EQ((*r)["name"], kSpringUtf8);
    EXPECT_EQ((*r)["bytes"], 6096);
    const json* w = RowOf(rows, "address", "127.0.0.3");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ((*w)["activity"], "uploading");
    EXPECT_EQ((*w)["name"], "Fresh");
    EXPECT_EQ((*w)["bytes"], 3000);
    const json* c = RowOf(rows, "address", "127.0.0.4");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ((*c)["activity"], "idle");
    EXPECT_LE((*c)["lastActiveSecondsAgo"].get<uint32_t>(), 60u);

    const json* a = RowOf(status["catalogue"]["ads"], "name", kSpringUtf8);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ((*a)["version"], "3-1");
    EXPECT_EQ((*a)["size"], 10000);
    const json* u = RowOf(status["catalogue"]["uploads"], "name", "Fresh");
    ASSERT_NE(u, nullptr);
    EXPECT_EQ((*u)["owner"], "127.0.0.3");
    EXPECT_EQ((*u)["ownerConnected"], true);

    const json& lock = status["elections"]["uploadLock"];
    EXPECT_EQ(lock["held"], true);
    EXPECT_EQ(lock["holder"], "127.0.0.3");
    EXPECT_FALSE(lock["since"].is_null());
    EXPECT_EQ(status["elections"]["externalDownloadPermit"], "taken");

    const json clicks = json::parse(R"({"reportsSinceFetch": 1, "rows": [
      {"adId": 1001, "clicks": 12, "shows": 340}, {"adId": 1002, "clicks": 1, "shows": 2}]})");
    EXPECT_EQ(status["clicks"], clicks);
    if (read == 1) {
      first = status["elections"];
    } else {
      EXPECT_EQ(status["elections"], first);
    }
  }

  // Nothing was drained: a real fetch still gets the sums.
  zads_client::ClickData fetched;
  ASSERT_TRUE(clicker.GetAdsClickData(&fetched).ok());
  ASSERT_EQ(fetched.rows.size(), 2u);
  EXPECT_EQ(fetched.rows[0].adId, 1001u);
  EXPECT_EQ(fetched.rows[0].clicks, 12u);
  // No token was touched: the lock is still the writer's until it finishes.
  ASSERT_TRUE(writer.FinishUlAds().ok());
  json after;
  ASSERT_TRUE(HOST_ReadEngineStatus(block, &after));
  EXPECT_EQ(after["elections"]["uploadLock"]["held"], false);
  EXPECT_TRUE(after["clicks"]["rows"].empty());
  EXPECT_EQ(after["clicks"]["reportsSinceFetch"], 0);

  for (Client* c : {&publisher, &reader, &writer, &clicker}) c->Close();
  stop();
  json stopped;
  EXPECT_FALSE(HOST_ReadEngineStatus(block, &stopped));
  EXPECT_EQ(stopped["clients"]["count"], 0);
  zads_test::ClearStore();
  PL_FreeLibrary(library);
}

}  // namespace
