// The engine's status document over a real client table, store, catalogue
// and click table (no sockets, no engine running), read back by the host's
// reader as the sections of /status.json.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/counters.h"
#include "engine/status_view.h"
#include "engine_status.h"
#include "net/client_table.h"
#include "protocol/election.h"
#include "protocol/session.h"
#include "support/clients.h"
#include "support/test_env.h"

namespace {

using nlohmann::json;

const char kSpringGbk[] = "\xb4\xba\xcc\xec";  // 春天
const char kSpringUtf8[] = "\xe6\x98\xa5\xe5\xa4\xa9";

uint32_t Address(const char* text) {
  uint32_t out = 0;
  PL_InetAddr(text, &out);
  return out;
}

// The writer the test's counter block carries: the document made last.
std::string& Document() {
  static std::string document;
  return document;
}
bool WriteDocument(PL_StatusAppend append, void* sink) {
  if (Document().empty()) return false;
  append(sink, Document().data(), Document().size());
  return true;
}

class StatusViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zads_test::ClearStore();
    ASSERT_EQ(RSM_Initialize(table(), 900, &kept_.election), 0u);
    ASSERT_EQ(parts_.catalogue.Initialize(), 0u);
    ASSERT_EQ(parts_.clicks.Initialize(), 0);
    ASSERT_EQ(FDM_CreateStore(&parts_.store), 0u);
    block_.status.store(WriteDocument);
  }
  void TearDown() override {
    for (PL_HANDLE h : open_) FDM_CloseFile(h);
    RSM_Uninitialize(table());
    PL_TestClock_Reset();
    PL_TestFault_Reset();
    Document().clear();
    zads_test::ClearStore();
  }
  ClientTableRecord* table() { return zads_test::TestClients(); }
  ClientContext* Add(const char* address, uint16_t port) {
    return RSM_AddClient(table(), Address(address), port, PL_INVALID_SOCKET);
  }
  void Upload(const char* name, uint32_t owner) {
    PL_HANDLE h = nullptr;
    ASSERT_EQ(FDM_OpenUploadFile(parts_.store, name, owner, &h), 0u);
    open_.push_back(h);
  }
  json Read() {
    Document() = ENG_StatusDocument(table(), &parts_, &kept_);
    json out;
    EXPECT_TRUE(HOST_ReadEngineStatus(&block_, &out));
    return out;
  }

  zads_test::DriveC drive_;
  KeptState kept_;
  EngineParts parts_{EngineCarryOver{}};
  PL_CounterBlock block_;
  std::vector<PL_HANDLE> open_;
};

TEST_F(StatusViewTest, ClientsShowWhatEachDoesWithNamesAsUtf8) {
  const uint32_t before = PL_GetUnixTime();
  PL_TestClock_SetTicks(100000);
  ClientContext* reader = Add("10.0.0.2", 0x3930);  // port 12345 in network order
  ClientContext* writer = Add("10.0.0.3", 0x3a30);
  ClientContext* idle = Add("10.0.0.4", 0x3b30);
  ASSERT_NE(reader, nullptr);
  ASSERT_NE(writer, nullptr);
  ASSERT_NE(idle, nullptr);
  RSM_StampActive(reader);
  RSM_StampActive(writer);
  PROTO_SetNames(&reader->session, kSpringGbk, nullptr);
  PROTO_NoteProgress(&reader->session, 65536);
  Upload("Up", writer->session.clientAddr);
  PROTO_SetNames(&writer->session, nullptr, "Up");
  PROTO_NoteProgress(&writer->session, 4096);
  PL_TestClock_SetTicks(107500);
  RSM_StampActive(writer);
  PL_TestClock_SetTicks(110000);

  // An upload is never a reader: a store command on its name releases
  // nobody.
  EXPECT_EQ(RSM_CloseResourceUser(table(), "Up"), 0u);

  const json clients = Read()["clients"];
  ASSERT_EQ(clients["count"], 3);
  struct Case {
    const char* address;
    int port;
    int agoSeconds;
    const char* activity;
    std::string name;
    int bytes;
  };
  const Case cases[] = {
      {"10.0.0.2", 12345, 10, "downloading", kSpringUtf8, 65536},
      {"10.0.0.3", 12346, 2, "uploading", "Up", 4096},
      {"10.0.0.4", 12347, 0, "idle", "", 0},  // never stamped: since admission
  };
  ASSERT_EQ(clients["rows"].size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    const Case& c = cases[i];
    const json& row = clients["rows"][i];
    SCOPED_TRACE(c.address);
    EXPECT_EQ(row["address"], c.address);
    EXPECT_EQ(row["port"], c.port);
    EXPECT_EQ(row["lastActiveSecondsAgo"], c.agoSeconds);
    EXPECT_EQ(row["activity"], c.activity);
    EXPECT_EQ(row["name"], c.name);
    EXPECT_EQ(row["bytes"], c.bytes);
    EXPECT_GE(row["connectedAt"].get<uint32_t>(), before);
    EXPECT_LE(row["connectedAt"].get<uint32_t>(), PL_GetUnixTime());
  }

  // The end of a transfer clears the name and its progress, in one call.
  PROTO_SetNames(&reader->session, nullptr, nullptr);
  const json again = Read()["clients"]["rows"][0];
  EXPECT_EQ(again["activity"], "idle");
  EXPECT_EQ(again["bytes"], 0);
  EXPECT_EQ(reader->session.progress, 0u);
}

