// The soak: the engine in this process under 900 client addresses for a set
// time, then a check that nothing leaked and nothing was lost.
//
//   bench_soak [--seconds S] [--threads T] [--rss-mb M] [--seed N] [--keep]
//              [--tick-ms MS] [--tick-step MS]
//
// Load: T client threads (default 32) share the 900 addresses 127.0.1.2 ..
// 127.0.4.226, each thread driving its own ~28 addresses over blocking
// sockets with short timeouts. They run a weighted mix of every command with
// cut connections (in a header, in a body, in a download's data phase),
// reconnect storms, abandoned uploads, downloads held open until the buffer
// pool runs out, hostile requests, commits and deletes of names that other
// threads download at the same time, clears and restart requests. A
// host thread owns the restart event and stops and starts the engine when it
// is signalled (at most once per 10 s). The engine's own five-minute timer is
// stopped after every start; a sweeper thread plays it instead, moving the
// test clock on and calling the timer callback, so idle sweeps and the
// twelfth-tick re-arm happen every few seconds.
//
// Checks at the end (exit status 1 when one fails): the engine still
// answers; all 900 addresses are admitted again and a 901st is refused; no
// slot, pool buffer, upload lock or file descriptor stays taken; the
// elections grant once per re-arm at most; every live file is one of the
// commits that may have been the last one for its name (a model per name),
// whole; the catalogue rebuilt by a restart lists exactly what the store
// file headers say; peak RSS stays below the bound; the log holds no fault
// ("catched") line. Downloads are checked during the run: every file that
// arrives must be one whole commit of the name asked for.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "client/client.h"
#include "engine/parts.h"
#include "engine/engine.h"
#include "protocol/election.h"
#include "net/client_table.h"
#include "platform/platform.h"
#include "support/store_model.h"
#include "protocol/wire.h"
#include "zads/engine.h"

namespace {

namespace fs = std::filesystem;
using zads_client::Client;
using zads_client::Reply;
using zads_client::RequestFields;
using zads_client::Resource;
using zads_client::Status;
using zads_client::VersionPair;
using SteadyClock = std::chrono::steady_clock;

// ---------------------------------------------------------------- limits
constexpr uint32_t kAddresses = 900;          // the engine's client slots
constexpr uint32_t kAddressesPerNet = 225;    // 127.0.<1..4>.<2..226>
constexpr uint32_t kNamesPerThread = 2;       // ad names each thread commits
constexpr uint32_t kMaxFileBytes = 70000;     // up to three chunks
constexpr uint32_t kClientTimeoutMs = 4000;   // blocking sockets, short timeouts
constexpr uint32_t kRestartSpacingMs = 10000; // at most one engine restart per 10 s
constexpr uint32_t kClearSpacingMs = 3000;    // clears at most every 3 s
constexpr uint32_t kRebootAskSpacingMs = 4000;
constexpr uint32_t kSweepPeriodMs = 1000;     // default: one timer tick per second of soak
constexpr uint32_t kTicksPerSweep = 20000;    // default test clock step per tick (ms): a quiet
                                              // connection goes after 15-16 ticks...
constexpr uint32_t kBigStepEvery = 10;        // ...or at every tenth tick, whose step is the idle
                                              // limit more: everything quiet since the last tick
constexpr uint32_t kDrainWaitMs = 15000;      // for the engine to release closed clients
constexpr rlim_t kFileLimit = 8192;           // 900 client + 900 engine sockets and files
constexpr size_t kMaxFaultsKept = 30;
constexpr uint64_t kQuietEndMs = 3000;        // last seconds: commits only, no deletes or clears,
                                              // so that most names end with one known state
constexpr uint32_t kAbsent = zads_test::StoreModel::kAbsent;
constexpr uint64_t kHoldMs = 9000;            // a held download is left alone this long

struct Options {
  int seconds = 600;
  int threads = 32;
  long rssMb = 512;
  uint32_t seed = 0;
  bool keep = false;
  uint32_t tickMs = kSweepPeriodMs;   // real time between two timer ticks
  uint32_t tickStep = kTicksPerSweep; // test clock step per tick
};

Options Parse(int argc, char** argv) {
  Options o;
  o.seed = static_cast<uint32_t>(std::random_device{}());
  for (int i = 1; i < argc; ++i) {
    std::string k = argv[i];
    auto next = [&](void) -> const char* { return i + 1 < argc ? argv[++i] : "0"; };
    if (k == "--seconds") o.seconds = std::atoi(next());
    else if (k == "--threads") o.threads = std::max(1, std::atoi(next()));
    else if (k == "--rss-mb") o.rssMb = std::atol(next());
    else if (k == "--seed") o.seed = static_cast<uint32_t>(std::strtoul(next(), nullptr, 10));
    else if (k == "--keep") o.keep = true;
    else if (k == "--tick-ms") o.tickMs = static_cast<uint32_t>(std::max(1, std::atoi(next())));
    else if (k == "--tick-step") o.tickStep = static_cast<uint32_t>(std::atoi(next()));
    else {
      std::printf("usage: bench_soak [--seconds S] [--threads T] [--rss-mb M] [--seed N] [--keep]\n"
                  "                  [--tick-ms MS] [--tick-step MS]\n");
      std::exit(2);
    }
  }
  return o;
}

uint64_t NowMs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   SteadyClock::now().time_since_epoch())
                                   .count());
}

std::string Address(uint32_t i) {
  return "127.0." + std::to_string(1 + i / kAddressesPerNet) + "." + std::to_string(2 + i % kAddressesPerNet);
}

std::string Lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// ---------------------------------------------------------------- failures
std::mutex gFaultLock;
std::vector<std::string> gFaults;
std::atomic<uint64_t> gFaultCount{0};

void Fault(const std::string& what) {
  gFaultCount.fetch_add(1);
  std::lock_guard<std::mutex> g(gFaultLock);
  if (gFaults.size() < kMaxFaultsKept) gFaults.push_back(what);
}

