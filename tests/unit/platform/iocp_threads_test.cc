// The completion port driven the way the engine drives it: four workers on
// one port, echo connections with one operation outstanding each, then the
// sockets closed from another thread while operations are outstanding.
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "net_fixture.h"

namespace {

constexpr int kConnections = 8;
constexpr int kWorkers = 4;
constexpr int kRoundTrips = 50;
constexpr uint32_t kMessage = 8;

struct Conn {
  PL_OVERLAPPED overlapped{};  // first: a packet's overlapped is its Conn
  PL_SOCKET server = PL_INVALID_SOCKET;
  PL_SOCKET client = PL_INVALID_SOCKET;
  PL_WSABUF window{};
  char data[64] = {};
  bool sending = false;           // only touched by the worker of its packet
  std::atomic<int> ended{0};      // failed packets or failed posts
  std::atomic<int> closedPackets{0};
};

struct Shared {
  PL_HANDLE port;
  std::atomic<int> stray{0};  // packets that no operation can explain
};
Shared* gShared = nullptr;

// Each operation starts on a zeroed record, as the engine's do: on Windows
// an event handle in it whose low bit is set keeps the completion off the
// port, so stale bytes there lose packets at random.
void PostNext(Conn* c) {
  std::memset(&c->overlapped, 0, sizeof(c->overlapped));
  uint32_t r;
  if (c->sending) {
    r = PL_WSASend(c->server, &c->window, &c->overlapped);
  } else {
    c->window = PL_WSABUF{sizeof(c->data), c->data};
    r = PL_WSARecv(c->server, &c->window, &c->overlapped);
  }
  if (r != 0 && r != PL_ERROR_IO_PENDING) c->ended.fetch_add(1);
}

void Worker() {
  for (;;) {
    uint32_t bytes = 0;
    uintptr_t key = 0;
    PL_OVERLAPPED* ovl = nullptr;
    uint32_t error = PL_GetQueuedCompletionStatus(gShared->port, &bytes, &key, &ovl, PL_INFINITE);
    if (error == 0 && key == 0) return;
    if (ovl == nullptr) {
      gShared->stray.fetch_add(1);
      continue;
    }
    Conn* c = reinterpret_cast<Conn*>(ovl);
    if (error != 0 || bytes == 0) {
      if (error == PL_ERROR_HANDLES_CLOSED) c->closedPackets.fetch_add(1);
      c->ended.fetch_add(1);
      continue;
    }
    if (!c->sending) {
      c->window = PL_WSABUF{bytes, c->data};  // echo what came
      c->sending = true;
    } else {
      c->sending = false;
    }
    PostNext(c);
  }
}

// 0 when every round trip echoed its message.
int Client(Conn* c) {
  char out[kMessage], in[kMessage];
  for (int i = 0; i < kRoundTrips; ++i) {
    std::memset(out, 'a' + i % 26, sizeof(out));
    if (PL_ClientSend(c->client, out, sizeof(out)) != 0) return 1;
    size_t got = 0;
    while (got < kMessage) {
      size_t n = 0;
      if (PL_ClientRecv(c->client, in + got, kMessage - got, &n, kPacketWaitMs) != 0 || n == 0)
        return 2;
      got += n;
    }
    if (std::memcmp(in, out, kMessage) != 0) return 3;
  }
  return 0;
}

class IocpThreadsTest : public NetFixture {};

TEST_F(IocpThreadsTest, FourWorkersEchoThenCloseUnderThem) {
  Shared shared{port_};
  gShared = &shared;
  Conn conns[kConnections];
  for (Conn& c : conns) Connect(&c.server, &c.client);
  std::vector<std::thread> workers;
  for (int i = 0; i < kWorkers; ++i) workers.emplace_back(Worker);
  for (Conn& c : conns) PostNext(&c);

  // Each client's receives are bounded by kPacketWaitMs, so the joins end.
  int results[kConnections];
  std::vector<std::thread> clients;
  for (int i = 0; i < kConnections; ++i)
    clients.emplace_back([&results, &conns, i] { results[i] = Client(&conns[i]); });
  for (std::thread& t : clients) t.join();
  for (int r : results) EXPECT_EQ(0, r);

  // Close every server socket while its workers may be dequeuing or
  // re-posting, and post on it once more from here.
  for (Conn& c : conns) {
    ASSERT_EQ(0u, PL_CloseSocket(c.server));
    Forget(servers_, c.server);
  }
  // The failed packets of the closes may come after the close returned (a
  // cancelled operation's completion is queued when the cancel is done):
  // the workers take them before they are told to stop.
  for (int waited = 0; waited < 2000; waited += 5) {
    bool all = true;
    for (Conn& c : conns) all = all && c.ended.load() >= 1;
    if (all) break;
    PL_Sleep(5);
  }
  for (int i = 0; i < kWorkers; ++i)
    EXPECT_EQ(0u, PL_PostQueuedCompletionStatus(port_, 0, 0, nullptr));
  for (std::thread& t : workers) t.join();

  for (Conn& c : conns) {
    EXPECT_EQ(1, c.ended.load()) << "each connection ends exactly once";
    EXPECT_LE(c.closedPackets.load(), 1);
  }
  EXPECT_EQ(0, shared.stray.load());
  ExpectQuiet();
  gShared = nullptr;
}

}  // namespace
