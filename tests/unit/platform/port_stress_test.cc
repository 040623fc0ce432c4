// The completion port under load: several threads posting and several
// dequeuing at once, with and without echo traffic on sockets of the same
// port, and with every dequeuer stepping out now and then so that the port's
// idle helper polls. Each post waits for its packet before the next one, so
// the dequeuers sleep between packets: a packet queued while they sleep that
// wakes none of them shows as a post that is never taken, and a socket
// completion left in the queue as an echo that never comes back.
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "net_fixture.h"

namespace {

constexpr int kPosters = 4;
constexpr int kTakers = 4;
constexpr int kRounds = 20000;       // posts of each poster, one at a time
constexpr int kConnections = 8;
constexpr uint32_t kMessage = 16;
constexpr uintptr_t kPostKey = 0x9057;
constexpr uintptr_t kEchoKey = 0x5eed;  // the key NetFixture associates its sockets with
constexpr auto kPacketBound = std::chrono::seconds(5);  // far beyond any wake

using Clock = std::chrono::steady_clock;

struct Echo {
  PL_OVERLAPPED overlapped;  // first: a socket packet's overlapped is its Echo
  PL_SOCKET server = PL_INVALID_SOCKET;
  PL_SOCKET client = PL_INVALID_SOCKET;
  PL_WSABUF window{};
  char data[64] = {};
  bool sending = false;  // touched only by the thread holding its packet
  bool sink = false;     // only receives: every receive is followed by another
};

struct StressRun {
  PL_HANDLE port = nullptr;
  bool pauses = false;                   // dequeuers step out together now and then
  PL_OVERLAPPED tokens[kPosters] = {};   // a post's overlapped names its poster
  std::atomic<uint32_t> taken[kPosters] = {};
  std::atomic<int> stray{0};             // packets nothing explains
  std::atomic<int> failedIo{0};          // echo operations that failed
  std::atomic<int64_t> pauseUntil{0};    // steady-clock ticks; dequeuers wait out
};

void Issue(StressRun* run, Echo* e) {
  uint32_t r;
  if (e->sending) {
    r = PL_WSASend(e->server, &e->window, &e->overlapped);
  } else {
    e->window = PL_WSABUF{sizeof(e->data), e->data};
    r = PL_WSARecv(e->server, &e->window, &e->overlapped);
  }
  if (r != 0 && r != PL_ERROR_IO_PENDING) run->failedIo.fetch_add(1);
}

// Takes packets until a stop packet, or, like the engine's workers, until
// *stopping is set after the packet it just handled.
void Taker(StressRun* run, const std::atomic<bool>* stopping) {
  while (stopping == nullptr || !stopping->load()) {
    uint32_t bytes = 0;
    uintptr_t key = 0;
    PL_OVERLAPPED* ovl = nullptr;
    uint32_t error = PL_GetQueuedCompletionStatus(run->port, &bytes, &key, &ovl, PL_INFINITE);
    if (error == 0 && key == 0 && ovl == nullptr) return;  // told to stop
    if (key == kPostKey) {
      const auto index = ovl - run->tokens;
      if (error != 0 || index < 0 || index >= kPosters || bytes != run->taken[index].load()) {
        run->stray.fetch_add(1);
      } else {
        run->taken[index].fetch_add(1);
      }
    } else if (key == kEchoKey && ovl != nullptr) {
      auto* e = reinterpret_cast<Echo*>(ovl);
      if (error != 0 || bytes == 0) {
        run->failedIo.fetch_add(1);  // the echo's client then times out
      } else {
        if (!e->sink) {
          if (!e->sending) e->window = PL_WSABUF{bytes, e->data};
          e->sending = !e->sending;
        }
        Issue(run, e);
      }
    } else {
      run->stray.fetch_add(1);
    }
    // Every dequeuer out of the port at once: the helper polls meanwhile.
    const int64_t until = run->pauseUntil.load(std::memory_order_relaxed);
    while (Clock::now().time_since_epoch().count() < until) std::this_thread::yield();
  }
}

// Posts kRounds packets, each after the last was taken; false when one was
// not taken within the bound.
bool Poster(StressRun* run, int index) {
  for (uint32_t seq = 0; seq < static_cast<uint32_t>(kRounds); ++seq) {
    if (PL_PostQueuedCompletionStatus(run->port, seq, kPostKey, &run->tokens[index]) != 0)
      return false;
    const Clock::time_point deadline = Clock::now() + kPacketBound;
    while (run->taken[index].load() <= seq) {
      if (Clock::now() > deadline) return false;
      std::this_thread::yield();
    }
  }
  return true;
}

// Round trips of fixed messages until told to stop, `pause` apart; false on
// a lost echo.
bool EchoClient(Echo* e, const std::atomic<bool>* stop, int* trips,
                std::chrono::microseconds pause = std::chrono::microseconds(0)) {
  char out[kMessage], in[kMessage];
  for (int i = 0; !stop->load(); ++i) {
    if (pause.count() > 0) std::this_thread::sleep_for(pause);
    std::memset(out, 'a' + i % 26, sizeof(out));
    if (PL_ClientSend(e->client, out, sizeof(out)) != 0) return false;
    size_t got = 0;
    while (got < kMessage) {
      size_t n = 0;
      const uint32_t wait = static_cast<uint32_t>(
          std::chrono::duration_cast<std::chrono::milliseconds>(kPacketBound).count());
      if (PL_ClientRecv(e->client, in + got, kMessage - got, &n, wait) != 0 || n == 0) return false;
      got += n;
    }
    if (std::memcmp(in, out, kMessage) != 0) return false;
    ++*trips;
  }
  return true;
}

class PortStressTest : public NetFixture {
 protected:
  // Closes both ends of each echo before its record goes: a close completes
  // the outstanding operation into its overlapped record.
  void CloseEchoes(std::vector<Echo>& echoes) {
    for (Echo& e : echoes) {
      PL_ClientClose(e.client);
      Forget(clients_, e.client);
      PL_CloseSocket(e.server);
      Forget(servers_, e.server);
    }
  }