// ---------------------------------------------------------------- contents
// Store files that describe themselves: the 64-byte ad header (version at
// 16, name at 32) with the seed at 0 and the total size at 4, then bytes
// drawn from the seed. A file cut short or mixed from two commits no longer
// matches its own description.
std::vector<uint8_t> Content(const std::string& name, uint32_t seed, uint32_t size, uint32_t high) {
  std::vector<uint8_t> bytes = zads_client::MakeAdFileHeader(name, VersionPair{seed, high});
  wire::PutU32(bytes.data(), seed);
  wire::PutU32(bytes.data() + 4, size);
  bytes.resize(std::max<uint32_t>(size, 64));
  uint32_t x = seed * 2654435761u + 7;
  for (size_t i = 64; i < bytes.size(); ++i) {
    x = x * 1103515245u + 12345u;
    bytes[i] = static_cast<uint8_t>(x >> 16);
  }
  return bytes;
}

// The seed of a whole file of that name, 0 when it is not one.
uint32_t IntactSeed(const std::string& name, const uint8_t* b, size_t n) {
  if (n < 64) return 0;
  uint32_t seed = wire::GetU32(b), size = wire::GetU32(b + 4), high = wire::GetU32(b + 20);
  std::string header(reinterpret_cast<const char*>(b + 32), strnlen(reinterpret_cast<const char*>(b + 32), 32));
  if (seed == 0 || size != n || Lower(header) != Lower(name)) return 0;
  std::vector<uint8_t> expect = Content(header, seed, size, high);
  return std::memcmp(expect.data(), b, n) == 0 ? seed : 0;
}

constexpr char kClnName[] = "ClnUpdatePak";
constexpr char kSrvName[] = "SrvUpdatePak";

// ---------------------------------------------------------------- shared state
struct Shared {
  Options opt;
  uint64_t deadlineMs = 0;
  std::atomic<bool> clientsDone{false};
  std::atomic<bool> daemonsDone{false};
  std::mutex engineLock;  // held by restarts, timer ticks and the final checks
  std::atomic<int> clearsInFlight{0};
  std::atomic<uint64_t> clearEdges{0};
  std::atomic<uint64_t> lastClearMs{0};
  std::atomic<uint64_t> lastRebootAskMs{0};
  std::atomic<uint64_t> restarts{0}, restartRequestsIgnored{0}, sweeps{0};
  uint32_t peakPoolInUse = 0;  // sampled at every tick, under engineLock
  std::atomic<uint32_t> nextSeed{1};
  zads_test::StoreModel model;
  std::vector<std::string> names;  // every ad name of the soak
};

// Clients registered with the running engine; 0 when none runs.
uint32_t RegisteredClients() {
  Engine* engine = ENG_Running();
  return engine != nullptr ? RSM_RegisteredCount(engine->clients()) : 0;
}

// Starts the engine, makes sure its listener owns the port and stops the
// engine's own timer (the sweeper plays it). False when the port stays taken
// by another process.
bool StartEngine() {
  for (int attempt = 0; attempt < 20; ++attempt) {
    if (ZADS_StartTrevik() != 0) return false;
    ENG_Running()->StopTimer();
    IoService* io = ENG_Running()->io();
    NET_WaitUntilListening(io, 5000);
    PL_Sleep(20);
    if (NET_WaitUntilListening(io, 0)) return true;
    ZADS_StopTrevik();  // the listener ended: the port is taken
    PL_Sleep(500);
  }
  return false;
}

// ---------------------------------------------------------------- statistics
struct Stats {
  std::map<std::string, uint64_t> ops;       // operation kind -> count
  std::map<std::string, uint64_t> outcomes;  // "kind: outcome" -> count
  uint64_t bytesUp = 0, bytesDown = 0, downloadsChecked = 0;

  void Merge(const Stats& o) {
    for (auto& [k, v] : o.ops) ops[k] += v;
    for (auto& [k, v] : o.outcomes) outcomes[k] += v;
    bytesUp += o.bytesUp;
    bytesDown += o.bytesDown;
    downloadsChecked += o.downloadsChecked;
  }
};

std::string Outcome(const Status& s) {
  switch (s.kind) {
    case Status::kReply: return "result " + std::to_string(s.code);
    case Status::kTransport: return "transport " + std::to_string(s.code);
    case Status::kClosed: return "closed";
    case Status::kLocal: return "local " + std::to_string(s.code);
  }
  return "?";
}

// ---------------------------------------------------------------- client thread
enum Op {
  kKeepAlive, kVersions, kDownloadAd, kDownloadPak, kUploadCommit, kAbandonUpload, kDelete,
  kClear, kClickReport, kClickDrain, kUploadElection, kMisc, kReboot, kCutHeader, kCutBody,
  kCutDataPhase, kStorm, kHangUp, kHostile, kHoldOpen, kOpCount
};
constexpr const char* kOpNames[kOpCount] = {
    "keep-alive", "versions", "download ad", "download package", "upload+commit",
    "abandoned upload", "delete", "clear", "click report", "click drain", "upload election",
    "misc", "restart request", "cut in header", "cut in body", "cut in data phase",
    "reconnect storm", "hang up", "hostile request", "hold a download"};
constexpr uint32_t kOpWeights[kOpCount] = {10, 8, 14, 3, 12, 4, 3, 1, 8, 3, 3, 6, 1, 3, 3, 3, 2, 3, 2, 6};

class ClientThread {
 public:
  ClientThread(Shared* sh, int index) : sh_(sh), index_(index), rng_(sh->opt.seed * 7919u + static_cast<uint32_t>(index)) {
    for (uint32_t a = static_cast<uint32_t>(index); a < kAddresses; a += static_cast<uint32_t>(sh->opt.threads))
      slots_.push_back(Slot{Address(a), nullptr, 0});
    for (uint32_t k = 0; k < kNamesPerThread; ++k) own_.push_back("soak" + std::to_string(index) + "n" + std::to_string(k));
    for (uint32_t w = 0; w < kOpCount; ++w) totalWeight_ += kOpWeights[w];
  }
  const std::vector<std::string>& own() const { return own_; }
  const Stats& stats() const { return stats_; }

  void Run() {
    size_t skipped = 0;
    while (NowMs() < sh_->deadlineMs) {
      Slot& slot = slots_[R() % slots_.size()];
      if (slot.quietUntilMs > NowMs()) {  // holding a file: left alone for a while
        if (++skipped % slots_.size() == 0) PL_Sleep(1);
        continue;
      }
      if (!slot.client && !Connect(&slot)) continue;
      Op op = Pick();
      if ((op == kDelete || op == kClear) && NowMs() + kQuietEndMs > sh_->deadlineMs) op = kUploadCommit;
      stats_.ops[kOpNames[op]]++;
      Do(op, &slot);
    }
    for (auto& s : slots_) s.client.reset();
  }

