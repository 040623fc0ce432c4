// Crash safety: the host is killed (SIGKILL) at random moments while client
// threads upload, commit, delete and clear; after each restart the store
// holds, for every ad, either its previous or its new content byte for byte
// (never a partial file), and the catalogue the start rebuilt from the file
// headers lists exactly what those headers say.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "client/client.h"
#include "support/host_process.h"
#include "support/store_model.h"
#include "support/test_env.h"

namespace {

namespace fs = std::filesystem;
using zads_client::Client;
using zads_client::Status;
using zads_client::VersionPair;

constexpr int kRounds = 20;
constexpr int kWriters = 3;          // upload / commit / delete threads
constexpr int kNamesPerWriter = 3;   // each writer owns its names
constexpr uint32_t kMaxFileBytes = 160 * 1024;  // up to five chunks
constexpr uint32_t kClientTimeoutMs = 3000;
constexpr uint32_t kMinRunMs = 20, kMaxRunMs = 350;  // time before the kill
constexpr auto kBudget = std::chrono::seconds(55);
constexpr uint32_t kAbsent = zads_test::StoreModel::kAbsent;

// Store file contents that describe themselves: the 64-byte ad header
// (version at 16, name at 32) with the seed at 0 and the total size at 4,
// then bytes drawn from the seed. A file cut short or mixed from two uploads
// no longer matches its own description.
std::vector<uint8_t> Content(const std::string& name, uint32_t seed, uint32_t size,
                             uint32_t writer) {
  std::vector<uint8_t> bytes = zads_client::MakeAdFileHeader(name, VersionPair{seed, writer + 1});
  wire::PutU32(bytes.data(), seed);
  wire::PutU32(bytes.data() + 4, size);
  bytes.resize(size);
  uint32_t x = seed * 2654435761u + 7;
  for (size_t i = 64; i < bytes.size(); ++i) {
    x = x * 1103515245u + 12345u;
    bytes[i] = static_cast<uint8_t>(x >> 16);
  }
  return bytes;
}

// The seed of an intact file, or 0 when the file does not match its header.
uint32_t IntactSeed(const std::string& name, const std::string& file) {
  if (file.size() < 64) return 0;
  const uint8_t* b = reinterpret_cast<const uint8_t*>(file.data());
  uint32_t seed = wire::GetU32(b), size = wire::GetU32(b + 4);
  uint32_t writer = wire::GetU32(b + 20) - 1;
  if (seed == 0 || size != file.size()) return 0;
  std::vector<uint8_t> expect = Content(name, seed, size, writer);
  return std::memcmp(expect.data(), b, size) == 0 ? seed : 0;
}

std::string Lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string Name(int writer, int k) { return "crash" + std::to_string(writer) + "n" + std::to_string(k); }

class CrashSafety : public ::testing::Test {
 protected:
  void SetUp() override {
    if (zads_test::HostProcess::External()) GTEST_SKIP() << "the host must be a child of the test";
    std::string error;
    ASSERT_TRUE(host_.Start(&error)) << error;
    ASSERT_TRUE(ServedByOurHost()) << "port 9465 is served by another process";
    for (int w = 0; w < kWriters; ++w)
      for (int k = 0; k < kNamesPerWriter; ++k) model_.Set(Name(w, k), {kAbsent});
  }

