// The engine's counters as the host renders them (host/metrics.cc), with
// the engine running in this process: one known action per counter family
// moves it by exactly its amount; the gauges follow the engine's state; the
// counts outlive a restart; and the text is one Prometheus's own checker
// accepts (promtool, when installed).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/counters.h"
#include "base/log.h"
#include "client/client.h"
#include "engine/engine.h"
#include "metrics.h"
#include "net/admission_filter.h"
#include "net/client_table.h"
#include "net/io_service.h"
#include "platform/counter_block.h"
#include "platform/platform.h"
#include "protocol/wire.h"
#include "support/clients.h"
#include "support/test_env.h"
#include "zads/engine.h"

namespace {

using zads_client::Client;
using zads_client::Status;

// Upper bound for each wait here. The polling loops leave as soon as their condition holds, so the
// full three seconds are spent only when something fails.
constexpr uint32_t kWaitMs = 3000;

// One scrape: "name" or "name{label=\"value\"}" to its value.
using Scrape = std::map<std::string, double>;

// The counter block belongs to the process and not to the engine, so this also works while the
// engine is stopped.
std::string Render() { return HOST_RenderMetrics(PL_SharedCounterBlock(), PL_GetUnixTime()); }

// Splits each sample at its last space, so a space inside a label value would stay in the key. The
// line `zads_closes_total{reason="reset"} 4` becomes the key `zads_closes_total{reason="reset"}`
// with the value 4. HELP and TYPE lines start with '#' and are passed over.
Scrape Parse(const std::string& text) {
  Scrape out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const size_t space = line.rfind(' ');
    out[line.substr(0, space)] = std::stod(line.substr(space + 1));
  }
  return out;
}

// Takes a fresh scrape on each call, so two calls see two moments. A series missing from the text
// gives -1, which keeps a misspelt name apart from a counter that stands at 0.
double Value(const std::string& series) {
  Scrape s = Parse(Render());
  auto it = s.find(series);
  return it == s.end() ? -1 : it->second;
}

// Waits (bounded) until the series has grown by `by` from `from`: a worker
// counts a send when its completion comes, which may be after the client
// read the reply. Then returns the growth, which must not have gone past.
double GrowthOf(const std::string& series, double from, double by) {
  double now = Value(series);
  // The limit counts the sleeps, not the time spent rendering: at most 3000 / 5 = 600 rounds.
  // Running out is no failure here; the short growth is returned and the caller's EXPECT_EQ
  // reports it.
  for (uint32_t waited = 0; now - from < by && waited < kWaitMs; waited += 5) {
    PL_Sleep(5);
    now = Value(series);
  }
  PL_Sleep(20);  // anything beyond would have arrived by now
  return Value(series) - from;
}

std::string From(int i) { return "127.0.4." + std::to_string(i); }

// Starts the engine and waits for its listener.
void StartEngine() {
  // A failed ASSERT leaves only this helper, and the calling test runs on. Waiting for the
  // listener matters because the start returns before connections are sure to be taken.
  ASSERT_EQ(ZADS_StartTrevik(), 0);
  ASSERT_TRUE(NET_WaitUntilListening(ENG_Running()->io(), kWaitMs));
}

// Gives each test a freshly started engine on an empty store. The counters are not reset between
// tests, since they live in the process's block, so a test must compare with a value it read
// earlier. Gauges describe the running engine and can be compared with absolute numbers.
class MetricsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zads_test::ClearStore();
    StartEngine();
    ASSERT_EQ(Value("zads_engine_up"), 1);
  }
  void TearDown() override {
    // The engine stops first, so it is not running when the clock jumps back and the store is
    // emptied.
    ZADS_StopTrevik();
    PL_TestClock_Reset();
    zads_test::ClearStore();
  }
  // A connected client from `from`, which the engine has admitted.
  std::unique_ptr<Client> Connect(const std::string& from) {
    auto c = std::make_unique<Client>();
    EXPECT_TRUE(c->Connect("127.0.0.1", wire::kPort, from, kWaitMs).ok()) << from;
    // A finished TCP connect does not show that the engine took the client: refused clients get
    // that far too. Only an answered request does. This exchange itself adds one keep-alive and
    // one success reply, so tests that count those take their first scrape after this call.
    EXPECT_TRUE(c->KeepAlive().ok()) << from;
    return c;
  }
  // Uploads and commits a small ad.
  void Upload(Client* c, const std::string& name) {
    // The order is fixed: open the name, send the data, then commit with a version. Only the
    // commit makes the ad an entry of the catalogue.
    const std::vector<uint8_t> data(1000, 7);
    ASSERT_TRUE(c->ReqAdUpload(name).ok());
    ASSERT_TRUE(c->UploadData(0, data.data(), static_cast<uint32_t>(data.size())).ok());
    ASSERT_TRUE(c->SetAdsVersion(name, {1, 2}).ok());
  }
  zads_test::DriveC drive_;
};