TEST_F(StatusViewTest, CatalogueHasTheStoreFilesFactsAndTheUploadsOwners) {
  const std::string dir = zads_test::StoreDir();
  zads_test::WriteFile(dir + kSpringGbk + ".dat", std::string(100, 'a'));
  zads_test::WriteFile(dir + "ClnUpdatePak.dat", std::string(7, 'p'));
  parts_.catalogue.SetAdVersion(kSpringGbk, {1, 3});
  parts_.catalogue.SetAdVersion("Gone", {0, 2});  // listed, its file missing
  parts_.catalogue.SetClnPakVersion({0, 2});
  ClientContext* owner = Add("10.0.0.5", 1);
  ASSERT_NE(owner, nullptr);
  Upload("Mine", owner->session.clientAddr);
  Upload("Left", Address("10.0.0.9"));  // its owner went away
  FDM_SpoilUpload(parts_.store, "Left", 112);

  const json catalogue = Read()["catalogue"];
  ASSERT_EQ(catalogue["ads"].size(), 2u);
  EXPECT_EQ(catalogue["ads"][0]["name"], kSpringUtf8);
  EXPECT_EQ(catalogue["ads"][0]["version"], "3-1");
  EXPECT_EQ(catalogue["ads"][0]["size"], 100);
  const uint32_t now = PL_GetUnixTime();
  EXPECT_LE(catalogue["ads"][0]["lastWrite"].get<uint32_t>(), now);
  EXPECT_GE(catalogue["ads"][0]["lastWrite"].get<uint32_t>(), now - 60);
  EXPECT_EQ(catalogue["ads"][1]["name"], "Gone");
  EXPECT_TRUE(catalogue["ads"][1]["size"].is_null());
  EXPECT_TRUE(catalogue["ads"][1]["lastWrite"].is_null());

  ASSERT_EQ(catalogue["packages"].size(), 2u);
  EXPECT_EQ(catalogue["packages"][0]["name"], "ClnUpdatePak");
  EXPECT_EQ(catalogue["packages"][0]["version"], "2-0");
  EXPECT_EQ(catalogue["packages"][0]["size"], 7);
  EXPECT_EQ(catalogue["packages"][1]["name"], "SrvUpdatePak");
  EXPECT_TRUE(catalogue["packages"][1]["size"].is_null());

  ASSERT_EQ(catalogue["uploads"].size(), 2u);
  const json expected = json::parse(R"([
    {"name": "Mine", "owner": "10.0.0.5", "ownerConnected": true, "spoiled": 0},
    {"name": "Left", "owner": "10.0.0.9", "ownerConnected": false, "spoiled": 112}])");
  EXPECT_EQ(catalogue["uploads"], expected);
}

