// The Win32 backend as a real Windows server needs it: the lingering close
// under a peer that keeps sending and after the host's WSACleanup, a listen
// queue for a café's opening burst, and the values handed to Windows where
// Wine cannot show what they buy (NTFS write-through, the backlog hint, the
// time past 2038).
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/errors.h"
#include "platform/platform.h"
#include "system_choices.h"

#include <mmsystem.h>
#include <winerror.h>
#include <winsock2.h>

namespace {

const uint16_t kLingerPort = 19466;
const uint16_t kBurstPort = 19467;
const uint32_t kWaitMs = 5000;

uint32_t Loopback(const char* text) {
  uint32_t a = 0;
  EXPECT_TRUE(PL_InetAddr(text, &a));
  return a;
}

// A listener on 127.0.0.1:port, and connections accepted from it.
class Listener {
 public:
  explicit Listener(uint16_t port, int backlog = 16) : port_(port) {
    EXPECT_EQ(0u, PL_SocketCreate(&socket_));
    EXPECT_EQ(0u, PL_SocketBind(socket_, Loopback("127.0.0.1"), port));
    EXPECT_EQ(0u, PL_SocketListen(socket_, backlog));
  }
  ~Listener() { PL_CloseSocket(socket_); }
  // A client connected from `from` and the server's end of it.
  void Connect(const char* from, PL_SOCKET* client, PL_SOCKET* server) {
    ASSERT_EQ(0u, PL_ClientConnect(Loopback("127.0.0.1"), port_, Loopback(from), kWaitMs, client));
    ASSERT_EQ(0u, PL_SocketAccept(socket_, server, nullptr, nullptr));
  }
  PL_SOCKET socket() const { return socket_; }

 private:
  uint16_t port_;
  PL_SOCKET socket_ = PL_INVALID_SOCKET;
};

}  // namespace

// A peer that keeps sending after the engine closed its connection holds
// neither the linger thread nor any other close: another connection's close
// returns at once and its FIN arrives, and the flooding peer is cut off at
// the linger bound (2 s), not when it stops sending.
TEST(Win32Linger, APeerThatKeepsSendingHoldsNoCloseAndIsCutOffAtTheBound) {
  ASSERT_EQ(0u, PL_NetStartup());
  {
    Listener listener(kLingerPort);
    PL_SOCKET flooder = PL_INVALID_SOCKET, floodServer = PL_INVALID_SOCKET;
    listener.Connect("127.0.0.2", &flooder, &floodServer);
    std::atomic<uint32_t> cutOffAfter{0};
    const uint32_t start = PL_GetTickCount();
    std::thread flood([&] {
      std::vector<char> chunk(64 * 1024, 'x');
      // bounded: the test's verdict comes long before 8 s
      while (PL_GetTickCount() - start < 8000) {
        if (send(flooder, chunk.data(), static_cast<int>(chunk.size()), 0) < 0) {
          cutOffAfter = PL_GetTickCount() - start;
          return;
        }
      }
    });
    PL_Sleep(100);  // the flood is under way
    ASSERT_EQ(0u, PL_CloseSocket(floodServer));
    PL_Sleep(300);  // the linger thread drains it

    PL_SOCKET quiet = PL_INVALID_SOCKET, quietServer = PL_INVALID_SOCKET;
    listener.Connect("127.0.0.3", &quiet, &quietServer);
    const uint32_t before = PL_GetTickCount();
    EXPECT_EQ(0u, PL_CloseSocket(quietServer));
    EXPECT_LT(PL_GetTickCount() - before, 500u) << "a close waited for the drain";
    char one;
    size_t got = 1;
    EXPECT_EQ(0u, PL_ClientRecv(quiet, &one, 1, &got, 1000));
    EXPECT_EQ(0u, got) << "the FIN of the quiet connection";

    flood.join();
    EXPECT_NE(0u, cutOffAfter.load()) << "the flooding peer was never cut off";
    EXPECT_LT(cutOffAfter.load(), 4500u);
    PL_ClientClose(quiet);
    PL_ClientClose(flooder);
  }
  PL_NetCleanup();
}

// While sockets linger, the backend holds a Winsock start of its own: the
// host's WSACleanup leaves Winsock (and the lingering sockets) up until the
// last lingering socket is closed.
TEST(Win32Linger, HoldsWinsockAfterTheHostsCleanupUntilTheLastSocketIsClosed) {
  ASSERT_EQ(0u, PL_NetStartup());
  PL_SOCKET client = PL_INVALID_SOCKET, server = PL_INVALID_SOCKET;
  {
    Listener listener(kLingerPort);
    listener.Connect("127.0.0.4", &client, &server);
  }
  ASSERT_EQ(0u, PL_CloseSocket(server));  // lingers: the peer has not closed
  PL_NetCleanup();                        // the host's cleanup
  SOCKET probe = socket(AF_INET, SOCK_STREAM, 0);
  EXPECT_NE(INVALID_SOCKET, probe) << "Winsock went down under a lingering socket: "
                                   << WSAGetLastError();
  if (probe != INVALID_SOCKET) closesocket(probe);
  char one;
  size_t got = 1;
  EXPECT_EQ(0u, PL_ClientRecv(client, &one, 1, &got, 1000));
  EXPECT_EQ(0u, got) << "the FIN";
  PL_ClientClose(client);  // the peer closes: the linger ends, and with it its start
  const uint32_t start = PL_GetTickCount();
  bool down = false;
  while (!down && PL_GetTickCount() - start < 3000) {
    probe = socket(AF_INET, SOCK_STREAM, 0);
    down = probe == INVALID_SOCKET && WSAGetLastError() == WSANOTINITIALISED;
    if (probe != INVALID_SOCKET) closesocket(probe);
    PL_Sleep(20);
  }
  EXPECT_TRUE(down) << "the linger thread kept its Winsock start after it ended";
}