 private:
  struct Slot {
    std::string from;
    std::unique_ptr<Client> client;
    uint64_t quietUntilMs = 0;
  };

  uint32_t R() { return static_cast<uint32_t>(rng_()); }

  Op Pick() {
    uint32_t r = R() % totalWeight_;
    for (uint32_t w = 0; w < kOpCount; ++w) {
      if (r < kOpWeights[w]) return static_cast<Op>(w);
      r -= kOpWeights[w];
    }
    return kKeepAlive;
  }

  bool Connect(Slot* slot) {
    auto c = std::make_unique<Client>();
    c->set_timeout(kClientTimeoutMs);
    Status s = c->Connect("127.0.0.1", wire::kPort, slot->from, kClientTimeoutMs);
    if (!s.ok()) {
      Note("connect", s);
      return false;
    }
    slot->client = std::move(c);
    return true;
  }

  void Note(const char* what, const Status& s) { stats_.outcomes[std::string(what) + ": " + Outcome(s)]++; }

  // The status of a step; on a broken connection the slot is dropped.
  bool Step(Slot* slot, const char* what, const Status& s) {
    Note(what, s);
    if (s.kind != Status::kReply) {
      slot->client.reset();
      return false;
    }
    return true;
  }

  // A request through the raw call, with the reply's framing checked.
  Status Checked(Slot* slot, uint16_t command, const void* body, uint32_t length, Reply* reply,
                 const RequestFields& fields = {}) {
    Status s = slot->client->Call(command, body, length, reply, fields);
    if (s.kind == Status::kReply &&
        (reply->command() != command || reply->direction() != wire::kDirectionReply)) {
      Fault("reply to " + std::string(wire::CommandName(command) ? wire::CommandName(command) : "unknown") +
            " carries command " + std::to_string(reply->command()) + " direction " +
            std::to_string(reply->direction()));
    }
    return s;
  }

  void Expect(const char* what, const Status& s, uint32_t code) {
    if (s.kind == Status::kReply && s.code != code)
      Fault(std::string(what) + ": result " + std::to_string(s.code) + ", expected " + std::to_string(code));
  }

  uint32_t Seed() { return sh_->nextSeed.fetch_add(1); }

  void Do(Op op, Slot* slot) {
    Client& c = *slot->client;
    Reply reply;
    switch (op) {
      case kKeepAlive: {
        Status s = Checked(slot, wire::ZADC_KEEP_ALIVE, nullptr, 0, &reply);
        Expect("keep-alive", s, 0);
        Step(slot, "keep-alive", s);
        break;
      }
      case kVersions: {
        VersionPair v;
        zads_client::Catalogue cat;
        if (!Step(slot, "cln version", c.GetClnPakVersion(&v))) break;
        if (!Step(slot, "srv version", c.GetSrvPakVersion(&v))) break;
        Status s = c.GetAdsVersion(&cat);
        Expect("ads version", s, 0);
        if (s.ok() && cat.count != static_cast<uint16_t>(cat.entries.size())) Fault("catalogue count differs from its entries");
        Step(slot, "ads version", s);
        break;
      }
      case kDownloadAd:
      case kDownloadPak: {
        std::string name = op == kDownloadPak ? kClnName : sh_->names[R() % sh_->names.size()];
        Resource what = op == kDownloadPak ? Resource::ClientPackage() : Resource::Ad(name);
        std::vector<uint8_t> bytes;
        Status s = c.DownloadFile(what, &bytes);
        if (s.ok()) {
          stats_.bytesDown += bytes.size();
          stats_.downloadsChecked++;
          if (IntactSeed(name, bytes.data(), bytes.size()) == 0)
            Fault("download of " + name + " is not a whole commit (" + std::to_string(bytes.size()) + " bytes)");
        }
        Step(slot, kOpNames[op], s);
        break;
      }
      case kUploadCommit: UploadCommit(slot); break;
      case kAbandonUpload: AbandonUpload(slot); break;
      case kDelete: {
        std::string name = own_[R() % own_.size()];
        sh_->model.Add(name, kAbsent);  // a delete may fail silently, never widen less
        Status s = c.DelAdFile(name);
        Expect("delete", s, 0);
        Step(slot, "delete", s);
        break;
      }
      case kClear: {
        uint64_t now = NowMs(), last = sh_->lastClearMs.load();
        if (now - last < kClearSpacingMs || !sh_->lastClearMs.compare_exchange_strong(last, now)) {
          Step(slot, "keep-alive", c.KeepAlive());
          break;
        }
        sh_->clearsInFlight.fetch_add(1);
        sh_->clearEdges.fetch_add(1);
        sh_->model.AddEverywhere(kAbsent, kClnName);
        Status s = c.ClearAds();
        sh_->clearEdges.fetch_add(1);
        sh_->clearsInFlight.fetch_sub(1);
        Expect("clear", s, 0);
        Step(slot, "clear", s);
        break;
      }
      case kClickReport: {
        std::vector<zads_client::ClickReportRecord> records(R() % 6);
        for (auto& r : records) r = {1 + R() % 50, R() % 10, R() % 100};
        Status s = c.SendClickInfo(R(), static_cast<uint8_t>(R() % 2), records);
        Expect("click report", s, 0);
        Step(slot, "click report", s);
        break;
      }
      case kClickDrain: {
        Status s = c.CheckSendClickToZorm();
        if (s.kind == Status::kReply && s.code != 0 && s.code != 5) Fault("click permit check: result " + std::to_string(s.code));
        if (!Step(slot, "click permit", s)) break;
        zads_client::ClickData data;
        s = c.GetAdsClickData(&data);
        if (s.ok() && data.count != static_cast<uint16_t>(data.rows.size())) Fault("click drain count differs from its rows");
        Step(slot, "click drain", s);
        break;
      }
      case kUploadElection: {
        bool granted = false;
        if (!Step(slot, "election", c.CheckDlAdFromZorm(&granted))) break;
        stats_.outcomes[granted ? "election: granted" : "election: refused"]++;
        if (granted && R() % 4 == 0) {
          slot->client.reset();  // the holder goes away: its release frees the lock
          break;
        }
        Status s = c.FinishUlAds();
        Expect("finish upload", s, 0);
        Step(slot, "finish upload", s);
        break;
      }
      case kMisc: Misc(slot); break;
      case kReboot: {
        uint64_t now = NowMs(), last = sh_->lastRebootAskMs.load();
        if (now - last < kRebootAskSpacingMs || !sh_->lastRebootAskMs.compare_exchange_strong(last, now)) {
          Step(slot, "keep-alive", c.KeepAlive());
          break;
        }
        Status s = c.RebootEngine();
        Expect("restart request", s, 0);
        Step(slot, "restart request", s);
        break;
      }
      case kCutHeader: {
        uint8_t header[wire::kHeaderSize];
        wire::BuildRequest(header, wire::ZADC_KEEP_ALIVE, 0, wire::kProtocolVersion);
        c.Send(header, 1 + R() % (wire::kHeaderSize - 1));
        Hang(slot);
        break;
      }
      case kCutBody: {
        uint8_t packet[wire::kHeaderSize + PL_NAME_FIELD] = {};
        uint16_t command = R() % 2 ? wire::ZADC_REQ_ADDOWNLOAD : wire::ZADC_SET_ADSVERSION;
        uint32_t length = command == wire::ZADC_SET_ADSVERSION ? 40 : PL_NAME_FIELD;
        wire::BuildRequest(packet, command, length, wire::kProtocolVersion);
        std::memcpy(packet + wire::kHeaderSize, "soakcut", 7);
        c.Send(packet, wire::kHeaderSize + R() % 20);
        Hang(slot);
        break;
      }
      case kCutDataPhase: CutDataPhase(slot); break;
      case kStorm: Storm(slot); break;
      case kHangUp: Hang(slot); break;
      case kHostile: Hostile(slot); break;
      case kHoldOpen: {
        // The download stays open on this connection while the thread
        // serves its other addresses: many held files exhaust the pool of
        // 300 buffers, so the heap fallback serves too, and the next open on
        // the connection meets a file still open.
        Status s = R() % 4 == 0 ? c.ReqClnPakDownload() : c.ReqAdDownload(sh_->names[R() % sh_->names.size()]);
        if (Step(slot, "hold a download", s) && s.ok()) slot->quietUntilMs = NowMs() + kHoldMs;
        break;
      }
      case kOpCount: break;
    }
  }