TEST_F(MetricsTest, RequestsRepliesAndBytesCountEachExchange) {
  auto c = Connect(From(1));
  const std::string keepAlive = "zads_requests_total{command=\"ZADC_KEEP_ALIVE\"}";
  const std::string other = "zads_requests_total{command=\"other\"}";
  const std::string download = "zads_requests_total{command=\"ZADC_REQ_ADDOWNLOAD\"}";
  const std::string success = "zads_replies_total{code=\"ERROR_SUCCESS\"}";
  Scrape before = Parse(Render());

  ASSERT_TRUE(c->KeepAlive().ok());
  EXPECT_EQ(GrowthOf(keepAlive, before[keepAlive], 1), 1);
  EXPECT_EQ(GrowthOf(success, before[success], 1), 1);
  // A keep-alive is a bare 32-byte header in each direction with no body, so both byte counters
  // move by 32.
  EXPECT_EQ(GrowthOf("zads_received_bytes_total", before["zads_received_bytes_total"], 32), 32);
  EXPECT_EQ(GrowthOf("zads_sent_bytes_total", before["zads_sent_bytes_total"], 32), 32);

  // A code the table does not have, and a request answered with an error.
  before = Parse(Render());
  uint8_t unknown[32];
  wire::BuildRequest(unknown, 0x7777, 0, 0);
  zads_client::Reply reply;
  ASSERT_TRUE(c->Send(unknown, sizeof unknown).ok());
  ASSERT_TRUE(c->ReadReply(&reply).ok());
  const uint32_t code = c->ReqAdDownload("Missing").code;  // no store folder yet: 3
  // With code 0 the series built below would be the success series, which the unknown code's reply
  // moves as well, and the last checks would no longer tell the two replies apart.
  ASSERT_NE(code, 0u);
  const std::string failed =
      std::string("zads_replies_total{code=\"") + counters::kErrorNames[counters::ErrorRow(code)] + "\"}";
  EXPECT_EQ(GrowthOf(other, before[other], 1), 1);
  EXPECT_EQ(GrowthOf(download, before[download], 1), 1);
  EXPECT_EQ(GrowthOf(failed, before[failed], 1), 1);
  EXPECT_EQ(GrowthOf(success, before[success], 1), 1);  // the unknown code's reply
  // A code outside the list is counted as "other".
  EXPECT_EQ(counters::ErrorRow(0x12345), counters::kErrorCount);
}

TEST_F(MetricsTest, ConnectionsTakeoversAndRefusals) {
  const std::string accepted = "zads_connections_accepted_total";
  const std::string takeovers = "zads_takeovers_total";
  Scrape before = Parse(Render());
  auto first = Connect(From(2));
  EXPECT_EQ(GrowthOf(accepted, before[accepted], 1), 1);
  EXPECT_EQ(Value("zads_clients_connected"), 1);
  // A reconnect of the same address replaces the first connection.
  auto second = Connect(From(2));
  EXPECT_EQ(GrowthOf(accepted, before[accepted], 2), 2);
  EXPECT_EQ(GrowthOf(takeovers, before[takeovers], 1), 1);
  // The test still holds the first client open, so the gauge can stay at 1 only because the engine
  // itself let the old connection go.
  EXPECT_EQ(Value("zads_clients_connected"), 1);
}

TEST_F(MetricsTest, RefusedAtTheTablesLimit) {
  const std::string full = "zads_connections_refused_total{reason=\"table_full\"}";
  const double before = Value(full);
  std::vector<std::unique_ptr<Client>> clients;
  for (uint32_t i = 0; i < kClientSlots; ++i) {
    clients.push_back(std::make_unique<Client>());
    const std::string from = "127.0." + std::to_string(10 + i / 200) + "." + std::to_string(1 + i % 200);
    ASSERT_TRUE(clients.back()->Connect("127.0.0.1", wire::kPort, from, kWaitMs).ok()) << from;
  }
  // These clients sent no request, so nothing yet proves that the engine has accepted them all.
  // The extra client must not come before the table is full, or it would get a slot.
  for (uint32_t waited = 0; Value("zads_clients_connected") < kClientSlots && waited < kWaitMs; waited += 10) {
    PL_Sleep(10);
  }
  EXPECT_EQ(Value("zads_clients_connected"), kClientSlots);
  Client extra;
  // The connect succeeds even for a client about to be refused; the refusal shows in the
  // keep-alive that follows.
  ASSERT_TRUE(extra.Connect("127.0.0.1", wire::kPort, From(3), kWaitMs).ok());
  EXPECT_FALSE(extra.KeepAlive().ok());
  EXPECT_EQ(GrowthOf(full, before, 1), 1);
}

