// The Win32 backend's completion port and sockets: the packet that each
// outcome gives, as the engine's workers read it.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/platform.h"

namespace {

// A port of its own, away from the engine's 9465.
const uint16_t kTestPort = 19465;
const uint32_t kWaitMs = 5000;  // bound for every expected packet

uint32_t Loopback(const char* text) {
  uint32_t a = 0;
  EXPECT_TRUE(PL_InetAddr(text, &a));
  return a;
}

// A listener, one client connected from 127.0.0.2 and the accepted socket
// associated with a port under key 7.
class Win32Iocp : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(0u, PL_NetStartup());
    ASSERT_EQ(0u, PL_CreateIoCompletionPort(&port_));
    ASSERT_EQ(0u, PL_SocketCreate(&listener_));
    ASSERT_EQ(0u, PL_SocketBind(listener_, Loopback("127.0.0.1"), kTestPort));
    ASSERT_EQ(0u, PL_SocketListen(listener_, 5));
    ASSERT_EQ(0u, PL_ClientConnect(Loopback("127.0.0.1"), kTestPort, Loopback("127.0.0.2"),
                                   kWaitMs, &client_));
    uint32_t address = 0;
    uint16_t peerPort = 0;
    ASSERT_EQ(0u, PL_SocketAccept(listener_, &server_, &address, &peerPort));
    char text[16];
    PL_InetNtoa(address, text);
    EXPECT_STREQ("127.0.0.2", text);
    ASSERT_EQ(0u, PL_AssociateSocket(port_, server_, 7));
    std::memset(&ov_, 0, sizeof(ov_));
  }
  void TearDown() override {
    if (client_ != PL_INVALID_SOCKET) PL_ClientClose(client_);
    if (server_ != PL_INVALID_SOCKET) PL_CloseSocket(server_);
    PL_CloseSocket(listener_);
    PL_CloseHandle(port_);
    PL_TestFault_Reset();
    PL_NetCleanup();
  }

  uint32_t Receive(uint32_t length) {
    buf_.len = length;
    buf_.buf = data_;
    return PL_WSARecv(server_, &buf_, &ov_);
  }
  // Dequeues one packet: its error, with bytes and key.
  uint32_t Next(uint32_t* bytes, uintptr_t* key, PL_OVERLAPPED** ov) {
    return PL_GetQueuedCompletionStatus(port_, bytes, key, ov, kWaitMs);
  }

  PL_HANDLE port_ = nullptr;
  PL_SOCKET listener_ = PL_INVALID_SOCKET, server_ = PL_INVALID_SOCKET,
            client_ = PL_INVALID_SOCKET;
  PL_OVERLAPPED ov_;
  PL_WSABUF buf_;
  char data_[100];
};

}  // namespace

TEST_F(Win32Iocp, TimeoutLeavesCountAndKeyAlone) {
  uint32_t bytes = 11;
  uintptr_t key = 22;
  PL_OVERLAPPED* ov = &ov_;
  EXPECT_EQ(PL_WAIT_TIMEOUT, PL_GetQueuedCompletionStatus(port_, &bytes, &key, &ov, 50));
  EXPECT_EQ(nullptr, ov);
  EXPECT_EQ(11u, bytes);
  EXPECT_EQ(22u, key);
  ASSERT_EQ(0u, PL_PostQueuedCompletionStatus(port_, 42, 99, &ov_));
  EXPECT_EQ(0u, Next(&bytes, &key, &ov));
  EXPECT_EQ(42u, bytes);
  EXPECT_EQ(99u, key);
  EXPECT_EQ(&ov_, ov);
}