  // Ends the connection, half of the time with a reset.
  void Hang(Slot* slot) {
    if (R() % 2) slot->client->Abort();
    slot->client.reset();
  }

  void UploadCommit(Slot* slot) {
    Client& c = *slot->client;
    std::string name = own_[R() % own_.size()];
    Resource what = Resource::Ad(name);
    if (index_ == 0 && R() % 8 == 0) { name = kClnName; what = Resource::ClientPackage(); }
    if (index_ == 1 && R() % 8 == 0) { name = kSrvName; what = Resource::ServerPackage(); }
    uint32_t seed = Seed();
    std::vector<uint8_t> bytes = Content(name, seed, 64 + R() % kMaxFileBytes, 1 + static_cast<uint32_t>(index_));
    Status s = what.kind == Resource::kAd ? c.ReqAdUpload(name)
               : what.kind == Resource::kClientPackage ? c.ReqClnPakUpload() : c.ReqSrvPakUpload();
    if (!Step(slot, "upload open", s) || !s.ok()) return;
    for (uint32_t off = 0; off < bytes.size(); off += zads_client::kUploadChunkData) {
      uint32_t len = std::min<uint32_t>(zads_client::kUploadChunkData, static_cast<uint32_t>(bytes.size()) - off);
      s = c.UploadData(off, bytes.data() + off, len);
      if (!Step(slot, "upload chunk", s)) return;
      if (!s.ok()) {  // the file went away (released, cleared): no commit
        Step(slot, "close resource", c.ReqCloseResource());
        return;
      }
      stats_.bytesUp += len;
    }
    uint64_t edges = sh_->clearEdges.load();
    bool clearRunning = sh_->clearsInFlight.load() > 0;
    sh_->model.Add(name, seed);
    VersionPair v{seed, 1 + static_cast<uint32_t>(index_)};
    s = what.kind == Resource::kAd ? c.SetAdsVersion(name, v)
        : what.kind == Resource::kClientPackage ? c.SetClnPakVersion(v) : c.SetSrvPakVersion(v);
    bool clearMet = clearRunning || sh_->clearsInFlight.load() > 0 || sh_->clearEdges.load() != edges;
    if (s.ok()) {
      if (clearMet && name != kClnName) sh_->model.Set(name, {seed, kAbsent});
      else sh_->model.Set(name, {seed});
    } else if (s.kind == Status::kReply) {
      sh_->model.Remove(name, seed);  // refused: nothing was moved
    }
    Step(slot, "commit", s);
  }

  // An upload left at a random point: after the open, after some chunks, or
  // in the middle of a chunk's body; closed, reset, or ended by a request.
  void AbandonUpload(Slot* slot) {
    Client& c = *slot->client;
    std::string name = own_[R() % own_.size()];
    std::vector<uint8_t> bytes = Content(name, Seed(), 64 + R() % kMaxFileBytes, 99);
    Status s = c.ReqAdUpload(name);
    if (!Step(slot, "upload open", s) || !s.ok()) return;
    uint32_t chunks = R() % 3;
    for (uint32_t off = 0, i = 0; i < chunks && off < bytes.size(); ++i, off += zads_client::kUploadChunkData) {
      uint32_t len = std::min<uint32_t>(zads_client::kUploadChunkData, static_cast<uint32_t>(bytes.size()) - off);
      if (!Step(slot, "upload chunk", c.UploadData(off, bytes.data() + off, len))) return;
    }
    switch (R() % 4) {
      case 0: {  // cut inside a chunk's body
        std::vector<uint8_t> packet(wire::kHeaderSize + 8 + 4000);
        wire::BuildRequest(packet.data(), wire::ZADC_UPLOAD_DATA, 8 + 4000, wire::kProtocolVersion);
        wire::PutU32(packet.data() + 32, 0);
        wire::PutU32(packet.data() + 36, 4000);
        c.Send(packet.data(), wire::kHeaderSize + R() % 3000);
        Hang(slot);
        break;
      }
      case 1: Hang(slot); break;
      case 2: Step(slot, "close resource", c.ReqCloseResource()); break;
      default: Step(slot, "finish upload", c.FinishUlAds()); break;
    }
  }

