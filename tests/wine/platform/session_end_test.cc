// The end of the session (log-off, shut-down) stops the host: a console
// process with user32 loaded gets it as WM_QUERYENDSESSION and
// WM_ENDSESSION on a top-level window only, not as a console event.
//
// Wine makes a top-level window only with a display driver: without X, the
// prefix needs HKCU\Software\Wine\Drivers Graphics=null. Where no top-level
// window can be made at all, the tests are skipped.
#include <gtest/gtest.h>

#include <string>

#include "platform/platform.h"

namespace {

// The session window of that process, within timeoutMs.
HWND FindSessionWindow(DWORD process, uint32_t timeoutMs) {
  const uint32_t start = PL_GetTickCount();
  for (;;) {
    HWND found = nullptr;
    while ((found = FindWindowExA(nullptr, found, PL_SESSION_WINDOW_CLASS, nullptr)) != nullptr) {
      DWORD owner = 0;
      GetWindowThreadProcessId(found, &owner);
      if (owner == process) return found;
    }
    if (PL_GetTickCount() - start > timeoutMs) return nullptr;
    PL_Sleep(20);
  }
}

bool TopLevelWindowsCanBeMade() {
  HWND probe = CreateWindowExA(0, "STATIC", "probe", WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr,
                               GetModuleHandleA(nullptr), nullptr);
  if (probe == nullptr) return false;
  DestroyWindow(probe);
  return true;
}

}  // namespace

TEST(Win32SessionEnd, LogOffAndShutDownSignalTheStopEvent) {
  if (!TopLevelWindowsCanBeMade()) GTEST_SKIP() << "no desktop to make a top-level window on";
  PL_HANDLE stop = nullptr;
  ASSERT_EQ(0u, PL_InstallStopHandler(&stop));
  HWND window = FindSessionWindow(GetCurrentProcessId(), 5000);
  ASSERT_NE(nullptr, window) << "no session window";
  // top-level (a message-only window gets no broadcast) and hidden
  EXPECT_EQ(nullptr, GetParent(window));
  EXPECT_FALSE(IsWindowVisible(window));

  DWORD_PTR answer = 0;
  ASSERT_NE(0, SendMessageTimeoutA(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_BLOCK, 5000,
                                   &answer));
  EXPECT_EQ(TRUE, static_cast<BOOL>(answer)) << "the host agrees to end the session";
  // The session goes on after all (another program refused): no stop.
  ASSERT_NE(0, SendMessageTimeoutA(window, WM_ENDSESSION, FALSE, ENDSESSION_LOGOFF, SMTO_BLOCK, 5000,
                                   &answer));
  EXPECT_EQ(PL_WAIT_TIMEOUT, PL_WaitForSingleObject(stop, 200));
  // The session ends: the stop is signalled while the message is held.
  ASSERT_NE(0, PostMessageA(window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF));
  EXPECT_EQ(0u, PL_WaitForSingleObject(stop, 5000));
  PL_CloseHandle(stop);
}

// zads-host.exe (beside the tests' folder) with its engine running stops
// cleanly, exit code 0, when the session ends.
TEST(Win32SessionEnd, TheHostStopsCleanlyAtLogOff) {
  if (!TopLevelWindowsCanBeMade()) GTEST_SKIP() << "no desktop to make a top-level window on";
  char self[MAX_PATH];
  const DWORD n = GetModuleFileNameA(nullptr, self, sizeof self);
  ASSERT_GT(n, 0u);
  std::string folder(self, n);
  folder.resize(folder.find_last_of('\\') + 1);
  const std::string host = folder + "..\\zads-host.exe";
  if (GetFileAttributesA(host.c_str()) == INVALID_FILE_ATTRIBUTES) GTEST_SKIP() << "no " << host;
  ASSERT_EQ(0u, PL_NetStartup());
  uint32_t loopback = 0, from = 0;
  ASSERT_TRUE(PL_InetAddr("127.0.0.1", &loopback));
  ASSERT_TRUE(PL_InetAddr("127.0.0.5", &from));
  PL_SOCKET busy = PL_INVALID_SOCKET;
  if (PL_ClientConnect(loopback, 9465, from, 1000, &busy) == 0) {
    PL_ClientClose(busy);
    GTEST_SKIP() << "port 9465 is in use";
  }

  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child{};
  std::string command = "\"" + host + "\"";
  ASSERT_TRUE(CreateProcessA(host.c_str(), &command[0], nullptr, nullptr, FALSE, 0, nullptr,
                             (folder + "..").c_str(), &startup, &child))
      << GetLastError();
  // the engine serves: the session ends under a running engine
  bool serving = false;
  const uint32_t start = PL_GetTickCount();
  while (!serving && PL_GetTickCount() - start < 60000 &&
         WaitForSingleObject(child.hProcess, 0) == WAIT_TIMEOUT) {
    PL_SOCKET s = PL_INVALID_SOCKET;
    serving = PL_ClientConnect(loopback, 9465, from, 1000, &s) == 0;
    if (serving) PL_ClientClose(s);
    else PL_Sleep(100);
  }
  HWND window = serving ? FindSessionWindow(child.dwProcessId, 10000) : nullptr;
  EXPECT_TRUE(serving) << "the host did not come up";
  EXPECT_NE(nullptr, window) << "the host made no session window";
  if (window != nullptr) {
    DWORD_PTR answer = 0;
    EXPECT_NE(0, SendMessageTimeoutA(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_BLOCK,
                                     5000, &answer));
    EXPECT_EQ(TRUE, static_cast<BOOL>(answer));
    // Held until the host has exited: the call ends with the window.
    SendMessageTimeoutA(window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_BLOCK, 30000, &answer);
  }
  const DWORD waited = WaitForSingleObject(child.hProcess, 30000);
  EXPECT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), waited) << "the host did not stop";
  if (waited != WAIT_OBJECT_0) TerminateProcess(child.hProcess, 99);  // the test's own child
  DWORD code = 99;
  GetExitCodeProcess(child.hProcess, &code);
  EXPECT_EQ(0u, code) << "the host did not stop cleanly";
  CloseHandle(child.hThread);
  CloseHandle(child.hProcess);
  PL_NetCleanup();
}