TEST_F(MetricsTest, RefusedByTheAllowedNetworks) {
  ZADS_StopTrevik();
  // The variable has to be set before the start, which is when the engine takes it up. The running
  // engine keeps its list after the variable is removed, and the removal keeps the list out of the
  // engines of later tests.
  setenv(kAllowedClientsVariable, "127.0.4.0/24", 1);
  StartEngine();
  unsetenv(kAllowedClientsVariable);
  const std::string refused = "zads_connections_refused_total{reason=\"not_allowed\"}";
  const double before = Value(refused);
  auto inside = Connect(From(4));
  Client outside;
  ASSERT_TRUE(outside.Connect("127.0.0.1", wire::kPort, "127.0.5.1", kWaitMs).ok());
  EXPECT_FALSE(outside.KeepAlive().ok());
  EXPECT_EQ(GrowthOf(refused, before, 1), 1);
}

// Each way a worker ends a connection, with the counted reason.
TEST_F(MetricsTest, ClosesCountTheirReason) {
  // One row per reason: the label value and the action that provokes it on an admitted client. The
  // action is a plain function pointer, so its lambda cannot capture anything.
  struct Case {
    const char* reason;
    void (*act)(Client* c);
  };
  const Case cases[] = {
      {"peer_closed", [](Client* c) { c->Close(); }},
      {"reset", [](Client* c) { c->Abort(); }},
      {"body_too_large",
       [](Client* c) {
         uint8_t h[32];
         // One byte above the largest body. Only the header is sent, so the announced length alone
         // must end the connection.
         wire::BuildRequest(h, wire::ZADC_REQ_ADDOWNLOAD, wire::kBodyArea + 1, 0);
         c->Send(h, sizeof h);
       }},
      {"empty_body",
       [](Client* c) {
         uint8_t h[32];
         // A download request has to carry a body, so a length of 0 closes the connection here,
         // whereas an unknown code with no body is answered.
         wire::BuildRequest(h, wire::ZADC_REQ_ADDOWNLOAD, 0, 0);
         c->Send(h, sizeof h);
       }},
  };
  int i = 20;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.reason);
    const std::string series = std::string("zads_closes_total{reason=\"") + k.reason + "\"}";
    const double before = Value(series);
    // A new address for each case, so that no connection is ended by a takeover.
    auto c = Connect(From(i++));
    k.act(c.get());
    EXPECT_EQ(GrowthOf(series, before, 1), 1);
  }
}

TEST_F(MetricsTest, IdleSweepCountsItsRunsAndTheClientsItCloses) {
  // Set before the client connects, so its last activity is stamped 1000. The later jump then
  // leaves it idle for one millisecond more than the limit.
  PL_TestClock_SetTicks(1000);
  auto idle = Connect(From(30));
  const double sweeps = Value("zads_idle_sweeps_total");
  const double closed = Value("zads_idle_closed_clients_total");
  PL_TestClock_SetTicks(1000 + kIdleLimitMs + 1);
  // The tick is called directly, so the sweep has finished when the call returns and the counters
  // can be read without waiting.
  ENG_Running()->OnTimerTick();
  EXPECT_EQ(Value("zads_idle_sweeps_total") - sweeps, 1);
  EXPECT_EQ(Value("zads_idle_closed_clients_total") - closed, 1);
  ENG_Running()->OnTimerTick();  // nobody left to close
  EXPECT_EQ(Value("zads_idle_sweeps_total") - sweeps, 2);
  EXPECT_EQ(Value("zads_idle_closed_clients_total") - closed, 1);
}