  // Opens a download and drops the connection after part of a chunk.
  void CutDataPhase(Slot* slot) {
    Client& c = *slot->client;
    std::string name = sh_->names[R() % sh_->names.size()];
    Status s = c.ReqAdDownload(name);
    if (!Step(slot, "download open", s)) return;
    if (!s.ok()) {
      Step(slot, "close resource", c.ReqCloseResource());
      return;
    }
    zads_client::FileInfo info;
    s = c.GetFileInfo(&info);
    if (!Step(slot, "file info", s) || !s.ok() || info.size < 2) return;
    uint8_t packet[wire::kHeaderSize + 8];
    wire::BuildRequest(packet, wire::ZADC_DOWNLOAD_DATA, 8, wire::kProtocolVersion);
    wire::PutU32(packet + 32, 0);
    wire::PutU32(packet + 36, std::min<uint32_t>(info.size, wire::kTransferSize));
    if (!c.Send(packet, sizeof packet).ok()) { slot->client.reset(); return; }
    uint8_t part[wire::kHeaderSize + 64];
    c.Recv(part, wire::kHeaderSize + R() % 64);
    Hang(slot);
  }

  // Several connections from the same address in a row; the engine keeps
  // the newest, which goes on serving this slot.
  void Storm(Slot* slot) {
    uint32_t n = 2 + R() % 6;
    for (uint32_t i = 0; i < n; ++i) {
      auto c = std::make_unique<Client>();
      c->set_timeout(kClientTimeoutMs);
      Status s = c->Connect("127.0.0.1", wire::kPort, slot->from, kClientTimeoutMs);
      Note("storm connect", s);
      if (!s.ok()) break;
      slot->client = std::move(c);  // the previous connection closes here
    }
    if (slot->client) Step(slot, "keep-alive", slot->client->KeepAlive());
  }

  // Requests no well-behaved client sends: a chunk with no file open, a
  // chunk longer than the buffer, bodies longer than the packet area, names
  // without their NUL, random headers. Whatever the engine answers, the
  // connection is dropped afterwards; the engine must not fault.
  void Hostile(Slot* slot) {
    Client& c = *slot->client;
    std::vector<uint8_t> packet(wire::kHeaderSize + 600, 0);
    uint32_t length = 0;
    uint16_t command = 0;
    switch (R() % 5) {
      case 0:  // upload chunk while no file is open
        Step(slot, "close resource", c.ReqCloseResource());
        if (!slot->client) return;
        command = wire::ZADC_UPLOAD_DATA;
        length = 8 + 100;
        wire::PutU32(packet.data() + 36, 100);
        break;
      case 1: {  // download chunk above the buffer size on an open file
        Status s = c.ReqClnPakDownload();
        if (!Step(slot, "download open", s)) return;
        command = wire::ZADC_DOWNLOAD_DATA;
        length = 8;
        wire::PutU32(packet.data() + 36, wire::kTransferSize + 1 + R() % 100000);
        break;
      }
      case 2:  // a name body longer than the packet area
        command = wire::ZADC_REQ_ADDOWNLOAD;
        length = wire::kBodyArea + 1 + R() % 100;
        break;
      case 3:  // a 40-character name without its NUL
        command = R() % 2 ? wire::ZADC_DEL_ADFILE : wire::ZADC_REQ_ADUPLOAD;
        length = 40;
        std::memset(packet.data() + wire::kHeaderSize, 'q', 40);
        break;
      default:  // a random header with a body that fits the packet area
        command = static_cast<uint16_t>(R() % 2 ? R() % 0x0F00 : R());
        // Not the commands that change the store or the engine: a random
        // body must not commit, truncate or delete another thread's files.
        if (wire::CommandName(command) != nullptr &&
            (command >> 8 == 0x02 || command >> 8 == 0x09 || command >> 8 == 0x0A || command >> 8 == 0x0D ||
             command == wire::ZADC_REQ_ADUPLOAD))
          command = 0x7777;
        length = R() % (wire::kBodyArea + 1);
        for (uint32_t i = wire::kHeaderSize; i < wire::kHeaderSize + length; ++i) packet[i] = static_cast<uint8_t>(R());
        break;
    }
    wire::BuildRequest(packet.data(), command, length, wire::kProtocolVersion);
    Status s = c.Send(packet.data(), wire::kHeaderSize + length);
    if (s.ok()) {
      Reply reply;
      c.set_timeout(300);  // some of these get no answer at all
      s = c.ReadReply(&reply);
      if (command == wire::ZADC_DOWNLOAD_DATA && s.ok())
        Fault("a download chunk above the buffer size was served");
    }
    Note("hostile request", s);
    Hang(slot);
  }

  // The odd requests: no file open, unknown codes, wrong versions, closes.
  void Misc(Slot* slot) {
    Client& c = *slot->client;
    Reply reply;
    switch (R() % 5) {
      case 0: {
        Step(slot, "close resource", c.ReqCloseResource());
        if (!slot->client) return;
        zads_client::FileInfo info;
        Status s = c.GetFileInfo(&info);
        Expect("file info without a file", s, PL_ERROR_INVALID_HANDLE);
        Step(slot, "file info", s);
        break;
      }
      case 1: {
        uint8_t body[12] = {1, 2, 3};
        Status s = Checked(slot, 0x7777, body, sizeof body, &reply);
        Expect("unknown command", s, 0);
        if (s.ok() && !reply.body.empty()) Fault("unknown command answered with a body");
        Step(slot, "unknown command", s);
        break;
      }
      case 2: {
        RequestFields f;
        f.version = 0x1001;
        Status s = Checked(slot, wire::ZADC_GET_ADSVERSION, nullptr, 0, &reply, f);
        Expect("version mismatch", s, PL_ZADC_ERR_PROTOCOL_VERSION);
        Step(slot, "version mismatch", s);
        break;
      }
      case 3: {
        uint8_t key[16];
        Status s = c.GetEncryptKey(R(), key);
        Expect("encrypt key", s, 0);
        Step(slot, "encrypt key", s);
        break;
      }
      default: {
        Step(slot, "close resource", c.ReqCloseResource());
        if (!slot->client) return;
        std::vector<uint8_t> out;
        Status s = c.DownloadData(0, 100, &out);
        Expect("download without a file", s, PL_ERROR_INVALID_HANDLE);
        Step(slot, "download without a file", s);
        break;
      }
    }
  }