TEST_F(Win32Iocp, ReceiveThenPeerClose) {
  uint32_t rc = Receive(sizeof(data_));
  ASSERT_TRUE(rc == 0 || rc == PL_ERROR_IO_PENDING) << rc;
  ASSERT_EQ(0u, PL_ClientSend(client_, "hello", 5));
  uint32_t bytes = 0;
  uintptr_t key = 0;
  PL_OVERLAPPED* ov = nullptr;
  ASSERT_EQ(0u, Next(&bytes, &key, &ov));
  EXPECT_EQ(5u, bytes);
  EXPECT_EQ(7u, key);
  EXPECT_EQ(&ov_, ov);
  EXPECT_EQ(0, std::memcmp(data_, "hello", 5));
  // a graceful close reads as a successful receive of 0 bytes
  ASSERT_EQ(0u, PL_ClientClose(client_));
  client_ = PL_INVALID_SOCKET;
  rc = Receive(sizeof(data_));
  ASSERT_TRUE(rc == 0 || rc == PL_ERROR_IO_PENDING) << rc;
  bytes = 99;
  EXPECT_EQ(0u, Next(&bytes, &key, &ov));
  EXPECT_EQ(0u, bytes);
  EXPECT_EQ(&ov_, ov);
}

// Closing our own socket under a pending receive still gives back the
// record, with an error (676 under Wine; other codes on Windows).
TEST_F(Win32Iocp, LocalCloseCompletesThePendingReceive) {
  ASSERT_EQ(PL_ERROR_IO_PENDING, Receive(sizeof(data_)));
  ASSERT_EQ(0u, PL_CloseSocket(server_));
  server_ = PL_INVALID_SOCKET;
  uint32_t bytes = 99;
  uintptr_t key = 0;
  PL_OVERLAPPED* ov = nullptr;
  uint32_t rc = Next(&bytes, &key, &ov);
  EXPECT_NE(0u, rc);
  EXPECT_NE(PL_WAIT_TIMEOUT, rc);
  EXPECT_EQ(&ov_, ov);
  EXPECT_EQ(7u, key);
  EXPECT_EQ(0u, bytes);
}

TEST_F(Win32Iocp, InjectedPostFailureQueuesNothing) {
  PL_TestFault_Arm(PL_FAULT_POST, 1, PL_WSAECONNRESET);
  EXPECT_EQ(PL_WSAECONNRESET, Receive(sizeof(data_)));
  uint32_t bytes = 0;
  uintptr_t key = 0;
  PL_OVERLAPPED* ov = nullptr;
  EXPECT_EQ(PL_WAIT_TIMEOUT, PL_GetQueuedCompletionStatus(port_, &bytes, &key, &ov, 100));
}

TEST_F(Win32Iocp, ClientRecvTimesOutAndSecondListenerIsRefused) {
  char one;
  size_t n = 5;
  EXPECT_EQ(PL_WSAETIMEDOUT, PL_ClientRecv(client_, &one, 1, &n, 50));
  PL_SOCKET second;
  ASSERT_EQ(0u, PL_SocketCreate(&second));
  EXPECT_EQ(PL_WSAEADDRINUSE, PL_SocketBind(second, Loopback("127.0.0.1"), kTestPort));
  EXPECT_EQ(0u, PL_CloseSocket(second));
}

TEST(Win32Addresses, DottedQuadsOnly) {
  struct Case {
    const char* text;
    bool valid;
    uint8_t bytes[4];
  } cases[] = {{"127.0.0.2", true, {127, 0, 0, 2}},
               {"255.255.255.255", true, {255, 255, 255, 255}},
               {"1.2", false, {}},
               {"1.2.3.256", false, {}},
               {"1.2.3.4 ", false, {}},
               {"0.0.0.0", true, {0, 0, 0, 0}},
               {"0x7f.0.0.1", false, {}},
               {"127.0.0.01", false, {}},
               {"", false, {}}};
  for (const Case& c : cases) {
    uint32_t a = 0;
    EXPECT_EQ(c.valid, PL_InetAddr(c.text, &a)) << c.text;
    if (c.valid) {
      EXPECT_EQ(0, std::memcmp(&a, c.bytes, 4)) << c.text;
    }
  }
}