  void StopRounds(bool echoes);

  // Ends the dequeuers of `threads`, of which *ended have ended by
  // themselves (each counts itself as it ends): one stop packet for each that
  // still runs, then the joins, within the bound. False (a failure, the
  // threads left behind) when one does not end.
  bool StopAll(std::vector<std::thread>& threads, std::atomic<int>* ended, int started) {
    for (int i = ended->load(); i < started; ++i) {
      EXPECT_EQ(0u, PL_PostQueuedCompletionStatus(port_, 0, 0, nullptr));
    }
    const Clock::time_point deadline = Clock::now() + kPacketBound;
    while (ended->load() < started && Clock::now() < deadline) std::this_thread::yield();
    if (ended->load() < started) {
      ADD_FAILURE() << started - ended->load() << " dequeuers never took their stop packet";
      for (std::thread& t : threads) t.detach();  // the program ends with the failure
      threads.clear();
      return false;
    }
    for (std::thread& t : threads) t.join();
    threads.clear();
    return true;
  }

  void RunCase(bool sockets, bool pauses) {
    StressRun run;
    run.port = port_;
    run.pauses = pauses;
    std::vector<Echo> echoes(sockets ? kConnections : 0);
    for (Echo& e : echoes) Connect(&e.server, &e.client);

    std::vector<std::thread> takers;
    for (int i = 0; i < kTakers; ++i) takers.emplace_back(Taker, &run, nullptr);
    for (Echo& e : echoes) Issue(&run, &e);

    std::atomic<bool> stopEchoes{false};
    std::vector<int> trips(echoes.size(), 0);
    std::vector<char> echoOk(echoes.size(), 0);
    std::vector<std::thread> clients;
    for (size_t i = 0; i < echoes.size(); ++i) {
      clients.emplace_back([&, i] { echoOk[i] = EchoClient(&echoes[i], &stopEchoes, &trips[i]); });
    }
    std::atomic<bool> postersDone{false};
    std::thread pacer;
    if (pauses) {
      // Every 10 ms the dequeuers leave the port for 4 ms, longer than the
      // helper's idle poll interval.
      pacer = std::thread([&] {
        while (!postersDone.load()) {
          run.pauseUntil.store((Clock::now() + std::chrono::milliseconds(4)).time_since_epoch().count());
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
      });
    }
    std::vector<char> posted(kPosters, 0);
    std::vector<std::thread> posters;
    for (int i = 0; i < kPosters; ++i) posters.emplace_back([&, i] { posted[i] = Poster(&run, i); });
    for (std::thread& t : posters) t.join();
    postersDone.store(true);
    if (pacer.joinable()) pacer.join();
    stopEchoes.store(true);
    for (std::thread& t : clients) t.join();  // each receive is bounded

    for (int i = 0; i < kPosters; ++i) {
      EXPECT_TRUE(posted[i]) << "poster " << i << ": a packet was not taken";
      EXPECT_EQ(static_cast<uint32_t>(kRounds), run.taken[i].load()) << "poster " << i;
    }
    for (size_t i = 0; i < echoes.size(); ++i) {
      EXPECT_TRUE(echoOk[i]) << "connection " << i << ": an echo did not come back";
      EXPECT_GT(trips[i], 0) << "connection " << i;
    }
    EXPECT_EQ(0, run.stray.load());
    EXPECT_EQ(0, run.failedIo.load());

    // The stop packets are posts like the others: a lost one leaves a
    // dequeuer asleep, and the joins below would not end. Give them a
    // bound, and leave any thread still waiting behind rather than hang.
    CloseEchoes(echoes);
    for (int i = 0; i < kTakers; ++i) EXPECT_EQ(0u, PL_PostQueuedCompletionStatus(port_, 0, 0, nullptr));
    const Clock::time_point deadline = Clock::now() + kPacketBound;
    std::atomic<int> joined{0};
    std::thread joiner([&] {
      for (std::thread& t : takers) {
        t.join();
        joined.fetch_add(1);
      }
    });
    while (joined.load() < kTakers && Clock::now() < deadline) std::this_thread::yield();
    if (joined.load() < kTakers) {
      ADD_FAILURE() << "a stop packet woke no dequeuer";
      joiner.detach();  // the test program ends with the failure anyway
      return;
    }
    joiner.join();
  }
};

// The engine's stop, many times over: the dequeuers are told to stop (a
// flag, then one stop packet each) and must all end within the bound; then
// the next set of dequeuers takes over, with the helper polling between.
// With echoes (sparse round trips throughout), a dequeuer that ends after
// its last packet must leave nothing behind for the echoes; with sinks (one
// byte sent as the stop is posted, so a stop's wake and a socket's input
// often reach the same dequeuer in one poll), a dequeuer that takes the
// input and ends must leave the stops to the others.
void PortStressTest::StopRounds(bool echoes) {
#ifdef _WIN32
  // Each round ends its dequeuers with the operations they issued still
  // pending, which Wine cancels with the thread (seen: every echo failed);
  // the engine ends its workers only at a stop, when it closes every socket
  // anyway. These rounds test the POSIX port's own wake-ups.
  GTEST_SKIP() << "Wine cancels a thread's pending socket operations when it ends";
#endif
  constexpr int kStops = 300;
  StressRun run;
  run.port = port_;
  std::vector<Echo> conns(kConnections);
  for (Echo& e : conns) {
    Connect(&e.server, &e.client);
    e.sink = !echoes;
    Issue(&run, &e);
  }
  std::atomic<bool> stopEchoes{false};
  std::vector<int> trips(conns.size(), 0);
  std::vector<char> echoOk(conns.size(), 1);
  std::vector<std::thread> clients;
  for (size_t i = 0; echoes && i < conns.size(); ++i) {
    clients.emplace_back([&, i] {
      echoOk[i] = EchoClient(&conns[i], &stopEchoes, &trips[i], std::chrono::microseconds(300));
    });
  }
  int stopped = 0;
  for (; stopped < kStops; ++stopped) {
    std::atomic<bool> stopping{false};
    std::atomic<int> ended{0};
    std::vector<std::thread> takers;
    for (int i = 0; i < kTakers; ++i) {
      takers.emplace_back([&] {
        Taker(&run, &stopping);
        ended.fetch_add(1);
      });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));  // asleep in the port
    stopping.store(true);
    if (!echoes) {
      EXPECT_EQ(0u, PL_ClientSend(conns[stopped % kConnections].client, "x", 1));
    }
    for (int i = 0; i < kTakers; ++i) EXPECT_EQ(0u, PL_PostQueuedCompletionStatus(port_, 0, 0, nullptr));
    const Clock::time_point deadline = Clock::now() + kPacketBound;
    while (ended.load() < kTakers && Clock::now() < deadline) std::this_thread::yield();
    if (ended.load() < kTakers) {
      ADD_FAILURE() << "stop " << stopped << ": " << kTakers - ended.load() << " dequeuers never woke";
      for (std::thread& t : takers) t.detach();  // asleep for good: the program ends with the failure
      break;
    }
    for (std::thread& t : takers) t.join();
    // Stop packets nobody needed (a dequeuer that saw the flag first) go;
    // the connections' packets among them are queued again.
    std::vector<Packet> kept;
    for (Packet left = Get(0); left.error != PL_WAIT_TIMEOUT; left = Get(0)) {
      EXPECT_EQ(0u, left.error);
      if (left.key != 0 || left.overlapped != nullptr) kept.push_back(left);
    }
    for (const Packet& p : kept) {
      EXPECT_EQ(0u, PL_PostQueuedCompletionStatus(port_, p.bytes, p.key, p.overlapped));
    }
  }
  // The echoes went on across every stop: serve them until their clients end.
  std::atomic<bool> done{false};
  std::thread last([&] { Taker(&run, &done); });
  stopEchoes.store(true);
  for (std::thread& t : clients) t.join();
  done.store(true);
  EXPECT_EQ(0u, PL_PostQueuedCompletionStatus(port_, 0, 0, nullptr));
  last.join();
  CloseEchoes(conns);
  EXPECT_EQ(kStops, stopped);
  for (size_t i = 0; i < conns.size(); ++i) {
    EXPECT_TRUE(echoOk[i]) << "connection " << i << ": an echo did not come back";
  }
  EXPECT_EQ(0, run.stray.load());
  EXPECT_EQ(0, run.failedIo.load());
}

// Any dequeuer finishes any socket's operation: with all dequeuers but one
// busy (each holding a packet, as a worker does during a long step), or
// gone, every receive that its input makes ready completes through the one
// that still dequeues, whichever socket it is and whichever thread polled
// that socket before. A port that leaves a socket to one thread would hold
// the receives of the busy or ended threads' sockets here.
TEST_F(PortStressTest, EveryReceiveCompletesWhileOtherDequeuersAreBusyOrGone) {
#ifdef _WIN32
  // Its dequeuers end with the receives they issued still pending, which
  // Wine cancels with the thread. This tests how the POSIX port spreads
  // sockets over its dequeuers.
  GTEST_SKIP() << "Wine cancels a thread's pending socket operations when it ends";
#endif
  constexpr int kSockets = 16;
  constexpr int kInputs = 40;  // bytes sent to each socket, one at a time
  constexpr uintptr_t kHoldKey = 0x401d;
  struct Case {
    const char* what;
    bool holdersEnd;  // the busy ones end instead, and a new thread dequeues
  };
  static constexpr Case kCases[] = {{"the others busy", false}, {"the others gone", true}};
  // What the dequeuers use. Left allocated when the test gives threads up
  // on a failure, so that they never touch freed memory.
  struct Shared {
    PL_HANDLE port = nullptr;
    StressRun run;
    std::vector<Echo> conns = std::vector<Echo>(kSockets);
    std::atomic<int> received[kSockets] = {};
    const Case* c = nullptr;
    std::atomic<int> held{0};
    std::atomic<bool> release{false};
    std::atomic<bool> stray{false};
    std::atomic<int> ended{0};
  };
  auto* sh = new Shared;
  sh->port = port_;
  sh->run.port = port_;
  for (Echo& e : sh->conns) {
    Connect(&e.server, &e.client);
    e.sink = true;
    Issue(&sh->run, &e);
  }
  // Takes packets until a stop packet; a hold packet keeps it busy (or, with
  // holdersEnd, ends it) until released.
  auto dequeuer = [sh] {
    struct Count {
      std::atomic<int>* n;
      ~Count() { n->fetch_add(1); }
    } count{&sh->ended};
    for (;;) {
      uint32_t bytes = 0;
      uintptr_t key = 0;
      PL_OVERLAPPED* ovl = nullptr;
      uint32_t error = PL_GetQueuedCompletionStatus(sh->port, &bytes, &key, &ovl, PL_INFINITE);
      if (error == 0 && key == 0 && ovl == nullptr) return;
      if (key == kHoldKey) {
        sh->held.fetch_add(1);
        if (sh->c->holdersEnd) return;
        const Clock::time_point until = Clock::now() + 4 * kPacketBound;
        while (!sh->release.load() && Clock::now() < until) std::this_thread::yield();
        continue;
      }
      auto* e = reinterpret_cast<Echo*>(ovl);
      if (key != kEchoKey || ovl == nullptr || error != 0 || bytes != 1) {
        sh->stray.store(true);
        continue;
      }
      sh->received[e - sh->conns.data()].fetch_add(1);
      Issue(&sh->run, e);
    }
  };
  auto total = [sh] {
    int sum = 0;
    for (const auto& r : sh->received) sum += r.load();
    return sum;
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    sh->c = &c;
    sh->held.store(0);
    sh->release.store(false);
    sh->ended.store(0);
    // Every thread polls for a while first, so that each has met sockets.
    std::vector<std::thread> threads;
    for (int i = 0; i < kTakers; ++i) threads.emplace_back(dequeuer);
    const int base = total();
    for (Echo& e : sh->conns) EXPECT_EQ(0u, PL_ClientSend(e.client, "x", 1));
    Clock::time_point deadline = Clock::now() + kPacketBound;
    while (total() < base + kSockets && Clock::now() < deadline) std::this_thread::yield();
    for (int i = 0; i < kTakers - 1; ++i) {
      EXPECT_EQ(0u, PL_PostQueuedCompletionStatus(port_, 0, kHoldKey, nullptr));
    }
    deadline = Clock::now() + kPacketBound;
    while (sh->held.load() < kTakers - 1 && Clock::now() < deadline) std::this_thread::yield();
    EXPECT_EQ(kTakers - 1, sh->held.load());
    if (c.holdersEnd) {
      // The free one ends too, once the holders have (a stop packet each for
      // threads still ending would be left to the newcomer), and a thread
      // that never dequeued takes over.
      deadline = Clock::now() + kPacketBound;
      while (sh->ended.load() < kTakers - 1 && Clock::now() < deadline) std::this_thread::yield();
      EXPECT_EQ(kTakers - 1, sh->ended.load());
      if (!StopAll(threads, &sh->ended, kTakers)) return;
      threads.emplace_back(dequeuer);
    }
    int late = 0;
    for (int round = 0; round < kInputs && late == 0; ++round) {
      int before[kSockets];
      for (int i = 0; i < kSockets; ++i) {
        before[i] = sh->received[i].load();
        EXPECT_EQ(0u, PL_ClientSend(sh->conns[i].client, "x", 1));
      }
      deadline = Clock::now() + kPacketBound;
      for (int i = 0; i < kSockets; ++i) {
        while (sh->received[i].load() == before[i] && Clock::now() < deadline) {
          std::this_thread::yield();
        }
        if (sh->received[i].load() == before[i]) ++late;
      }
      EXPECT_EQ(0, late) << "round " << round << ": " << late
                         << " receives waited for a busy or ended dequeuer";
    }
    sh->release.store(true);
    if (!StopAll(threads, &sh->ended, c.holdersEnd ? kTakers + 1 : kTakers)) return;
    EXPECT_FALSE(sh->stray.load());
    // Stop packets that found a thread already gone stay in the port.
    for (Packet left = Get(0); left.error != PL_WAIT_TIMEOUT; left = Get(0)) {
      EXPECT_EQ(0u, left.key) << "a socket packet left over";
    }
  }
  CloseEchoes(sh->conns);
  delete sh;
}

TEST_F(PortStressTest, DequeuersToldToStopAllEndAmongEchoes) { StopRounds(true); }

TEST_F(PortStressTest, DequeuersToldToStopAllEndAsInputArrives) { StopRounds(false); }

TEST_F(PortStressTest, EveryPostIsTakenWhileDequeuersSleep) { RunCase(false, false); }

TEST_F(PortStressTest, EveryPostAndEchoCompletesAmongSocketTraffic) { RunCase(true, false); }

TEST_F(PortStressTest, EveryPostAndEchoCompletesWhileTheHelperPolls) { RunCase(true, true); }

}  // namespace