  // One writer: uploads and commits its own names, now and then deletes one.
  void Writer(int w, uint32_t seedBase) {
    Client c;
    c.set_timeout(kClientTimeoutMs);
    std::string from = "127.0.0." + std::to_string(20 + w);
    if (!c.Connect("127.0.0.1", wire::kPort, from, kClientTimeoutMs).ok()) return;
    std::mt19937 rng(seedBase);
    for (uint32_t n = 1; !stop_.load(); ++n) {
      std::string name = Name(w, static_cast<int>(rng() % kNamesPerWriter));
      if (rng() % 6 == 0) {
        model_.Add(name, kAbsent);
        Status s = c.DelAdFile(name);
        if (s.ok()) {
          deletes_.fetch_add(1);
          model_.Set(name, {kAbsent});
        }
        else if (s.kind != Status::kReply) return;
        continue;
      }
      uint32_t seed = seedBase + n;
      uint32_t size = 64 + rng() % kMaxFileBytes;
      std::vector<uint8_t> bytes = Content(name, seed, size, static_cast<uint32_t>(w));
      if (!c.ReqAdUpload(name).ok()) return;
      for (uint32_t off = 0; off < size; off += zads_client::kUploadChunkData) {
        uint32_t len = std::min(zads_client::kUploadChunkData, size - off);
        if (!c.UploadData(off, bytes.data() + off, len).ok()) {
          cutUploads_.fetch_add(1);
          return;
        }
      }
      uint64_t clearsBefore = clearEdges_.load();
      bool clearRunning = clearsInFlight_.load() > 0;
      model_.Add(name, seed);
      Status s = c.SetAdsVersion(name, VersionPair{seed, static_cast<uint32_t>(w) + 1});
      bool clearOverlap = clearRunning || clearsInFlight_.load() > 0 || clearEdges_.load() != clearsBefore;
      if (s.ok()) {
        commits_.fetch_add(1);
        if (clearOverlap) model_.Set(name, {seed, kAbsent});
        else model_.Set(name, {seed});
      } else if (s.kind == Status::kReply) {
        model_.Remove(name, seed);  // the commit was refused: nothing moved
      } else {
        cutCommits_.fetch_add(1);
        return;  // the host went away: the commit may or may not have happened
      }
    }
  }

  // Clears the store now and then.
  void Clearer(uint32_t seed) {
    Client c;
    c.set_timeout(kClientTimeoutMs);
    if (!c.Connect("127.0.0.1", wire::kPort, "127.0.0.30", kClientTimeoutMs).ok()) return;
    std::mt19937 rng(seed);
    while (!stop_.load()) {
      PL_Sleep(20 + rng() % 80);
      clearsInFlight_.fetch_add(1);
      clearEdges_.fetch_add(1);
      model_.AddEverywhere(kAbsent);
      Status s = c.ClearAds();
      clearEdges_.fetch_add(1);
      clearsInFlight_.fetch_sub(1);
      if (!s.ok()) return;
      clears_.fetch_add(1);
    }
  }

  // Checks the store and the rebuilt catalogue against the model after a
  // restart, then makes what is there the model's new starting point.
  void CheckStore(int round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::string dir = host_.StoreDir();
    std::map<std::string, std::string> live;                     // lower-case name -> bytes
    std::multiset<std::pair<std::string, uint64_t>> headers;     // what the scan should list
    std::error_code ec;
    if (fs::exists(dir, ec)) {
      for (const auto& e : fs::directory_iterator(dir)) {
        std::string file = e.path().filename().string();
        // An upload in progress: never committed, so never listed.
        if (file.size() > 5 && file.substr(file.size() - 5) == "~.dat") continue;
        std::string bytes = zads_test::ReadFile(e.path().string());
        if (bytes.size() >= 64) {
          const uint8_t* b = reinterpret_cast<const uint8_t*>(bytes.data());
          uint64_t v = wire::GetU32(b + 16) | (uint64_t{wire::GetU32(b + 20)} << 32);
          std::string headerName(reinterpret_cast<const char*>(b + 32), strnlen(reinterpret_cast<const char*>(b + 32), 32));
          if (v != 0) headers.insert({headerName, v});
        }
        ASSERT_EQ(file.substr(file.size() - 4), ".dat") << file;
        live[Lower(file.substr(0, file.size() - 4))] = bytes;
      }
    }
    auto allowed = model_.Snapshot();
    for (auto& [name, values] : allowed) {
      auto it = live.find(Lower(name));
      if (it == live.end()) {
        EXPECT_TRUE(values.count(kAbsent)) << name << " is gone but was committed";
        model_.Set(name, {kAbsent});
        continue;
      }
      uint32_t seed = IntactSeed(name, it->second);
      EXPECT_NE(seed, 0u) << name << ".dat is not a whole committed file (" << it->second.size() << " bytes)";
      EXPECT_TRUE(values.count(seed)) << name << ".dat holds seed " << seed << ", not the previous or the new commit";
      model_.Set(name, {seed});
      live.erase(it);
    }
    EXPECT_TRUE(live.empty()) << "unexpected live file " << (live.empty() ? "" : live.begin()->first);

    Client c;
    c.set_timeout(kClientTimeoutMs);
    ASSERT_TRUE(c.Connect("127.0.0.1", wire::kPort, "127.0.0.40", kClientTimeoutMs).ok());
    zads_client::Catalogue cat;
    Status s = c.GetAdsVersion(&cat);
    ASSERT_TRUE(s.ok()) << s.Describe();
    std::multiset<std::pair<std::string, uint64_t>> listed;
    for (const auto& e : cat.entries) listed.insert({e.name, e.version.low | (uint64_t{e.version.high} << 32)});
    EXPECT_EQ(listed, headers) << "the catalogue rebuilt at start differs from the file headers; log:\n"
                               << LogTail();
  }

