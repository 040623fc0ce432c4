// Accepts that fail (out of descriptors, say): the listener must not spin
// while they fail, and once they work again, the waiting client is served.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "protocol/wire.h"
#include "platform/platform.h"
#include "socket_probe.h"
#include "support/test_env.h"
#include "zads/engine.h"

namespace {

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

uint32_t Address(const char* text) {
  uint32_t a = 0;
  EXPECT_TRUE(PL_InetAddr(text, &a));
  return a;
}

// The accept failures are injected, so that no descriptor that a thread of
// the engine opens meanwhile (a lingering close's poller, say) can decide
// what fails; the next test shows that running out of descriptors is such a
// failure.
TEST(DescriptorTest, ListenerBacksOffWhileAcceptsFailAndServesAfterwards) {
  zads_test::DriveC drive;
  zads_test::ClearStore();
  ASSERT_EQ(ZADS_StartTrevik(), 0);
  const uint32_t from = Address("127.0.8.2");
  const uint32_t to = Address("127.0.0.1");
  {  // the listener is up (it sets up on its own thread)
    PL_SOCKET probe = PL_INVALID_SOCKET;
    uint32_t err = 1;
    for (int i = 0; i < 100 && err != 0; ++i) {
      err = PL_ClientConnect(to, 9465, from, 2000, &probe);
      if (err != 0) PL_Sleep(20);
    }
    ASSERT_EQ(err, 0u);
    PL_ClientClose(probe);
  }
  // Every accept fails as one does without a free descriptor; the client's
  // connection waits in the listen queue meanwhile.
  PL_TestFault_Hold(PL_FAULT_ACCEPT, PL_WSAEMFILE);
  PL_SOCKET s = PL_INVALID_SOCKET;
  const uint32_t connected = PL_ClientConnect(to, 9465, from, 2000, &s);
  if (connected != 0) PL_TestFault_Reset();
  ASSERT_EQ(connected, 0u);
  uint8_t header[32];
  wire::BuildRequest(header, wire::ZADC_KEEP_ALIVE, 0);
  ASSERT_EQ(PL_ClientSend(s, header, sizeof header), 0u);
  const double before = CpuSeconds();
  PL_Sleep(500);
  const double spent = CpuSeconds() - before;
  uint8_t reply[32];
  size_t got = 0;
  EXPECT_EQ(PL_ClientRecv(s, reply, sizeof reply, &got, 0), PL_WSAETIMEDOUT)
      << "served although every accept failed";
  PL_TestFault_Reset();
  // A listener retrying at once would burn the whole half second.
  EXPECT_LT(spent, 0.2);
  got = 0;
  EXPECT_EQ(PL_ClientRecv(s, reply, sizeof reply, &got, 2000), 0u);
  EXPECT_EQ(got, sizeof reply);
  PL_ClientClose(s);
  ZADS_StopTrevik();
}

// Without a free descriptor the backend's accept fails (it does not wait or
// retry inside), and the connection is taken once one is free again. No
// engine runs here, so this thread alone opens descriptors. The shortage
// reads as what it is: too many open sockets (10024, as Winsock says) for
// the socket calls, too many open files (4) for the file calls.
TEST(DescriptorTest, AcceptWithoutAFreeDescriptorFailsAndTheConnectionWaits) {
#ifdef ZADS_SANITIZED
  // With no descriptor free, the sanitizers' runtime cannot read what its
  // checks need (UBSan then reports a false "invalid vptr").
  GTEST_SKIP() << "the sanitizers' runtime needs a free descriptor";
#endif
  ASSERT_EQ(PL_NetStartup(), 0u);
  PL_SOCKET listener = PL_INVALID_SOCKET;
  ASSERT_EQ(PL_SocketCreate(&listener), 0u);
  ASSERT_EQ(PL_SocketBind(listener, Address("127.0.0.1"), 0), 0u);
  ASSERT_EQ(PL_SocketListen(listener, 4), 0u);
  const uint16_t port = PosixSocketLocalPort(listener);
  ASSERT_NE(port, 0);
  zads_test::TempDir dir;
  zads_test::WriteFile(dir.path() + "/f.dat", "x");
  const std::string folder = dir.path() + "/";
  PL_SOCKET client = PL_INVALID_SOCKET;
  ASSERT_EQ(PL_ClientConnect(Address("127.0.0.1"), port, Address("127.0.8.3"), 2000, &client), 0u);

  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  const int lowestFree = dup(0);
  ASSERT_GE(lowestFree, 0);
  close(lowestFree);
  rlimit none = saved;
  none.rlim_cur = static_cast<rlim_t>(lowestFree);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none), 0);
  auto accept = [listener] {
    PL_SOCKET accepted = PL_INVALID_SOCKET;
    const uint32_t err = PL_SocketAccept(listener, &accepted, nullptr, nullptr);
    if (err == 0) PL_CloseSocket(accepted);
    return err;
  };
  std::future<uint32_t> failed = std::async(std::launch::async, accept);
  const bool ended = failed.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
  PL_SOCKET more = PL_INVALID_SOCKET;
  const uint32_t created = ended ? PL_SocketCreate(&more) : 0;
  PL_HANDLE file = nullptr;
  const uint32_t opened = ended ? PL_FileOpenRead(folder.c_str(), "f.dat", &file) : 0;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  if (created == 0 && more != PL_INVALID_SOCKET) PL_CloseSocket(more);
  if (opened == 0 && file != nullptr) PL_CloseHandle(file);
  if (!ended) PL_CloseSocket(listener);  // ends a wait or a spin inside the call
  ASSERT_TRUE(ended) << "the accept neither failed nor returned";
  EXPECT_EQ(failed.get(), PL_WSAEMFILE);
  EXPECT_EQ(created, PL_WSAEMFILE);
  EXPECT_EQ(opened, PL_ERROR_TOO_MANY_OPEN_FILES);

  std::future<uint32_t> taken = std::async(std::launch::async, accept);
  const bool done = taken.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
  if (!done) PL_CloseSocket(listener);
  ASSERT_TRUE(done);
  EXPECT_EQ(taken.get(), 0u);
  PL_ClientClose(client);
  PL_CloseSocket(listener);
}

}  // namespace