TEST_F(MetricsTest, UploadsAndTheGaugesOfTransfers) {
  auto uploader = Connect(From(40));
  const double committed = Value("zads_uploads_committed_total");
  const double refused = Value("zads_uploads_refused_total");
  Upload(uploader.get(), "Spring");
  EXPECT_EQ(Value("zads_uploads_committed_total") - committed, 1);
  EXPECT_EQ(Value("zads_catalogue_entries"), 1);
  // A commit of an upload never opened is refused.
  EXPECT_FALSE(uploader->SetAdsVersion("Autumn", {1, 1}).ok());
  EXPECT_EQ(Value("zads_uploads_refused_total") - refused, 1);

  EXPECT_EQ(Value("zads_uploads_open"), 0);
  // Left uncommitted on purpose: the open upload keeps the gauge at 1 and makes the name busy for
  // the second client.
  ASSERT_TRUE(uploader->ReqAdUpload("Summer").ok());
  EXPECT_EQ(Value("zads_uploads_open"), 1);
  // An open of a name another client uploads is refused (32, busy).
  auto second = Connect(From(42));
  EXPECT_EQ(second->ReqAdUpload("Summer").code, PL_ERROR_SHARING_VIOLATION);
  EXPECT_EQ(Value("zads_uploads_refused_total") - refused, 2);
  EXPECT_EQ(Value("zads_uploads_open"), 1);
  second->Close();
  auto reader = Connect(From(41));
  EXPECT_EQ(Value("zads_downloads_open"), 0);
  ASSERT_TRUE(reader->ReqAdDownload("Spring").ok());
  EXPECT_EQ(Value("zads_downloads_open"), 1);
  // One buffer for the open upload of Summer and one for the download of Spring. The committed
  // upload of Spring holds none any more.
  EXPECT_EQ(Value("zads_transfer_buffers_in_use"), 2);
  // The engine notices the second client's close only some time later. Uploader and reader are the
  // two that remain.
  for (uint32_t waited = 0; Value("zads_clients_connected") != 2 && waited < kWaitMs; waited += 5) PL_Sleep(5);
  EXPECT_EQ(Value("zads_clients_connected"), 2);
}

TEST_F(MetricsTest, StoreFailuresCountByTheCallThatFailed) {
  const Scrape before = Parse(Render());
  for (const char* call : counters::kStoreCallNames) {  // every call, also at 0
    EXPECT_EQ(before.count(std::string("zads_store_failures_total{call=\"") + call + "\"}"), 1u) << call;
  }
  const std::string uploadOpen = "zads_store_failures_total{call=\"open_upload\"}";
  const std::string downloadOpen = "zads_store_failures_total{call=\"open_download\"}";
  auto c = Connect(From(45));
  // Armed only once the client is admitted and reset right after the reply, so the fault meets the
  // upload's open and no other test.
  PL_TestFault_Arm(PL_FAULT_FILE_OPEN, 1, PL_ERROR_DISK_FULL);
  EXPECT_EQ(c->ReqAdUpload("Spring").code, PL_ERROR_DISK_FULL);
  PL_TestFault_Reset();
  EXPECT_EQ(GrowthOf(uploadOpen, before.at(uploadOpen), 1), 1);
  // The failure must appear under its own call only, not under the other call that opens a file.
  EXPECT_EQ(Value(downloadOpen), before.at(downloadOpen));
}

TEST_F(MetricsTest, LogBytesAndSizeFollowTheFile) {
  auto c = Connect(From(50));
  LOG_Write("a record of the test\n");
  const double written = Value("zads_log_written_bytes_total");
  const std::string before = drive_.ReadLog();
  EXPECT_EQ(Value("zads_log_file_size_bytes"), before.size());
  ASSERT_TRUE(c->ReqAdUpload("Logged").ok());  // logs a line
  LOG_Write("another record\n");
  const std::string after = drive_.ReadLog();
  ASSERT_GT(after.size(), before.size());
  // The counter runs on across tests and files, so only its growth can be compared with the file.
  // The size gauge is compared with the whole length.
  EXPECT_EQ(Value("zads_log_written_bytes_total") - written, after.size() - before.size());
  EXPECT_EQ(Value("zads_log_file_size_bytes"), after.size());
}

TEST_F(MetricsTest, LogRotationsCount) {
  // The engine has to let go of the log first, because the test opens it again with its own small
  // limit.
  ZADS_StopTrevik();
  const double rotations = Value("zads_log_rotations_total");
  LOG_Open(256);  // rotates past 256 bytes
  // Each record is at least 52 bytes, so ten make 520 or more and pass the limit of 256.
  for (int i = 0; i < 10; ++i) LOG_Write("a record long enough to fill the small file soon: %d\n", i);
  LOG_Close();
  const double rotated = Value("zads_log_rotations_total") - rotations;
  EXPECT_GE(rotated, 1);
  EXPECT_TRUE(zads_test::FileExists(drive_.LogPath() + ".1"));
  StartEngine();
}