  Shared* sh_;
  int index_;
  std::mt19937 rng_;
  std::vector<Slot> slots_;
  std::vector<std::string> own_;
  uint32_t totalWeight_ = 0;
  Stats stats_;
};

// ---------------------------------------------------------------- host and timer
// Owns the restart event as the host does and restarts the engine when it
// is signalled, at most once per kRestartSpacingMs.
void HostThread(Shared* sh) {
  PL_HANDLE event = nullptr;
  if (PL_CreateEvent(false, false, ZADS_ENGINE_EVENT_NAME, &event) != 0) {
    Fault("cannot create the restart event");
    return;
  }
  uint64_t last = NowMs();
  while (!sh->daemonsDone.load()) {
    if (PL_WaitForSingleObject(event, 100) != 0) continue;
    if (NowMs() - last < kRestartSpacingMs || sh->clientsDone.load()) {
      sh->restartRequestsIgnored.fetch_add(1);
      continue;
    }
    std::lock_guard<std::mutex> g(sh->engineLock);
    ZADS_StopTrevik();
    if (!StartEngine()) Fault("the engine did not start again after a restart request");
    sh->restarts.fetch_add(1);
    last = NowMs();
  }
  PL_CloseHandle(event);
}

uint32_t gTicks = 1000;  // the test clock; written under engineLock only
std::atomic<uint64_t> gRearms{0};

// Pool blocks handed out by the running engine; none while it is stopped.
uint32_t PoolBuffersInUse() {
  const EngineParts* parts = ENGINE_Parts();
  return parts != nullptr ? parts->buffers.InUse() : 0;
}

// One maintenance tick: the clock moves on and the timer callback runs.
void Tick(uint32_t step) {
  gTicks += step;
  PL_TestClock_SetTicks(gTicks);
  IOCM_OnTimer(0, 0, reinterpret_cast<uintptr_t>(ENG_Running()), 0, 0);
  if (ENG_Kept()->timerTicks == 0) gRearms.fetch_add(1);  // the twelfth tick re-armed the permits
}

void SweeperThread(Shared* sh) {
  while (!sh->daemonsDone.load()) {
    PL_Sleep(sh->opt.tickMs);
    std::lock_guard<std::mutex> g(sh->engineLock);
    sh->peakPoolInUse = std::max(sh->peakPoolInUse, PoolBuffersInUse());
    bool big = sh->sweeps.fetch_add(1) % kBigStepEvery == kBigStepEvery - 1;
    Tick(sh->opt.tickStep + (big ? kIdleLimitMs : 0));
  }
}

// ---------------------------------------------------------------- final checks
size_t OpenFiles() {
  std::error_code ec;
  size_t n = 0;
  for (auto it = fs::directory_iterator("/proc/self/fd", ec); !ec && it != fs::directory_iterator(); it.increment(ec)) ++n;
  return n;
}

long PeakRssKb() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

// Waits until the engine has released every client, sweeping idle ones with
// the test clock when closing alone did not do it.
bool WaitForNoClients(Shared* sh) {
  for (uint32_t waited = 0; waited < kDrainWaitMs; waited += 50) {
    if (RegisteredClients() == 0) return true;
    PL_Sleep(50);
  }
  std::lock_guard<std::mutex> g(sh->engineLock);
  Tick(2 * kIdleLimitMs);
  for (uint32_t waited = 0; waited < 2000; waited += 50) {
    if (RegisteredClients() == 0) return true;
    PL_Sleep(50);
  }
  return false;
}

void CheckAdmission(Shared* sh) {
  std::vector<std::unique_ptr<Client>> all;
  uint32_t answered = 0;
  for (uint32_t i = 0; i < kAddresses; ++i) {
    auto c = std::make_unique<Client>();
    c->set_timeout(kClientTimeoutMs);
    if (c->Connect("127.0.0.1", wire::kPort, Address(i), kClientTimeoutMs).ok() && c->KeepAlive().ok()) ++answered;
    all.push_back(std::move(c));
  }
  if (answered != kAddresses) Fault("only " + std::to_string(answered) + " of 900 addresses were admitted and answered");
  uint32_t registered = RegisteredClients();
  if (registered != kAddresses) Fault("client table holds " + std::to_string(registered) + " clients with 900 connected");
  Client extra;
  extra.set_timeout(1000);
  if (extra.Connect("127.0.0.1", wire::kPort, "127.0.5.2", 1000).ok() && extra.KeepAlive().ok())
    Fault("a 901st address was served");
  extra.Close();
  all.clear();
  if (!WaitForNoClients(sh)) Fault("clients stay registered after all closed: " + std::to_string(RegisteredClients()));
  if (PoolBuffersInUse() != 0) Fault(std::to_string(PoolBuffersInUse()) + " pool buffers still taken after all clients left");
}

// With every client gone the upload lock is free, and after the next re-arm
// one client is elected again.
void CheckElections(Shared* sh) {
  if (ENG_Kept()->election.uploadLockFlag.load() != 0) Fault("the upload lock is still held after every client left");
  {
    std::lock_guard<std::mutex> g(sh->engineLock);
    for (uint32_t i = 0; i < kRearmTicks; ++i) Tick(1);
  }
  Client a, b;
  bool grantedA = false, grantedB = true;
  a.set_timeout(kClientTimeoutMs);
  b.set_timeout(kClientTimeoutMs);
  Status s = a.Connect("127.0.0.1", wire::kPort, Address(1), kClientTimeoutMs);
  if (s.ok()) s = a.CheckDlAdFromZorm(&grantedA);
  if (!s.ok() || !grantedA) Fault("no upload election after a re-arm: " + s.Describe());
  s = b.Connect("127.0.0.1", wire::kPort, Address(2), kClientTimeoutMs);
  if (s.ok()) s = b.CheckDlAdFromZorm(&grantedB);
  if (!s.ok() || grantedB) Fault("a second client was elected within the same hour");
  if (!a.FinishUlAds().ok() || ENG_Kept()->election.uploadLockFlag.load() != 0) Fault("the elected client could not give the upload lock back");
}

