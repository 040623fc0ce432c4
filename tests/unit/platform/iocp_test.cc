// Completion port and overlapped socket I/O, against what Winsock does.
#include <cstring>
#include <string>
#include <vector>

#include "net_fixture.h"

namespace {

class IocpTest : public NetFixture {};

TEST_F(IocpTest, TimeoutLeavesBytesAndKeyUntouched) {
  uint32_t bytes = 0xAAAA;
  uintptr_t key = 0xBBBB;
  PL_OVERLAPPED dummy{};
  PL_OVERLAPPED* ovl = &dummy;
  EXPECT_EQ(PL_WAIT_TIMEOUT, PL_GetQueuedCompletionStatus(port_, &bytes, &key, &ovl, 20));
  EXPECT_EQ(0xAAAAu, bytes);
  EXPECT_EQ(0xBBBBu, key);
  EXPECT_EQ(nullptr, ovl);
}

TEST_F(IocpTest, PostedPacketsComeBackUnchangedInOrder) {
  PL_OVERLAPPED o{};
  ASSERT_EQ(0u, PL_PostQueuedCompletionStatus(port_, 0, 0, nullptr));
  ASSERT_EQ(0u, PL_PostQueuedCompletionStatus(port_, 42, 99, &o));
  Packet a = Get();
  EXPECT_EQ(0u, a.error);
  EXPECT_EQ(0u, a.bytes);
  EXPECT_EQ(0u, a.key);
  EXPECT_EQ(nullptr, a.overlapped);
  Packet b = Get();
  EXPECT_EQ(0u, b.error);
  EXPECT_EQ(42u, b.bytes);
  EXPECT_EQ(99u, b.key);
  EXPECT_EQ(&o, b.overlapped);
}

TEST_F(IocpTest, NullOrClosedPortIsRefused) {
  uint32_t bytes;
  uintptr_t key;
  PL_OVERLAPPED* ovl;
  EXPECT_EQ(PL_ERROR_INVALID_HANDLE, PL_GetQueuedCompletionStatus(nullptr, &bytes, &key, &ovl, 0));
  EXPECT_EQ(PL_ERROR_INVALID_HANDLE, PL_PostQueuedCompletionStatus(nullptr, 0, 0, nullptr));
  PL_HANDLE other;
  ASSERT_EQ(0u, PL_CreateIoCompletionPort(&other));
  ASSERT_EQ(0u, PL_CloseHandle(other));
  EXPECT_EQ(PL_ERROR_INVALID_HANDLE, PL_GetQueuedCompletionStatus(other, &bytes, &key, &ovl, 0));
  EXPECT_EQ(PL_ERROR_INVALID_HANDLE, PL_PostQueuedCompletionStatus(other, 0, 0, nullptr));
}

// A zero-length receive waits for data without consuming it; the receive
// that follows then completes at once and still queues exactly one packet.
TEST_F(IocpTest, ZeroLengthReceiveThenImmediateReceive) {
  PL_SOCKET server, client;
  Connect(&server, &client);
  PL_OVERLAPPED o{};
  PL_WSABUF none{0, nullptr};
  ASSERT_EQ(PL_ERROR_IO_PENDING, PL_WSARecv(server, &none, &o));
  ExpectQuiet();
  ASSERT_EQ(0u, PL_ClientSend(client, "0123456789", 10));
  Packet p = Get();
  EXPECT_EQ(0u, p.error);
  EXPECT_EQ(0u, p.bytes);
  EXPECT_EQ(kKey, p.key);
  EXPECT_EQ(&o, p.overlapped);

  char data[100] = {};
  PL_WSABUF buf{sizeof(data), data};
  EXPECT_EQ(0u, PL_WSARecv(server, &buf, &o));
  p = Get();
  EXPECT_EQ(0u, p.error);
  EXPECT_EQ(10u, p.bytes);
  EXPECT_EQ(&o, p.overlapped);
  EXPECT_EQ(0, std::memcmp(data, "0123456789", 10));
  ExpectQuiet();  // exactly one packet
}

TEST_F(IocpTest, PendingReceiveCompletesWithTheData) {
  PL_SOCKET server, client;
  Connect(&server, &client);
  PL_OVERLAPPED o{};
  char data[100] = {};
  PL_WSABUF buf{sizeof(data), data};
  ASSERT_EQ(PL_ERROR_IO_PENDING, PL_WSARecv(server, &buf, &o));
  ASSERT_EQ(0u, PL_ClientSend(client, "hello", 5));
  Packet p = Get();
  EXPECT_EQ(0u, p.error);
  EXPECT_EQ(5u, p.bytes);
  EXPECT_EQ(&o, p.overlapped);
  EXPECT_EQ(0, std::memcmp(data, "hello", 5));
}

TEST_F(IocpTest, ImmediateSendQueuesOnePacketAndDelivers) {
  PL_SOCKET server, client;
  Connect(&server, &client);
  PL_OVERLAPPED o{};
  char text[] = "abc";
  PL_WSABUF buf{3, text};
  EXPECT_EQ(0u, PL_WSASend(server, &buf, &o));
  Packet p = Get();
  EXPECT_EQ(0u, p.error);
  EXPECT_EQ(3u, p.bytes);
  EXPECT_EQ(&o, p.overlapped);
  ExpectQuiet();
  char got[8];
  size_t n = 0;
  ASSERT_EQ(0u, PL_ClientRecv(client, got, sizeof(got), &n, kPacketWaitMs));
  EXPECT_EQ(3u, n);
}

// Two buffers in one gathered send: one packet for all their bytes, and the
// peer reads them in order; also when the send has to wait for the peer
// (the first buffer alone fills the socket buffers).
TEST_F(IocpTest, GatheredSendDeliversBothBuffersInOnePacket) {
  struct Case {
    uint32_t first;
    uint32_t second;
  } cases[] = {{32, 100}, {4u << 20, 33024}};
  for (const Case& c : cases) {
    PL_SOCKET server, client;
    Connect(&server, &client);
    std::vector<char> a(c.first, 'a');
    std::vector<char> b(c.second, 'b');
    PL_OVERLAPPED o{};
    PL_WSABUF bufs[2] = {{c.first, a.data()}, {c.second, b.data()}};
    const uint32_t posted = PL_WSASendGather(server, bufs, 2, &o);
    EXPECT_TRUE(posted == 0 || posted == PL_ERROR_IO_PENDING) << posted;
    std::string got;
    std::vector<char> sink(1 << 16);
    for (int i = 0; i < 100000 && got.size() < c.first + c.second; ++i) {
      size_t n = 0;
      ASSERT_EQ(0u, PL_ClientRecv(client, sink.data(), sink.size(), &n, kPacketWaitMs));
      ASSERT_NE(0u, n);
      got.append(sink.data(), n);
    }
    Packet p = Get();
    EXPECT_EQ(0u, p.error);
    EXPECT_EQ(c.first + c.second, p.bytes);
    EXPECT_EQ(&o, p.overlapped);
    ExpectQuiet();
    EXPECT_EQ(got, std::string(c.first, 'a') + std::string(c.second, 'b')) << c.first;
  }
}

// A send larger than the socket buffers goes pending and completes whole
// once the peer has read everything.
TEST_F(IocpTest, LargeSendCompletesWholeAfterThePeerReads) {
  PL_SOCKET server, client;
  Connect(&server, &client);
  constexpr uint32_t kSize = 8u << 20;
  std::vector<char> big(kSize, 'x');
  PL_OVERLAPPED o{};
  PL_WSABUF buf{kSize, big.data()};
  ASSERT_EQ(PL_ERROR_IO_PENDING, PL_WSASend(server, &buf, &o));
  std::vector<char> sink(1 << 16);
  size_t total = 0;
  for (int i = 0; i < 100000 && total < kSize; ++i) {
    size_t n = 0;
    ASSERT_EQ(0u, PL_ClientRecv(client, sink.data(), sink.size(), &n, kPacketWaitMs));
    ASSERT_NE(0u, n);
    total += n;
  }
  EXPECT_EQ(kSize, total);
  Packet p = Get();
  EXPECT_EQ(0u, p.error);
  EXPECT_EQ(kSize, p.bytes);
  EXPECT_EQ(&o, p.overlapped);
}

TEST_F(IocpTest, ZeroLengthSendCompletesAtOnceAndSendsNothing) {
  PL_SOCKET server, client;
  Connect(&server, &client);
  PL_OVERLAPPED o{};
  PL_WSABUF none{0, nullptr};
  EXPECT_EQ(0u, PL_WSASend(server, &none, &o));
  Packet p = Get();
  EXPECT_EQ(0u, p.error);
  EXPECT_EQ(0u, p.bytes);
  EXPECT_EQ(&o, p.overlapped);
  char got[4];
  size_t n = 0;
  EXPECT_EQ(PL_WSAETIMEDOUT, PL_ClientRecv(client, got, sizeof(got), &n, kQuietWaitMs));
}

TEST_F(IocpTest, PeerCloseCompletesWithZeroBytes) {
  PL_SOCKET server, client;
  Connect(&server, &client);
  PL_OVERLAPPED o{};
  char data[16];
  PL_WSABUF buf{sizeof(data), data};
  ASSERT_EQ(PL_ERROR_IO_PENDING, PL_WSARecv(server, &buf, &o));
  ASSERT_EQ(0u, PL_ClientClose(client));
  Forget(clients_, client);
  Packet p = Get();
  EXPECT_EQ(0u, p.error);
  EXPECT_EQ(0u, p.bytes);
  EXPECT_EQ(&o, p.overlapped);
  // After the end of the stream a receive completes at once, again with 0,
  // and so does a zero-length one.
  EXPECT_EQ(0u, PL_WSARecv(server, &buf, &o));
  p = Get();
  EXPECT_EQ(0u, p.error);
  EXPECT_EQ(0u, p.bytes);
  PL_WSABUF none{0, nullptr};
  EXPECT_EQ(0u, PL_WSARecv(server, &none, &o));
  EXPECT_EQ(0u, Get().error);
}

// A peer that sends part of a request and closes: the data that came with
// its end completes one receive, and the next receive completes with 0 bytes
// at once, whether the receive waited for the data or came after both.
TEST_F(IocpTest, DataThenCloseCompletesTheDataThenZeroBytes) {
  for (bool pendingFirst : {true, false}) {
    SCOPED_TRACE(pendingFirst ? "receive pending before the data" : "data and end before the receive");
    PL_SOCKET server, client;
    Connect(&server, &client);
    PL_OVERLAPPED o{};
    char data[32] = {};
    PL_WSABUF buf{sizeof(data), data};
    if (pendingFirst) {
      ASSERT_EQ(PL_ERROR_IO_PENDING, PL_WSARecv(server, &buf, &o));
    }
    ASSERT_EQ(0u, PL_ClientSend(client, "partial", 7));
    ASSERT_EQ(0u, PL_ClientClose(client));
    Forget(clients_, client);
    if (!pendingFirst) {
      PL_Sleep(50);  // both there before the receive is issued
      ASSERT_EQ(0u, PL_WSARecv(server, &buf, &o));
    }
    Packet p = Get();
    ASSERT_EQ(0u, p.error);
    ASSERT_EQ(7u, p.bytes);
    EXPECT_EQ(0, std::memcmp(data, "partial", 7));
    const uint32_t again = PL_WSARecv(server, &buf, &o);
    EXPECT_TRUE(again == 0 || again == PL_ERROR_IO_PENDING) << again;
    p = Get();
    EXPECT_EQ(0u, p.error);
    EXPECT_EQ(0u, p.bytes);
    EXPECT_EQ(&o, p.overlapped);
  }
}

TEST_F(IocpTest, ResetCutsPendingReceiveWithNetnameDeleted) {
  PL_SOCKET server, client;
  Connect(&server, &client);
  PL_OVERLAPPED o{};
  char data[16];
  PL_WSABUF buf{sizeof(data), data};
  ASSERT_EQ(PL_ERROR_IO_PENDING, PL_WSARecv(server, &buf, &o));
  ASSERT_EQ(0u, PL_ClientAbort(client));
  Forget(clients_, client);
  Packet p = Get();
  EXPECT_EQ(PL_ERROR_NETNAME_DELETED, p.error);
  EXPECT_EQ(0u, p.bytes);
  EXPECT_EQ(kKey, p.key);
  EXPECT_EQ(&o, p.overlapped);
  ExpectQuiet();
}

TEST_F(IocpTest, LocalCloseEndsPendingReceiveWithOneFailedPacket) {
  PL_SOCKET server, client;
  Connect(&server, &client);
  PL_OVERLAPPED o{};
  char data[16];
  PL_WSABUF buf{sizeof(data), data};
  ASSERT_EQ(PL_ERROR_IO_PENDING, PL_WSARecv(server, &buf, &o));
  ASSERT_EQ(0u, PL_CloseSocket(server));
  Forget(servers_, server);
  Packet p = Get();
  // Closed (POSIX, Wine's close) or cancelled (the lingering close on Win32).
  EXPECT_TRUE(p.error == PL_ERROR_HANDLES_CLOSED || p.error == PL_ERROR_OPERATION_ABORTED) << p.error;
  EXPECT_EQ(0u, p.bytes);
  EXPECT_EQ(kKey, p.key);
  EXPECT_EQ(&o, p.overlapped);
  // Data arriving afterwards completes nothing (the lingering close reads
  // and discards it), and the peer sees an orderly end.
  PL_ClientSend(client, "late", 4);
  ExpectQuiet();
  char got[4];
  size_t n = 1;
  EXPECT_EQ(0u, PL_ClientRecv(client, got, sizeof(got), &n, kPacketWaitMs));
  EXPECT_EQ(0u, n);
}

// A send on a connection the peer has gone from fails at once with 10054
// and queues nothing (the first sends may still succeed).
TEST_F(IocpTest, ImmediateSendFailureQueuesNothing) {
  PL_SOCKET server, client;
  Connect(&server, &client);
  ASSERT_EQ(0u, PL_ClientClose(client));
  Forget(clients_, client);
  PL_OVERLAPPED o{};
  char byte = 'x';
  PL_WSABUF buf{1, &byte};
  uint32_t result = 0;
  for (int i = 0; i < 200 && result == 0; ++i) {
    result = PL_WSASend(server, &buf, &o);
    if (result == 0) {
      ASSERT_EQ(0u, Get().error);
      PL_Sleep(5);
    }
  }
  EXPECT_EQ(PL_WSAECONNRESET, result);
  ExpectQuiet();
}

TEST_F(IocpTest, OperationsOnUnknownSocketsFailAtOnce) {
  PL_OVERLAPPED o{};
  char data[4];
  PL_WSABUF buf{sizeof(data), data};
  EXPECT_EQ(PL_WSAENOTSOCK, PL_WSARecv(PL_INVALID_SOCKET, &buf, &o));
  EXPECT_EQ(PL_WSAENOTSOCK, PL_WSASend(12345678, &buf, &o));
  EXPECT_NE(0u, PL_AssociateSocket(port_, 12345678, kKey));
  ExpectQuiet();
}

}  // namespace