  // True when the engine that answers on the port is our host's: its log
  // gains the keep-alive line of a probe request.
  bool ServedByOurHost() {
    const std::string line = "Call [ZADC_KEEP_ALIVE]";
    size_t before = zads_test::CountOf(host_.ReadLog(), line);
    Client c;
    c.set_timeout(kClientTimeoutMs);
    if (!c.Connect("127.0.0.1", wire::kPort, "127.0.0.41", kClientTimeoutMs).ok() || !c.KeepAlive().ok())
      return false;
    return host_.WaitForLog(line, before + 1, 2000);
  }

  std::string LogTail() const {
    std::string log = host_.ReadLog();
    return log.size() > 3000 ? log.substr(log.size() - 3000) : log;
  }

  zads_test::HostProcess host_;
  zads_test::StoreModel model_;
  std::atomic<bool> stop_{false};
  std::atomic<int> clearsInFlight_{0};
  std::atomic<uint64_t> clearEdges_{0};
  std::atomic<int> commits_{0}, cutCommits_{0}, cutUploads_{0}, deletes_{0}, clears_{0};
};

TEST_F(CrashSafety, KilledDuringUploadsCommitsClearsAndDeletesLosesNothing) {
  auto began = std::chrono::steady_clock::now();
  std::mt19937 rng(std::random_device{}());
  int rounds = 0;
  for (int round = 0; round < kRounds && std::chrono::steady_clock::now() - began < kBudget; ++round) {
    stop_.store(false);
    std::vector<std::thread> threads;
    uint32_t base = (static_cast<uint32_t>(round) + 1) * 1000000u;
    for (int w = 0; w < kWriters; ++w)
      threads.emplace_back([this, w, base] { Writer(w, base + static_cast<uint32_t>(w) * 100000u); });
    threads.emplace_back([this, base] { Clearer(base + 999999u); });
    PL_Sleep(kMinRunMs + rng() % (kMaxRunMs - kMinRunMs));
    std::string error;
    ASSERT_TRUE(host_.Kill(&error)) << error;
    stop_.store(true);
    for (auto& t : threads) t.join();
    ASSERT_TRUE(host_.Start(&error)) << error;
    ASSERT_TRUE(ServedByOurHost()) << "port 9465 is served by another process";
    CheckStore(round);
    if (HasFatalFailure() || HasNonfatalFailure()) break;
    ++rounds;
  }
  EXPECT_GE(rounds, kRounds / 2) << "too few rounds in the time budget";
  // The kills must have met the operations they are meant to cut.
  EXPECT_GT(commits_.load(), 0);
  EXPECT_GT(cutUploads_.load(), 0);
  std::printf("rounds %d: commits %d, cut in a commit %d, cut in an upload %d, deletes %d, clears %d\n",
              rounds, commits_.load(), cutCommits_.load(), cutUploads_.load(), deletes_.load(), clears_.load());
  EXPECT_EQ(zads_test::CountOf(host_.ReadLog(), "catched"), 0u);
}

}  // namespace