TEST_F(StatusViewTest, ElectionsAndClicksAreReadNeverTakenOrDrained) {
  const uint32_t before = PL_GetUnixTime();
  ASSERT_TRUE(TOK_TakePermit(&kept_.election.externalDownloadPermit));
  ASSERT_TRUE(TOK_TakeUploadLock(&kept_.election, Address("10.0.0.7")));
  kept_.timerTicks = 3;
  kept_.lastTickAt = 1800000000;
  parts_.clicks.AddClick(1001, 12, 340);
  parts_.clicks.AddClick(1002, 1, 2);
  parts_.clicks.AddReport();
  parts_.clicks.AddReport();

  for (int read = 1; read <= 2; ++read) {  // a second read sees the same
    SCOPED_TRACE(read);
    const json status = Read();
    const json& e = status["elections"];
    EXPECT_EQ(e["externalDownloadPermit"], "taken");
    EXPECT_EQ(e["clickSendPermit"], "taken");  // 0 until the first re-arm
    EXPECT_EQ(e["uploadLock"]["held"], true);
    EXPECT_EQ(e["uploadLock"]["holder"], "10.0.0.7");
    EXPECT_GE(e["uploadLock"]["since"].get<uint32_t>(), before);
    EXPECT_EQ(e["nextIdleSweep"], 1800000000 + 300);
    EXPECT_EQ(e["nextRearm"], 1800000000 + 9 * 300);  // ticks 4..12
    const json expected = json::parse(R"({"reportsSinceFetch": 2, "rows": [
      {"adId": 1001, "clicks": 12, "shows": 340}, {"adId": 1002, "clicks": 1, "shows": 2}]})");
    EXPECT_EQ(status["clicks"], expected);
  }
  EXPECT_EQ(kept_.election.uploadLockFlag.load(), 1);
  EXPECT_EQ(kept_.election.externalDownloadPermit.load(), 0);
  EXPECT_EQ(parts_.clicks.RowCount(), 2u);
  EXPECT_EQ(parts_.clicks.ReportCount(), 2u);

  TOK_ReleaseUploadLock(&kept_.election);
  const json lock = Read()["elections"]["uploadLock"];
  EXPECT_EQ(lock, json::parse(R"({"held": false, "holder": null, "since": null})"));
  EXPECT_EQ(kept_.election.uploadLockSince.load(), 0u);
}

TEST_F(StatusViewTest, StoreFailuresAreCountedByCallWithTheLastOnesNamed) {
  zads_test::WriteFile(zads_test::StoreDir() + kSpringGbk + ".dat", std::string(64, 'a'));
  PL_TestFault_Arm(PL_FAULT_FILE_OPEN, 1, PL_ERROR_ACCESS_DENIED);
  PL_HANDLE file = nullptr;
  ASSERT_EQ(FDM_OpenDownloadFile(parts_.store, kSpringGbk, &file), PL_ERROR_ACCESS_DENIED);
  // The counts are the block's: the host's block outlives the engine's runs.
  PL_CountAdd(&block_, counters::kStoreFailure0 + uint32_t{counters::kStoreCommit}, 2);

  const json store = Read()["store"];
  ASSERT_EQ(store["failures"].size(), counters::kStoreCallCount);  // every call, also at 0
  EXPECT_EQ(store["failures"]["commit"], 2);
  EXPECT_EQ(store["failures"]["open_download"], 0);  // counted in the test's own block, not this one
  ASSERT_FALSE(store["recent"].empty());
  const json& last = store["recent"].back();
  EXPECT_EQ(last["call"], "open_download");
  EXPECT_EQ(last["name"], kSpringUtf8);
  EXPECT_EQ(last["code"], PL_ERROR_ACCESS_DENIED);
  EXPECT_EQ(last["meaning"], PL_ErrorMeaning(PL_ERROR_ACCESS_DENIED));
  EXPECT_GE(last["at"].get<uint32_t>(), PL_GetUnixTime() - 60);
}

TEST_F(StatusViewTest, NoEngineGivesEmptySections) {
  json out = {{"stale", 1}};
  EXPECT_FALSE(HOST_ReadEngineStatus(&block_, &out));  // the writer says no engine runs
  EXPECT_EQ(out["clients"]["count"], 0);
  EXPECT_TRUE(out["catalogue"]["ads"].empty());
  EXPECT_TRUE(out["elections"]["nextRearm"].is_null());
  EXPECT_TRUE(out["clicks"]["rows"].empty());
  EXPECT_EQ(out["store"]["failures"].size(), counters::kStoreCallCount);
  EXPECT_TRUE(out["store"]["recent"].empty());
  EXPECT_FALSE(out.contains("stale"));
  PL_CounterBlock none;  // no library ever set a writer
  EXPECT_FALSE(HOST_ReadEngineStatus(&none, &out));
}

}  // namespace
