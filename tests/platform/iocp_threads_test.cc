// The completion port driven the way the engine drives it: four workers on
// one port, echo connections with one operation outstanding each, then the
// sockets closed from another thread while operations are outstanding.
#include <atomic>
#include <cstring>

#include "net_fixture.h"

namespace {

constexpr int kConnections = 8;
constexpr int kWorkers = 4;
constexpr int kRoundTrips = 50;
constexpr uint32_t kMessage = 8;
constexpr uint32_t kThreadsWaitMs = 10000;

struct Conn {
  PL_OVERLAPPED overlapped;  // first: a packet's overlapped is its Conn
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

void PostNext(Conn* c) {
  uint32_t r;
  if (c->sending) {
    r = PL_WSASend(c->server, &c->window, &c->overlapped);
  } else {
    c->window = PL_WSABUF{sizeof(c->data), c->data};
    r = PL_WSARecv(c->server, &c->window, &c->overlapped);
  }
  if (r != 0 && r != PL_ERROR_IO_PENDING) c->ended.fetch_add(1);
}

uint32_t PL_CALLBACK Worker(void*) {
  for (;;) {
    uint32_t bytes = 0;
    uintptr_t key = 0;
    PL_OVERLAPPED* ovl = nullptr;
    uint32_t error = PL_GetQueuedCompletionStatus(gShared->port, &bytes, &key, &ovl, PL_INFINITE);
    if (error == 0 && key == 0) return 0;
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

uint32_t PL_CALLBACK Client(void* param) {
  Conn* c = static_cast<Conn*>(param);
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
  PL_HANDLE workers[kWorkers];
  for (PL_HANDLE& w : workers) ASSERT_EQ(0u, PL_CreateThread(Worker, nullptr, &w));
  for (Conn& c : conns) PostNext(&c);

  PL_HANDLE clients[kConnections];
  for (int i = 0; i < kConnections; ++i)
    ASSERT_EQ(0u, PL_CreateThread(Client, &conns[i], &clients[i]));
  ASSERT_EQ(0u, PL_WaitForAll(clients, kConnections, kThreadsWaitMs));
  for (PL_HANDLE h : clients) PL_CloseHandle(h);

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
    ASSERT_EQ(0u, PL_PostQueuedCompletionStatus(port_, 0, 0, nullptr));
  ASSERT_EQ(0u, PL_WaitForAll(workers, kWorkers, kThreadsWaitMs));
  for (PL_HANDLE h : workers) PL_CloseHandle(h);

  for (Conn& c : conns) {
    EXPECT_EQ(1, c.ended.load()) << "each connection ends exactly once";
    EXPECT_LE(c.closedPackets.load(), 1);
  }
  EXPECT_EQ(0, shared.stray.load());
  ExpectQuiet();
  gShared = nullptr;
}

}  // namespace