struct StoreReport {
  uint32_t live = 0, absent = 0, uncertain = 0, temps = 0;
};

StoreReport CheckStore(Shared* sh, const std::string& dir) {
  StoreReport r;
  std::map<std::string, std::string> live;  // lower-case name -> bytes
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    std::string file = e.path().filename().string();
    if (file.size() > 5 && file.compare(file.size() - 5, 5, "~.dat") == 0) { r.temps++; continue; }
    if (file.size() < 5 || file.compare(file.size() - 4, 4, ".dat") != 0) { Fault("unexpected store entry " + file); continue; }
    std::ifstream f(e.path(), std::ios::binary);
    live[Lower(file.substr(0, file.size() - 4))] = std::string(std::istreambuf_iterator<char>(f), {});
  }
  for (auto& [name, allowed] : sh->model.Snapshot()) {
    if (allowed.size() > 1) r.uncertain++;
    auto it = live.find(Lower(name));
    if (it == live.end()) {
      if (!allowed.count(kAbsent))
        Fault(name + ".dat is gone, but its last commit was answered and nothing removed it since");
      r.absent++;
      continue;
    }
    const auto* b = reinterpret_cast<const uint8_t*>(it->second.data());
    uint32_t seed = IntactSeed(name, b, it->second.size());
    if (seed == 0) Fault(name + ".dat is not a whole committed file (" + std::to_string(it->second.size()) + " bytes)");
    else if (!allowed.count(seed)) Fault(name + ".dat holds commit " + std::to_string(seed) + ", not its last one");
    r.live++;
    live.erase(it);
  }
  for (auto& [name, bytes] : live) Fault("unexpected live file " + name + ".dat");
  return r;
}

// What a fresh scan must list: one row per readable ad file header (update
// packages by their file names excepted), zero versions left out.
std::multiset<std::pair<std::string, uint64_t>> HeaderRows(const std::string& dir) {
  std::multiset<std::pair<std::string, uint64_t>> rows;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    std::string file = Lower(e.path().filename().string());
    if (file == "clnupdatepak.dat" || file == "srvupdatepak.dat") continue;
    std::ifstream f(e.path(), std::ios::binary);
    char h[64];
    if (!f.read(h, sizeof h)) continue;
    const auto* b = reinterpret_cast<const uint8_t*>(h);
    uint64_t v = wire::GetU32(b + 16) | (uint64_t{wire::GetU32(b + 20)} << 32);
    if (v != 0) rows.insert({std::string(h + 32, strnlen(h + 32, 32)), v});
  }
  return rows;
}

void CheckCatalogueAfterRestart(Shared* sh, const std::string& dir) {
  {
    std::lock_guard<std::mutex> g(sh->engineLock);
    ZADS_StopTrevik();
    if (!StartEngine()) {
      Fault("the engine did not start for the catalogue check");
      return;
    }
  }
  Client c;
  c.set_timeout(kClientTimeoutMs);
  zads_client::Catalogue cat;
  Status s = c.Connect("127.0.0.1", wire::kPort, Address(0), kClientTimeoutMs);
  if (s.ok()) s = c.GetAdsVersion(&cat);
  if (!s.ok()) {
    Fault("the engine does not answer after the final restart: " + s.Describe());
    return;
  }
  std::multiset<std::pair<std::string, uint64_t>> listed;
  for (const auto& e : cat.entries) listed.insert({e.name, e.version.low | (uint64_t{e.version.high} << 32)});
  if (listed != HeaderRows(dir))
    Fault("the catalogue rebuilt at start (" + std::to_string(listed.size()) + " rows) differs from the store file headers (" +
          std::to_string(HeaderRows(dir).size()) + " rows)");
  for (const char* pak : {kClnName, kSrvName}) {
    std::ifstream f(dir + pak + ".dat", std::ios::binary);
    char h[32];
    VersionPair v, want;
    Status vs = pak == kClnName ? c.GetClnPakVersion(&v) : c.GetSrvPakVersion(&v);
    if (f.read(h, sizeof h)) {
      want = {wire::GetU32(h + 16), wire::GetU32(h + 20)};
      if (!vs.ok() || !(v == want)) Fault(std::string(pak) + " version after the scan differs from its header");
    }
  }
}

// Counts "catched" in the log without loading it whole.
uint64_t FaultLines(const std::string& path, uint64_t* bytes) {
  static const std::string needle = "catched";
  std::ifstream f(path, std::ios::binary);
  std::string carry, chunk(1 << 20, '\0');
  uint64_t count = 0;
  *bytes = 0;
  while (f.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || f.gcount() > 0) {
    std::string text = carry + chunk.substr(0, static_cast<size_t>(f.gcount()));
    *bytes += static_cast<uint64_t>(f.gcount());
    for (size_t p = text.find(needle); p != std::string::npos; p = text.find(needle, p + 1)) ++count;
    carry = text.size() >= needle.size() ? text.substr(text.size() - needle.size() + 1) : text;
  }
  return count;
}

}  // namespace

