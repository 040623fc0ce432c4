// The status page in a real browser: headless Chromium (Debian's, driven
// by playwright-core; tools/dev/install-deps.sh browser) loads / from a host
// with 900 clients connected, ten of them downloading and one uploading, a
// catalogue of 30 ads with GBK and markup-like names, and click sums. It
// must show every client, what each does, the names as they are and the
// plots of the samples taken meanwhile (about 25 s of requests), sort in
// place and refresh without a reload. The screenshot is kept
// as build/tests/artifacts/status-page.png.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "client/client.h"
#include "support/host_process.h"

namespace {

using zads_client::Client;
using zads_client::Resource;

constexpr int kClients = 900;
const std::string kSpring = "\xB4\xBA\xCC\xEC";  // 春天 in GBK
const std::string kMarkup = "x&amp;y";

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// The output of a command, and its exit status.
std::string RunCommand(const std::string& command, int* status) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    *status = -1;
    return out;
  }
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  *status = pclose(pipe);
  return out;
}

std::string From(int i) { return "127.1." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1); }

TEST(StatusPageBrowser, NineHundredClientsInChromium) {
  const std::string dir = ZADS_BROWSER_DIR;
  const std::string chromium = "/usr/bin/chromium";
  if (!Exists(dir + "/node_modules/playwright-core") || !Exists(chromium) || system("node --version >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "needs node, Debian's chromium and playwright-core: tools/dev/install-deps.sh browser";
  }
  // 900 connections and the test's own files
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);

  zads_test::HostProcess host;
  std::string error;
  ASSERT_TRUE(host.Start(&error)) << error;

  // The catalogue: 30 ads uploaded and committed, with a GBK name and one
  // that reads like markup among them.
  {
    Client admin;
    ASSERT_TRUE(admin.Connect("127.0.0.1", 9465, "127.0.9.1").ok());
    for (int i = 0; i < 30; ++i) {
      const std::string name = i == 0 ? kSpring : i == 1 ? kMarkup : "ad" + std::to_string(i);
      std::vector<uint8_t> bytes = zads_client::MakeAdFileHeader(name, {1, static_cast<uint32_t>(i)});
      bytes.resize(200000 + 1000 * i, static_cast<uint8_t>(i));
      ASSERT_TRUE(admin.UploadFile(Resource::Ad(name), bytes, {1, static_cast<uint32_t>(i)}).ok()) << i;
    }
    // click sums from a few reports
    for (uint32_t seed = 1; seed <= 3; ++seed) {
      std::vector<zads_client::ClickReportRecord> records;
      for (uint32_t ad = 1; ad <= 12; ++ad) records.push_back({1000 + ad, ad * seed, 10 * ad * seed});
      ASSERT_TRUE(admin.SendClickInfo(seed * 7919, static_cast<uint8_t>(seed % 2), records).ok());
    }
  }

  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < kClients; ++i) {
    auto c = std::make_unique<Client>();
    ASSERT_TRUE(c->Connect("127.0.0.1", 9465, From(i)).ok()) << From(i);
    clients.push_back(std::move(c));
  }
  // ten downloads left open part-way, one upload part-way
  for (int i = 0; i < 10; ++i) {
    Client& c = *clients[100 + i];
    const std::string name = i == 0 ? kSpring : "ad" + std::to_string(i + 2);
    ASSERT_TRUE(c.ReqAdDownload(name).ok()) << name;
    std::vector<uint8_t> chunk;
    ASSERT_TRUE(c.DownloadData(0, 3000u * (i + 1), &chunk).ok());
  }
  {
    Client& c = *clients[500];
    ASSERT_TRUE(c.ReqAdUpload("fresh").ok());
    std::vector<uint8_t> data(8192, 7);
    ASSERT_TRUE(c.UploadData(0, data.data(), static_cast<uint32_t>(data.size())).ok());
  }
  for (auto& c : clients) ASSERT_TRUE(c->KeepAlive().ok());
  // The host samples the last hour every 10 s, the first at its start: 25 s
  // of requests give the plots three samples, with traffic between them.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(25);
  for (int i = 0; std::chrono::steady_clock::now() < until && i < 100; ++i) {
    for (int k = 0; k < 50; ++k) ASSERT_TRUE(clients[(i * 50 + k) % kClients]->KeepAlive().ok());
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }

  const std::string artifacts = zads_test::BuildDir() + "tests/artifacts";
  mkdir(artifacts.c_str(), 0755);
  const std::string shot = artifacts + "/status-page.png";
  int status = 0;
  const std::string out =
      RunCommand("node '" + dir + "/check_page.mjs' http://127.0.0.1:9466/ '" + shot + "' " + chromium + " 2>&1", &status);
  ASSERT_EQ(status, 0) << out;
  // the script's one line of JSON comes last
  const size_t line = out.rfind("\n{");
  const nlohmann::json seen = nlohmann::json::parse(line == std::string::npos ? out : out.substr(line + 1), nullptr, false);
  ASSERT_FALSE(seen.is_discarded()) << out;
  SCOPED_TRACE(seen.dump(1));

  EXPECT_EQ(seen["status"], 200);
  EXPECT_TRUE(seen["errors"].empty());
  EXPECT_EQ(seen["rows"], kClients + 0);
  EXPECT_NE(seen["heading"].get<std::string>().find("(900)"), std::string::npos);
  // the downloads, each with its name and offset; the upload with its bytes
  ASSERT_EQ(seen["downloading"].size(), 10u);
  std::vector<std::string> downloads = seen["downloading"].get<std::vector<std::string>>();
  EXPECT_NE(std::find(downloads.begin(), downloads.end(), "downloading 春天 at 3000"), downloads.end());
  EXPECT_NE(std::find(downloads.begin(), downloads.end(), "downloading ad11 at 30000"), downloads.end());
  ASSERT_EQ(seen["uploading"].size(), 1u);
  EXPECT_EQ(seen["uploading"][0], "uploading fresh, 8192 bytes so far");
  // the names as they are: GBK shown as UTF-8, markup as its characters
  std::vector<std::string> names = seen["adNames"].get<std::vector<std::string>>();
  EXPECT_NE(std::find(names.begin(), names.end(), "春天"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "x&amp;y"), names.end());
  EXPECT_EQ(std::count_if(names.begin(), names.end(), [](const std::string& n) { return n.size() > 0; }), 32)
      << "30 ads and the two packages";
  std::vector<std::string> uploads = seen["uploadNames"].get<std::vector<std::string>>();
  EXPECT_NE(std::find(uploads.begin(), uploads.end(), "fresh"), uploads.end());
  EXPECT_EQ(seen["clickBars"], 12);
  EXPECT_GT(seen["logRecords"].get<int>(), 0);
  // four plots, laid out, each line through every sample (three or more)
  ASSERT_EQ(seen["plots"].size(), 4u);
  for (const auto& plot : seen["plots"]) {
    EXPECT_GT(plot["width"].get<double>(), 100) << plot["id"];
    ASSERT_FALSE(plot["lines"].empty()) << plot["id"];
    for (const auto& points : plot["lines"]) EXPECT_GE(points.get<int>(), 3) << plot["id"];
  }
  // the sort in place, and the refresh that keeps it without a reload
  EXPECT_EQ(seen["sortedByDoing"]["column"], "Doing now");
  EXPECT_EQ(seen["sortedByDoing"]["first"].get<std::string>().rfind("downloading ", 0), 0u);
  EXPECT_EQ(seen["sortedByDoing"]["url"], "?sort=doing&dir=asc");
  EXPECT_TRUE(seen["afterRefresh"]["sameDocument"]);
  EXPECT_EQ(seen["afterRefresh"]["rows"], kClients + 0);
  EXPECT_FALSE(seen["afterRefresh"]["stale"]);
  EXPECT_TRUE(Exists(shot));

  // the engine served on throughout
  for (int i = 0; i < kClients; i += 97) EXPECT_TRUE(clients[i]->KeepAlive().ok()) << From(i);
  clients.clear();
  int code = -1;
  ASSERT_TRUE(host.Stop(&code, &error)) << error;
  EXPECT_EQ(code, 0);
}

}  // namespace
