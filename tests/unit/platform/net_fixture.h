// Loopback connections for the completion port and socket tests: a listener
// on 127.0.0.1 with a port chosen by the system, connections accepted and
// associated with one port.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "platform/platform.h"
#include "socket_probe.h"

inline uint32_t Loopback(const char* text = "127.0.0.1") {
  uint32_t a = 0;
  EXPECT_TRUE(PL_InetAddr(text, &a));
  return a;
}

// Bounded waits of the tests.
constexpr uint32_t kPacketWaitMs = 2000;  // a packet that must come
constexpr uint32_t kQuietWaitMs = 100;    // checking that nothing comes

struct Packet {
  uint32_t error = 0xFFFFFFFFu;
  uint32_t bytes = 0xFFFFFFFFu;
  uintptr_t key = 0;
  PL_OVERLAPPED* overlapped = nullptr;
};

class NetFixture : public ::testing::Test {
 protected:
  static constexpr uintptr_t kKey = 0x5eed;

  void SetUp() override {
    ASSERT_EQ(0u, PL_NetStartup());
    ASSERT_EQ(0u, PL_CreateIoCompletionPort(&port_));
    ASSERT_EQ(0u, PL_SocketCreate(&listener_));
    ASSERT_EQ(0u, PL_SocketBind(listener_, Loopback(), 0));
    ASSERT_EQ(0u, PL_SocketListen(listener_, 15));
    listenPort_ = PosixSocketLocalPort(listener_);
    ASSERT_NE(0, listenPort_);
  }

  void TearDown() override {
    for (PL_SOCKET s : clients_) PL_ClientClose(s);
    for (PL_SOCKET s : servers_) PL_CloseSocket(s);
    if (listener_ != PL_INVALID_SOCKET) PL_CloseSocket(listener_);
    PL_CloseHandle(port_);
  }

  // Connects a client and returns the accepted, associated server side.
  void Connect(PL_SOCKET* server, PL_SOCKET* client) {
    ASSERT_EQ(0u, PL_ClientConnect(Loopback(), listenPort_, 0, kPacketWaitMs, client));
    clients_.push_back(*client);
    uint32_t address = 0;
    uint16_t peerPort = 0;
    ASSERT_EQ(0u, PL_SocketAccept(listener_, server, &address, &peerPort));
    servers_.push_back(*server);
    ASSERT_EQ(0u, PL_AssociateSocket(port_, *server, kKey));
  }

  Packet Get(uint32_t timeoutMs = kPacketWaitMs) {
    Packet p;
    p.error = PL_GetQueuedCompletionStatus(port_, &p.bytes, &p.key, &p.overlapped, timeoutMs);
    return p;
  }

  void ExpectQuiet() { EXPECT_EQ(PL_WAIT_TIMEOUT, Get(kQuietWaitMs).error); }

  // Forgets a socket that the test closed itself.
  void Forget(std::vector<PL_SOCKET>& list, PL_SOCKET s) {
    for (auto& x : list)
      if (x == s) x = PL_INVALID_SOCKET;
  }

  PL_HANDLE port_ = nullptr;
  PL_SOCKET listener_ = PL_INVALID_SOCKET;
  uint16_t listenPort_ = 0;
  std::vector<PL_SOCKET> clients_;
  std::vector<PL_SOCKET> servers_;
};
