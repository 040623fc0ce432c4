// Fault injection, heap, module path and host support.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <iterator>
#include <string>

#include "net_fixture.h"
#include "platform/host_support.h"
#include "platform/posix/debug_output.h"

namespace {

class FaultTest : public NetFixture {
 protected:
  void TearDown() override {
    PL_TestFault_Reset();
    NetFixture::TearDown();
  }
};

TEST_F(FaultTest, AllocFailsOnTheArmedCallOnly) {
  PL_TestFault_Arm(PL_FAULT_ALLOC, 2, PL_ERROR_NOT_ENOUGH_MEMORY);
  void* first = PL_HeapAlloc(16);
  void* second = PL_HeapAlloc(16);
  void* third = PL_HeapAlloc(16);
  EXPECT_NE(nullptr, first);
  EXPECT_EQ(nullptr, second);
  EXPECT_NE(nullptr, third);
  PL_HeapFree(first);
  PL_HeapFree(third);
  PL_HeapFree(nullptr);
}

TEST_F(FaultTest, FailedPostQueuesNothing) {
  PL_TestFault_Arm(PL_FAULT_POST, 1, 1450);
  EXPECT_EQ(1450u, PL_PostQueuedCompletionStatus(port_, 1, 2, nullptr));
  ExpectQuiet();
  EXPECT_EQ(0u, PL_PostQueuedCompletionStatus(port_, 1, 2, nullptr));
  EXPECT_EQ(0u, Get().error);
}

TEST_F(FaultTest, FailedReceiveAndSendQueueNothing) {
  PL_SOCKET server, client;
  Connect(&server, &client);
  PL_OVERLAPPED o{};
  char data[8];
  PL_WSABUF buf{sizeof(data), data};
  PL_TestFault_Arm(PL_FAULT_POST, 1, PL_WSAECONNRESET);
  EXPECT_EQ(PL_WSAECONNRESET, PL_WSARecv(server, &buf, &o));
  PL_TestFault_Arm(PL_FAULT_POST, 1, PL_WSAECONNRESET);
  EXPECT_EQ(PL_WSAECONNRESET, PL_WSASend(server, &buf, &o));
  ExpectQuiet();
  // Disarmed again: the next operation works.
  EXPECT_EQ(PL_ERROR_IO_PENDING, PL_WSARecv(server, &buf, &o));
  // The record and buffer live on this stack: end the receive before they go.
  PL_CloseSocket(server);
  Forget(servers_, server);
  EXPECT_EQ(&o, Get().overlapped);
}

TEST_F(FaultTest, HeldFaultFailsEveryCallUntilDisarmed) {
  for (bool byReset : {false, true}) {
    SCOPED_TRACE(byReset ? "reset" : "armed with 0");
    PL_TestFault_Hold(PL_FAULT_ACCEPT, PL_ERROR_NOT_ENOUGH_MEMORY);
    for (int i = 0; i < 3; ++i) {
      uint32_t error = 0;
      EXPECT_TRUE(PL_TestFault_Hit(PL_FAULT_ACCEPT, &error));
      EXPECT_EQ(PL_ERROR_NOT_ENOUGH_MEMORY, error);
    }
    if (byReset) {
      PL_TestFault_Reset();
    } else {
      PL_TestFault_Arm(PL_FAULT_ACCEPT, 0, 0);
    }
    uint32_t error = 0;
    EXPECT_FALSE(PL_TestFault_Hit(PL_FAULT_ACCEPT, &error));
  }
}

TEST_F(FaultTest, ResetDisarms) {
  PL_TestFault_Arm(PL_FAULT_ALLOC, 1, PL_ERROR_NOT_ENOUGH_MEMORY);
  PL_TestFault_Reset();
  void* p = PL_HeapAlloc(1);
  EXPECT_NE(nullptr, p);
  PL_HeapFree(p);
  uint32_t error = 0;
  EXPECT_FALSE(PL_TestFault_Hit(PL_FAULT_FILE_OPEN, &error));
}

TEST(ModuleTest, ExecutablePathAsAWindowsPath) {
  char path[4096];
  uint32_t n = PL_GetModuleFileName(path, sizeof(path));
  ASSERT_GT(n, 3u);
  EXPECT_EQ(n, std::strlen(path));
  EXPECT_EQ(0, std::strncmp(path, "Z:\\", 3));
  EXPECT_EQ(nullptr, std::strchr(path, '/'));
  EXPECT_NE(nullptr, std::strstr(path, "\\zads_unit_platform_tests"));

  char small[8];
  std::memset(small, 'x', sizeof(small));
  EXPECT_EQ(PL_ERROR_NOT_ENOUGH_MEMORY, PL_GetModuleFileName(small, sizeof(small)));
  EXPECT_EQ('\0', small[7]);
  EXPECT_EQ(0, std::strncmp(small, path, 7));

  char folder[4096];
  ASSERT_TRUE(PL_ExecutableFolder(folder, sizeof(folder)));
  std::string f = folder;
  EXPECT_EQ('/', f.back());
  std::string windows = std::string("Z:") + f;
  for (char& c : windows)
    if (c == '/') c = '\\';
  EXPECT_EQ(0, std::strncmp(path, windows.c_str(), windows.size()));
}

TEST(HostSupportTest, MissingLibrary) {
  void* lib = nullptr;
  EXPECT_NE(0u, PL_LoadLibrary("./no-such-library.so", &lib));
  EXPECT_EQ(nullptr, lib);
}

// What the host's environment gives the process is read at each call.
TEST(HostSupportTest, EnvironmentIsReadAtEachCall) {
  const char* name = "ZADS_TEST_HOST_VARIABLE";
  ASSERT_EQ(0, unsetenv(name));
  EXPECT_EQ(nullptr, PL_GetEnv(name));
  ASSERT_EQ(0, setenv(name, "one", 1));
  ASSERT_NE(nullptr, PL_GetEnv(name));
  EXPECT_STREQ("one", PL_GetEnv(name));
  ASSERT_EQ(0, setenv(name, "two", 1));
  EXPECT_STREQ("two", PL_GetEnv(name));
  ASSERT_EQ(0, unsetenv(name));
  EXPECT_EQ(nullptr, PL_GetEnv(name));
  EXPECT_EQ(nullptr, PL_GetEnv(nullptr));
}

TEST(HostSupportTest, LibrarySymbolsResolve) {
  void* lib = nullptr;
  ASSERT_EQ(0u, PL_LoadLibrary("libc.so.6", &lib));
  using StrlenFn = size_t (*)(const char*);
  auto fn = reinterpret_cast<StrlenFn>(PL_GetProcAddress(lib, "strlen"));
  ASSERT_NE(nullptr, fn);
  EXPECT_EQ(3u, fn("abc"));
  EXPECT_EQ(nullptr, PL_GetProcAddress(lib, "zads_no_such_symbol"));
  PL_FreeLibrary(lib);
}

TEST(HostSupportTest, TerminationSignalSetsTheStopEvent) {
  PL_HANDLE stop = nullptr;
  ASSERT_EQ(0u, PL_InstallStopHandler(&stop));
  EXPECT_EQ(PL_WAIT_TIMEOUT, PL_WaitForSingleObject(stop, 0));
  ASSERT_EQ(0, raise(SIGTERM));  // handled: the process goes on
  EXPECT_EQ(0u, PL_WaitForSingleObject(stop, 2000));
  EXPECT_EQ(0u, PL_WaitForSingleObject(stop, 0));  // manual reset
  PL_CloseHandle(stop);
}

// POSIX: a byte that does not start a GBK character becomes '?' and the
// conversion goes on at the next byte.
TEST(HostSupportTest, BytesThatAreNotGbkBecomeQuestionMarks) {
  const struct {
    const char* gbk;
    const char* utf8;
  } cases[] = {
      {"a\xFF" "b", "a?b"},
      {"\x81 \xB4\xBA", "? \xE6\x98\xA5"},  // a lead byte before a byte that is no trail; then 春
      {"\xB4\xBA\x81", "\xE6\x98\xA5?"},  // a lead byte cut off at the end
      {"\xFF\xFF\xFF", "???"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.utf8, PL_GbkToUtf8(c.gbk)) << c.utf8;
}

// The debug console passes standard error through a pipe and writes what
// arrives to the original standard error as UTF-8, a line without its end
// when the console stops.
TEST(HostSupportTest, DebugConsoleShowsGbkAsUtf8) {
  char path[] = "debug_console_XXXXXX";
  int file = mkstemp(path);
  ASSERT_GE(file, 0);
  int saved = dup(2);
  ASSERT_GE(saved, 0);
  ASSERT_EQ(2, dup2(file, 2));
  bool started = PL_StartDebugConsole();
  if (started) {
    PL_OutputDebugString("\xB4\xBA\xCC\xEC line one\n");
    PL_OutputDebugString("x\xFFy\nno line end");
    PL_StopDebugConsole();
  }
  dup2(saved, 2);
  close(saved);
  close(file);
  ASSERT_TRUE(started);
  std::ifstream in(path, std::ios::binary);
  std::string shown((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  unlink(path);
  EXPECT_EQ("\xE6\x98\xA5\xE5\xA4\xA9 line one\nx?y\nno line end", shown);
}

// Reads what the pipe holds now (its write end is non-blocking or closed).
std::string Drain(int fd) {
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  std::string all;
  char buffer[65536];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) all.append(buffer, static_cast<size_t>(n));
  return all;
}

std::string Record(int i) { return "record " + std::to_string(i) + " of the flood\n"; }

// The engine's side: into a full pipe nothing waits; what did not fit is
// counted, and the count goes ahead of the next record that fits.
TEST(HostSupportTest, DebugOutputIntoAFullPipeDropsAndTellsTheCount) {
  int fds[2];
  ASSERT_EQ(0, pipe(fds));
  ASSERT_EQ(0, fcntl(fds[1], F_SETFL, O_NONBLOCK));
  PosixSetDebugOutput(fds[1]);
  const int total = 20000;  // far more than a pipe holds
  for (int i = 0; i < total; ++i) PL_OutputDebugString(Record(i).c_str());
  std::string fitted = Drain(fds[0]);
  PL_OutputDebugString("after\n");
  // A batch longer than PIPE_BUF goes in pieces cut at line ends.
  std::string batch;
  for (int i = 0; i < 400; ++i) batch += Record(i);
  PL_OutputDebugString(batch.c_str());
  std::string later = Drain(fds[0]);
  PosixResetDebugOutput();
  close(fds[0]);
  close(fds[1]);

  // Every record either reached the pipe, whole and in order, or was
  // counted in a marked line (one may fit between records that did not).
  const std::string marker = kDebugDroppedMarker;
  const size_t tail = later.find("after\n");
  ASSERT_NE(tail, std::string::npos) << later;
  EXPECT_EQ(later.substr(tail), "after\n" + batch);
  std::string all = fitted + later.substr(0, tail);
  uint64_t shown = 0, counted = 0;
  int last = -1;
  for (size_t at = 0; at < all.size();) {
    size_t end = all.find('\n', at);
    ASSERT_NE(end, std::string::npos);
    std::string line = all.substr(at, end + 1 - at);
    if (line.compare(0, marker.size(), marker) == 0) {
      counted += std::stoull(line.substr(marker.size()));
    } else {
      int i = std::stoi(line.substr(7));
      EXPECT_EQ(Record(i), line);
      EXPECT_GT(i, last);
      last = i;
      ++shown;
    }
    at = end + 1;
  }
  EXPECT_GT(shown, 0u);
  EXPECT_GT(counted, 0u);
  EXPECT_EQ(static_cast<uint64_t>(total), shown + counted);
}

// The console's side: the engine's count is shown as a line of the host's
// and added to what the stop reports; a standard error nobody reads costs
// records, never a wait.
TEST(HostSupportTest, DebugConsoleCountsDropsAndNeverHoldsTheWriter) {
  int saved = dup(2);
  ASSERT_GE(saved, 0);
  char path[] = "debug_console_XXXXXX";
  int file = mkstemp(path);
  ASSERT_GE(file, 0);
  ASSERT_EQ(2, dup2(file, 2));
  bool started = PL_StartDebugConsole();
  uint64_t told = 0;
  if (started) {
    PL_OutputDebugString("one\n");
    PL_OutputDebugString((std::string(kDebugDroppedMarker) + "5\n").c_str());
    PL_OutputDebugString("two\n");
    told = PL_StopDebugConsole();
  }
  close(file);

  // The writer given up on ends later, into a pipe that may be closed by
  // then: as in the host, that costs a write, not the process.
  signal(SIGPIPE, SIG_IGN);
  int unread[2];
  ASSERT_EQ(0, pipe(unread));
  ASSERT_EQ(2, dup2(unread[1], 2));
  close(unread[1]);
  bool startedUnread = PL_StartDebugConsole();
  uint64_t lost = 0;
  std::future<void> flood;
  if (startedUnread) {
    flood = std::async(std::launch::async, [] {
      for (int i = 0; i < 300000; ++i) PL_OutputDebugString(Record(i).c_str());  // about 8 MB
    });
  }
  // A guard against a hang, not a speed target.
  const bool floodEnded = !startedUnread || flood.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  if (!floodEnded) Drain(unread[0]);  // let it end
  if (startedUnread) lost = PL_StopDebugConsole();  // gives up its writer after 2 s
  dup2(saved, 2);
  close(saved);
  std::string reached = Drain(unread[0]);
  close(unread[0]);

  ASSERT_TRUE(started);
  std::ifstream in(path, std::ios::binary);
  std::string shown((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  unlink(path);
  EXPECT_EQ("one\nzads-host: 5 debug records dropped here: standard error was not read fast enough\ntwo\n", shown);
  EXPECT_EQ(5u, told);

  ASSERT_TRUE(startedUnread);
  EXPECT_TRUE(floodEnded) << "a writer waited for a standard error nobody reads";
  EXPECT_GT(lost, 100000u);
  EXPECT_EQ(Record(0), reached.substr(0, Record(0).size()));
}

TEST(HostSupportTest, OpenFileLimitRisesToTheHardLimit) {
  rlimit saved{};
  ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &saved));
  if (saved.rlim_max < 64) GTEST_SKIP() << "hard limit too low to lower";
  rlimit lower = saved;
  lower.rlim_cur = saved.rlim_max - 1;
  ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &lower));
  uint64_t before = 0, after = 0;
  EXPECT_TRUE(PL_RaiseOpenFileLimit(&before, &after));
  EXPECT_EQ(static_cast<uint64_t>(lower.rlim_cur), before);
  EXPECT_EQ(static_cast<uint64_t>(saved.rlim_max), after);
  rlimit now{};
  ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &now));
  EXPECT_EQ(saved.rlim_max, now.rlim_cur);
  EXPECT_FALSE(PL_RaiseOpenFileLimit(&before, &after));  // at the hard limit already
  setrlimit(RLIMIT_NOFILE, &saved);
}

class ListenerTableTest : public NetFixture {};

// The socket tables name this process's listener; a socket bound without
// listening is nobody's listener.
TEST_F(ListenerTableTest, WhoListensFindsThisProcess) {
  EXPECT_EQ(PL_LISTENER_THIS_PROCESS, PL_WhoListens(listenPort_));
  PL_SOCKET probe = PL_INVALID_SOCKET;
  ASSERT_EQ(0u, PL_SocketCreate(&probe));
  ASSERT_EQ(0u, PL_SocketBind(probe, Loopback(), 0));
  uint16_t bound = PosixSocketLocalPort(probe);
  EXPECT_EQ(PL_LISTENER_NONE, PL_WhoListens(bound));  // bound, not listening
  EXPECT_EQ(0u, PL_CloseSocket(probe));
}

}  // namespace