int main(int argc, char** argv) {
  Shared sh;
  sh.opt = Parse(argc, argv);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);

  rlimit lim{};
  getrlimit(RLIMIT_NOFILE, &lim);
  lim.rlim_cur = std::min<rlim_t>(std::max<rlim_t>(lim.rlim_cur, kFileLimit), lim.rlim_max);
  setrlimit(RLIMIT_NOFILE, &lim);

  // Drive C: (the log) in a fresh folder; the store beside this program.
  std::string drive = (fs::temp_directory_path() / "zads-soak-XXXXXX").string();
  if (mkdtemp(drive.data()) == nullptr) {
    std::printf("soak: cannot make a temporary folder\n");
    return 1;
  }
  setenv("ZADS_DRIVE_C", drive.c_str(), 1);
  char exeFolder[4096];
  if (!PL_ExecutableFolder(exeFolder, sizeof exeFolder)) return 1;
  std::string store = std::string(exeFolder) + "ZormADSPath/";
  fs::remove_all(store);
  std::string logPath = drive + "/zadslog.log";

  // The engine's debugger output would flood the terminal: it goes to a file.
  std::string debugPath = drive + "/debug.out";
  std::fflush(stderr);
  if (std::freopen(debugPath.c_str(), "w", stderr) == nullptr) return 1;

  std::printf("soak: %d s, %d client threads, 900 addresses, seed %u\n  log %s\n  store %s\n", sh.opt.seconds,
              sh.opt.threads, sh.opt.seed, logPath.c_str(), store.c_str());
  PL_NetStartup();
  PL_TestClock_SetTicks(gTicks);
  size_t filesBefore = OpenFiles();
  if (!StartEngine()) {
    std::printf("soak: the engine did not start (is port 9465 taken?)\n");
    fs::remove_all(drive);
    return 1;
  }

  std::vector<std::unique_ptr<ClientThread>> clients;
  for (int t = 0; t < sh.opt.threads; ++t) clients.push_back(std::make_unique<ClientThread>(&sh, t));
  for (auto& c : clients)
    for (const auto& n : c->own()) {
      sh.names.push_back(n);
      sh.model.Set(n, {kAbsent});
    }
  sh.model.Set(kClnName, {kAbsent});
  sh.model.Set(kSrvName, {kAbsent});

  uint64_t started = NowMs();
  sh.deadlineMs = started + static_cast<uint64_t>(sh.opt.seconds) * 1000;
  std::thread host(HostThread, &sh), sweeper(SweeperThread, &sh);
  std::vector<std::thread> threads;
  for (auto& c : clients) threads.emplace_back([&c] { c->Run(); });
  for (auto& t : threads) t.join();
  sh.clientsDone.store(true);
  sh.daemonsDone.store(true);
  host.join();
  sweeper.join();
  uint64_t ranMs = NowMs() - started;

  // ---- the checks
  if (!WaitForNoClients(&sh)) Fault("clients stay registered after the load ended: " + std::to_string(RegisteredClients()));
  if (PoolBuffersInUse() != 0) Fault(std::to_string(PoolBuffersInUse()) + " pool buffers still taken after the load");
  CheckAdmission(&sh);
  CheckElections(&sh);
  StoreReport sr = CheckStore(&sh, store);
  CheckCatalogueAfterRestart(&sh, store);
  {
    std::lock_guard<std::mutex> g(sh.engineLock);
    ZADS_StopTrevik();
  }
  // Connections closed by the stop linger for at most 2 s (their input is
  // read and discarded until the peer closes).
  size_t filesAfter = OpenFiles();
  for (int waited = 0; filesAfter != filesBefore && waited < 3000; waited += 50) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    filesAfter = OpenFiles();
  }
  if (filesAfter != filesBefore)
    Fault(std::to_string(filesAfter) + " open file descriptors after the final stop, " + std::to_string(filesBefore) +
          " before the first start");
  long rssKb = PeakRssKb();
  if (rssKb < 0 || rssKb > sh.opt.rssMb * 1024) Fault("peak RSS " + std::to_string(rssKb / 1024) + " MB is above the bound");
  uint64_t logBytes = 0;
  uint64_t faultLines = FaultLines(logPath, &logBytes);
  if (faultLines != 0) Fault(std::to_string(faultLines) + " fault (\"catched\") lines in the log");
  if (logBytes == 0) Fault("the log is empty");

  // ---- the summary
  Stats total;
  for (auto& c : clients) total.Merge(c->stats());
  uint64_t ops = 0;
  for (auto& [k, v] : total.ops) ops += v;
  // Each re-arm gives one grant of each permit at most; the download permit
  // also starts armed when the library is loaded.
  uint64_t clickGrants = total.outcomes["click permit: result 0"], uploadGrants = total.outcomes["election: granted"];
  uint64_t rearms = gRearms.load();
  if (clickGrants > rearms) Fault(std::to_string(clickGrants) + " click permits granted for " + std::to_string(rearms) + " re-arms");
  if (uploadGrants > rearms + 1) Fault(std::to_string(uploadGrants) + " upload elections won for " + std::to_string(rearms) + " re-arms");
  std::printf("soak: ran %.1f s, %llu operations (%.0f/s), %.1f MB up, %.1f MB down, %llu downloads checked\n",
              static_cast<double>(ranMs) / 1000, static_cast<unsigned long long>(ops),
              static_cast<double>(ops) * 1000 / static_cast<double>(std::max<uint64_t>(ranMs, 1)),
              static_cast<double>(total.bytesUp) / 1e6, static_cast<double>(total.bytesDown) / 1e6,
              static_cast<unsigned long long>(total.downloadsChecked));
  std::printf("operations:\n");
  for (auto& [k, v] : total.ops) std::printf("  %-20s %llu\n", k.c_str(), static_cast<unsigned long long>(v));
  std::printf("outcomes:\n");
  for (auto& [k, v] : total.outcomes) std::printf("  %-40s %llu\n", k.c_str(), static_cast<unsigned long long>(v));
  std::printf("engine: %llu restarts (%llu requests inside the spacing ignored), %llu timer ticks, %llu re-arms, "
              "%llu click permits and %llu upload elections granted\n",
              static_cast<unsigned long long>(sh.restarts.load()),
              static_cast<unsigned long long>(sh.restartRequestsIgnored.load()),
              static_cast<unsigned long long>(sh.sweeps.load()), static_cast<unsigned long long>(rearms),
              static_cast<unsigned long long>(clickGrants), static_cast<unsigned long long>(uploadGrants));
  std::printf("pool: at most %u of 300 buffers in use at a tick%s; open files %zu before the first start, %zu after the last stop\n",
              sh.peakPoolInUse, sh.peakPoolInUse >= 300 ? " (the heap fallback served the rest)" : "", filesBefore, filesAfter);
  std::printf("store: %u live files checked, %u absent, %u names with more than one possible state, %u upload leftovers\n",
              sr.live, sr.absent, sr.uncertain, sr.temps);
  std::printf("peak RSS %ld MB (bound %ld MB), log %.1f MB, %llu fault lines\n", rssKb / 1024, sh.opt.rssMb,
              static_cast<double>(logBytes) / 1e6, static_cast<unsigned long long>(faultLines));

  uint64_t failures = gFaultCount.load();
  for (const auto& f : gFaults) std::printf("FAIL: %s\n", f.c_str());
  if (!sh.opt.keep) {
    fs::remove_all(store);
    fs::remove_all(drive);
  }
  PL_NetCleanup();
  std::printf("soak: %s (%llu failed checks)\n", failures == 0 ? "passed" : "FAILED",
              static_cast<unsigned long long>(failures));
  return failures == 0 ? 0 : 1;
}
