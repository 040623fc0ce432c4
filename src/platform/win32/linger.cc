// Win32 backend: the lingering close of accepted connections. A close with
// unread input resets the connection, and a Windows client's stack may drop
// the replies it has received but not yet read when the reset arrives. So
// the sending side is shut first (the FIN follows the last reply) and the
// socket is handed to a thread that reads and discards its input until the
// peer closes too, or kLingerMs have passed, and only then closes it.
// Nothing waits for a lingering socket. The thread runs only while sockets
// linger and keeps the module loaded until it has ended.
#define FD_SETSIZE 1024  // sockets one select call watches
#include <winsock2.h>
#include <windows.h>

#include <deque>

#include "linger.h"

namespace {

constexpr DWORD kLingerMs = 2000;
constexpr size_t kMaxLingering = 1024;  // beyond it the oldest is closed at once
constexpr long kSelectSliceMs = 100;    // new sockets join the watch this soon

struct Entry {
  SOCKET socket;
  DWORD deadline;  // tick count
};

struct LingerState {
  CRITICAL_SECTION lock;
  std::deque<Entry> queue;  // in deadline order; guarded by lock
  bool running = false;     // guarded by lock
  LingerState() { InitializeCriticalSection(&lock); }
};

LingerState& State() {
  static LingerState* state = new LingerState;  // never torn down
  return *state;
}

bool Expired(const Entry& e, DWORD now) { return static_cast<LONG>(now - e.deadline) >= 0; }

// Reads and discards what is there; true once the peer has closed or the
// connection failed.
bool Drain(SOCKET s) {
  char sink[4096];
  for (;;) {
    int n = recv(s, sink, sizeof sink, 0);
    if (n > 0) continue;
    if (n == 0) return true;
    return WSAGetLastError() != WSAEWOULDBLOCK;
  }
}

DWORD WINAPI Run(LPVOID module) {
  LingerState& st = State();
  for (;;) {
    fd_set watch;
    FD_ZERO(&watch);
    DWORD wait = kSelectSliceMs;
    EnterCriticalSection(&st.lock);
    const DWORD now = GetTickCount();
    while (!st.queue.empty() && Expired(st.queue.front(), now)) {
      closesocket(st.queue.front().socket);
      st.queue.pop_front();
    }
    if (st.queue.empty()) {
      st.running = false;
      LeaveCriticalSection(&st.lock);
      FreeLibraryAndExitThread(static_cast<HMODULE>(module), 0);
    }
    const DWORD left = st.queue.front().deadline - now;
    if (left < wait) wait = left;
    for (size_t i = 0; i < st.queue.size() && i < FD_SETSIZE; ++i) FD_SET(st.queue[i].socket, &watch);
    LeaveCriticalSection(&st.lock);

    timeval timeout{0, static_cast<long>(wait) * 1000};
    if (select(0, &watch, nullptr, nullptr, &timeout) <= 0) continue;
    EnterCriticalSection(&st.lock);
    for (auto it = st.queue.begin(); it != st.queue.end();) {
      if (FD_ISSET(it->socket, &watch) && Drain(it->socket)) {
        closesocket(it->socket);
        it = st.queue.erase(it);
      } else {
        ++it;
      }
    }
    LeaveCriticalSection(&st.lock);
  }
}

}  // namespace

void Win32Linger(SOCKET s) {
  u_long nonBlocking = 1;
  ioctlsocket(s, FIONBIO, &nonBlocking);
  LingerState& st = State();
  EnterCriticalSection(&st.lock);
  while (st.queue.size() >= kMaxLingering) {
    closesocket(st.queue.front().socket);
    st.queue.pop_front();
  }
  st.queue.push_back(Entry{s, GetTickCount() + kLingerMs});
  if (!st.running) {
    HMODULE self = nullptr;
    // The thread holds the module until it ends, so an unload cannot pull
    // its code away while sockets linger.
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCSTR>(&Run),
                       &self);
    HANDLE thread = CreateThread(nullptr, 0, Run, self, 0, nullptr);
    if (thread != nullptr) {
      CloseHandle(thread);
      st.running = true;
    } else {
      if (self != nullptr) FreeLibrary(self);
      closesocket(s);  // no thread: close now
      st.queue.pop_back();
    }
  }
  LeaveCriticalSection(&st.lock);
}