// 900 clients connect at once while nothing accepts: every connect is
// queued, none refused or reset.
TEST(Win32Listen, ABurstOf900ConnectsIsQueued) {
  ASSERT_EQ(0u, PL_NetStartup());
  {
    Listener listener(kBurstPort, 4096);
    std::vector<PL_SOCKET> clients;
    uint32_t failures = 0, first = 0;
    for (int i = 0; i < 900; ++i) {
      PL_SOCKET c = PL_INVALID_SOCKET;
      const uint32_t err = PL_ClientConnect(Loopback("127.0.0.1"), kBurstPort, 0, 2000, &c);
      if (err == 0) {
        clients.push_back(c);
      } else if (failures++ == 0) {
        first = err;
      }
    }
    EXPECT_EQ(0u, failures) << "first failure " << first << " after " << clients.size();
    for (PL_SOCKET c : clients) PL_ClientAbort(c);
  }
  PL_NetCleanup();
}

// What Wine cannot show: the values themselves.
TEST(Win32Choices, TheValuesHandedToWindows) {
  // the commit's rename replaces the live file and is on the disk on return
  EXPECT_EQ(static_cast<DWORD>(MOVEFILE_REPLACE_EXISTING),
            kWin32RenameFlags & MOVEFILE_REPLACE_EXISTING);
  EXPECT_EQ(static_cast<DWORD>(MOVEFILE_WRITE_THROUGH), kWin32RenameFlags & MOVEFILE_WRITE_THROUGH);
  EXPECT_EQ(0u, kWin32RenameFlags & (MOVEFILE_COPY_ALLOWED | MOVEFILE_DELAY_UNTIL_REBOOT));
  // the listener's 4096 as a hint, not clipped to SOMAXCONN
  EXPECT_EQ(-4096, Win32ListenBacklog(4096));
  EXPECT_EQ(-4096, SOMAXCONN_HINT(4096));
}

TEST(Win32Choices, UnixSecondsFromFileTimePast2038) {
  const struct {
    uint64_t fileTime;
    uint64_t seconds;
  } cases[] = {
      {0, 0},                                                   // 1601: before 1970
      {kFileTimeOf1970 - 1, 0},                                 // just before 1970
      {kFileTimeOf1970, 0},                                     // 1970-01-01
      {kFileTimeOf1970 + 9999999, 0},                           // within the first second
      {kFileTimeOf1970 + 10000000, 1},
      {kFileTimeOf1970 + 0x7FFFFFFFull * 10000000, 0x7FFFFFFF},  // 2038-01-19 03:14:07
      {kFileTimeOf1970 + 0x80000000ull * 10000000, 0x80000000},  // a second later
      {kFileTimeOf1970 + 0xFFFFFFFFull * 10000000, 0xFFFFFFFF},  // 2106-02-07
      {kFileTimeOf1970 + 0x100000000ull * 10000000, 0x100000000},
  };
  for (const auto& c : cases) EXPECT_EQ(c.seconds, Win32UnixSecondsOf(c.fileTime)) << c.fileTime;
}

// The system clock as the engine reads it: today, within a minute of the C
// runtime's 64-bit time.
TEST(Win32Choices, UnixTimeIsTodaysAsSixtyFourBits) {
  PL_TestClock_Reset();
  const int64_t runtime = static_cast<int64_t>(_time64(nullptr));
  const int64_t ours = PL_GetUnixTime();
  EXPECT_LT(ours > runtime ? ours - runtime : runtime - ours, 60);
  EXPECT_GT(ours, 1700000000);  // after November 2023
}

// The error list names each code by the system's own name, and a peer reads
// the number Windows gives that name: every value of the list is the one of
// the Windows headers (a value typed wrong would reach clients as another
// failure). The protocol's own code is not Windows'; mingw's headers lack
// ERROR_HANDLES_CLOSED, which Microsoft's give as 676.
#ifndef ERROR_HANDLES_CLOSED
#define ERROR_HANDLES_CLOSED 676L
#endif
#define ZADC_ERR_PROTOCOL_VERSION PL_ZADC_ERR_PROTOCOL_VERSION
TEST(ErrorList, ValuesAreThoseOfTheWindowsHeaders) {
#define ZADS_SAME(value, name, meaning) \
  EXPECT_EQ(static_cast<uint32_t>(PL_##name), static_cast<uint32_t>(name)) << #name;
  PL_ERROR_LIST(ZADS_SAME)
#undef ZADS_SAME
}
#undef ZADC_ERR_PROTOCOL_VERSION
