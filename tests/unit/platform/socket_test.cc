// Listening and client sockets.
#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <thread>

#include "net_fixture.h"

namespace {

// Checks listening and client sockets over real loopback connections, then the conversion of
// dotted addresses by itself. The socket tests take listener_ and listenPort_ from NetFixture and
// put sockets they keep open into clients_ and servers_. A test that closes one of these takes it
// back out, or sets listener_ to PL_INVALID_SOCKET, so that no member goes on naming a closed
// socket. AcceptOnce runs an accept on a second thread, which lets a test close the listener under
// it.
class SocketTest : public NetFixture {};

struct AcceptCall {
  PL_SOCKET listener;
  // Not a success to start with, so an accept that never stored its result cannot pass for one
  // that did.
  std::atomic<uint32_t> result{0xFFFFFFFFu};
  PL_SOCKET accepted = PL_INVALID_SOCKET;
};

void AcceptOnce(AcceptCall* call) {
  uint32_t address;
  uint16_t port;
  call->result.store(PL_SocketAccept(call->listener, &call->accepted, &address, &port));
}

TEST_F(SocketTest, CloseWakesABlockedAccept) {
  AcceptCall call;
  call.listener = listener_;
  std::future<void> ended = std::async(std::launch::async, AcceptOnce, &call);
  PL_Sleep(50);  // let it block
  // A wait of zero only polls: timeout means the accept has not returned, so the close below meets
  // a pending call.
  EXPECT_EQ(std::future_status::timeout, ended.wait_for(std::chrono::seconds(0)));
  ASSERT_EQ(0u, PL_CloseSocket(listener_));
  listener_ = PL_INVALID_SOCKET;
  EXPECT_EQ(std::future_status::ready, ended.wait_for(std::chrono::milliseconds(kPacketWaitMs)));
  // accepted is a plain field: it may be read only after the thread has ended.
  ended.wait();
  EXPECT_EQ(PL_ERROR_OPERATION_ABORTED, call.result.load());
  EXPECT_EQ(PL_INVALID_SOCKET, call.accepted);
}

TEST_F(SocketTest, AcceptGivesTheClientAddressInNetworkOrder) {
  PL_SOCKET client, server;
  ASSERT_EQ(0u, PL_ClientConnect(Loopback(), listenPort_, Loopback("127.0.0.2"),
                                 kPacketWaitMs, &client));
  clients_.push_back(client);
  uint32_t address = 0;
  uint16_t portNet = 0;
  ASSERT_EQ(0u, PL_SocketAccept(listener_, &server, &address, &portNet));
  servers_.push_back(server);
  char text[16];
  PL_InetNtoa(address, text);
  EXPECT_STREQ("127.0.0.2", text);
  EXPECT_NE(0, portNet);
  EXPECT_EQ(0u, PL_SocketSetNoDelay(server, true));
}

TEST_F(SocketTest, LiveListenerRefusesASecondBind) {
  PL_SOCKET second;
  ASSERT_EQ(0u, PL_SocketCreate(&second));
  EXPECT_EQ(PL_WSAEADDRINUSE, PL_SocketBind(second, Loopback(), listenPort_));
  EXPECT_EQ(0u, PL_CloseSocket(second));
}

// The server closes its side first, so its connections linger in TIME_WAIT;
// a new listener still binds the port at once.
TEST_F(SocketTest, RebindRightAfterStopWithTimeWaitConnections) {
  for (int i = 0; i < 3; ++i) {
    PL_SOCKET server, client;
    Connect(&server, &client);
    ASSERT_EQ(0u, PL_CloseSocket(server));
    Forget(servers_, server);
    char byte;
    // Starts at 1 so that the 0 expected below, the end of the stream, must come from the call.
    size_t n = 1;
    ASSERT_EQ(0u, PL_ClientRecv(client, &byte, 1, &n, kPacketWaitMs));
    EXPECT_EQ(0u, n);
  }
  ASSERT_EQ(0u, PL_CloseSocket(listener_));
  listener_ = PL_INVALID_SOCKET;
  ASSERT_EQ(0u, PL_SocketCreate(&listener_));
  EXPECT_EQ(0u, PL_SocketBind(listener_, Loopback(), listenPort_));
  EXPECT_EQ(0u, PL_SocketListen(listener_, 15));
}

TEST_F(SocketTest, ClientReceiveTimesOutThenSeesData) {
  PL_SOCKET server, client;
  Connect(&server, &client);
  char buf[8];
  size_t n = 0;
  EXPECT_EQ(PL_WSAETIMEDOUT, PL_ClientRecv(client, buf, sizeof(buf), &n, 30));
  PL_OVERLAPPED o{};
  char text[] = "hi";
  PL_WSABUF wb{2, text};
  ASSERT_EQ(0u, PL_WSASend(server, &wb, &o));
  ASSERT_EQ(0u, PL_ClientRecv(client, buf, sizeof(buf), &n, kPacketWaitMs));
  EXPECT_EQ(2u, n);
}

TEST_F(SocketTest, ConnectToAClosedPortIsRefused) {
  PL_SOCKET probe;
  ASSERT_EQ(0u, PL_SocketCreate(&probe));
  // Port 0 lets the system pick a free port, whose number has to be read before the probe is
  // closed.
  ASSERT_EQ(0u, PL_SocketBind(probe, Loopback(), 0));
  uint16_t freePort = PosixSocketLocalPort(probe);
  ASSERT_EQ(0u, PL_CloseSocket(probe));
  PL_SOCKET client = PL_INVALID_SOCKET;
  EXPECT_EQ(PL_WSAECONNREFUSED,
            PL_ClientConnect(Loopback(), freePort, 0, kPacketWaitMs, &client));
  EXPECT_EQ(PL_INVALID_SOCKET, client);
}

TEST(InetTest, DottedAddresses) {
  struct Case {
    const char* text;
    bool ok;
    uint8_t bytes[4];
  } cases[] = {
      {"127.0.0.2", true, {127, 0, 0, 2}},
      {"0.0.0.0", true, {0, 0, 0, 0}},
      {"255.255.255.255", true, {255, 255, 255, 255}},
      {"256.1.1.1", false, {}},
      {"1.2.3", false, {}},
      {"abc", false, {}},
      {"", false, {}},
  };
  for (const Case& c : cases) {
    uint32_t address = 0;
    EXPECT_EQ(c.ok, PL_InetAddr(c.text, &address)) << c.text;
    if (!c.ok) continue;
    EXPECT_EQ(0, std::memcmp(&address, c.bytes, 4)) << c.text;  // network order
    char back[16];
    PL_InetNtoa(address, back);
    EXPECT_STREQ(c.text, back);
  }
}

}  // namespace