TEST_F(MetricsTest, CountsOutliveARestartAndGaugesFollowTheEngine) {
  auto c = Connect(From(60));
  c->Close();
  const Scrape before = Parse(Render());
  EXPECT_GE(before.at("zads_connections_accepted_total"), 1);
  ZADS_StopTrevik();
  Scrape stopped = Parse(Render());
  EXPECT_EQ(stopped["zads_engine_up"], 0);
  EXPECT_EQ(stopped["zads_engine_uptime_seconds"], 0);
  EXPECT_EQ(stopped["zads_clients_connected"], 0);
  EXPECT_EQ(stopped["zads_connections_accepted_total"], before.at("zads_connections_accepted_total"));
  StartEngine();
  Scrape again = Parse(Render());
  EXPECT_EQ(again["zads_engine_up"], 1);
  EXPECT_EQ(again["zads_engine_starts_total"], before.at("zads_engine_starts_total") + 1);
  EXPECT_GE(again["zads_connections_accepted_total"], before.at("zads_connections_accepted_total"));
  // Uptime is measured from the last start.
  PL_TestClock_Reset();
  const uint32_t started = static_cast<uint32_t>(again["zads_engine_start_time_seconds"]);
  // Passing a chosen time to the renderer tests the uptime without sleeping: 42 seconds after the
  // start must read 42.
  EXPECT_EQ(Parse(HOST_RenderMetrics(PL_SharedCounterBlock(), started + 42))["zads_engine_uptime_seconds"], 42);
}

// Every sample belongs to a family announced with HELP and TYPE; counters
// end in _total; a counter never falls between scrapes taken while traffic
// runs; and promtool, when installed, accepts the text.
TEST_F(MetricsTest, TextIsWellFormedAndCountersOnlyGrow) {
  std::atomic<bool> done{false};
  std::thread traffic([&] {
    Client c;
    if (!c.Connect("127.0.0.1", wire::kPort, From(70), kWaitMs).ok()) return;
    // The count bounds the thread's work even if the flag were never set; normally the flag ends
    // it once the scrapes are taken.
    for (int i = 0; i < 2000 && !done.load(); ++i) c.KeepAlive();
  });
  std::vector<std::string> scrapes;
  for (int i = 0; i < 20; ++i) {
    scrapes.push_back(Render());
    PL_Sleep(5);
  }
  done = true;
  traffic.join();

  std::map<std::string, std::string> types;
  std::istringstream in(scrapes.back());
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("# TYPE ", 0) == 0) {
      // Skips the 7 characters of "# TYPE ", which leaves the family name and its type as two
      // words.
      std::istringstream f(line.substr(7));
      std::string name, type;
      f >> name >> type;
      EXPECT_EQ(types.count(name), 0u) << name << " announced twice";
      types[name] = type;
      EXPECT_EQ(name.rfind("zads_", 0), 0u) << name;
      // Checks both directions: a counter must end in _total, and a family of another type must
      // not.
      EXPECT_EQ(type == "counter", name.size() > 6 && name.compare(name.size() - 6, 6, "_total") == 0) << name;
    }
  }
  for (const auto& [series, value] : Parse(scrapes.back())) {
    // A series without labels has no brace; find then gives npos and substr keeps the whole name.
    const std::string family = series.substr(0, series.find('{'));
    EXPECT_EQ(types.count(family), 1u) << series << " has no TYPE line";
  }
  for (size_t i = 1; i < scrapes.size(); ++i) {
    const Scrape a = Parse(scrapes[i - 1]), b = Parse(scrapes[i]);
    for (const auto& [series, value] : a) {
      const std::string family = series.substr(0, series.find('{'));
      if (types[family] == "counter") {
        // Equal values are fine, as a counter may rest between two scrapes. A series that
        // disappears makes at() throw, which fails the test too.
        EXPECT_LE(value, b.at(series)) << series;
      }
    }
  }
  EXPECT_GT(Parse(scrapes.back())["zads_requests_total{command=\"ZADC_KEEP_ALIVE\"}"], 0);

  if (std::system("command -v promtool >/dev/null 2>&1") != 0) {
    std::printf("promtool not installed (tools/dev/install-deps.sh metrics): its check is skipped\n");
    return;
  }
  zads_test::TempDir dir;
  const std::string file = dir.path() + "/metrics.txt";
  zads_test::WriteFile(file, scrapes.back());
  // The error stream is joined to the pipe, so findings printed on either stream end up in the
  // output checked below.
  const std::string command = "promtool check metrics < " + file + " 2>&1";
  FILE* p = popen(command.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string output;
  char buf[512];
  while (std::fgets(buf, sizeof buf, p) != nullptr) output += buf;
  // Called only after the output is read to its end, so promtool cannot block on a full pipe. Both
  // a failing exit status and any printed text fail the test.
  EXPECT_EQ(pclose(p), 0) << output;
  EXPECT_EQ(output, "") << "promtool's findings";
}

}  // namespace
