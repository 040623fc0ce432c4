// Win32 backend: the lingering close of accepted connections. A close with
// unread input resets the connection, and a Windows client's stack may drop
// the replies it has received but not yet read when the reset arrives. So
// the sending side is shut first (the FIN follows the last reply) and the
// socket is handed to a thread that reads and discards its input until the
// peer closes too, or kLingerMs have passed, and only then closes it.
// Nothing waits for a lingering socket. The thread runs only while sockets
// linger and keeps the module loaded, and Winsock started (a WSAStartup of
// its own, so that the host's WSACleanup does not pull the sockets away from
// under it), until it has ended. Each drain reads at most kDrainCapBytes,
// under the lock that every close takes: a peer that keeps sending holds
// neither the thread nor a close for longer than that, and is closed at its
// deadline all the same.
#define FD_SETSIZE 1024  // sockets one select call watches
#include <winsock2.h>
#include <windows.h>

#include <deque>

#include "linger.h"

namespace {

constexpr DWORD kLingerMs = 2000;
constexpr size_t kMaxLingering = 1024;  // beyond it the oldest is closed at once
constexpr long kSelectSliceMs = 100;    // new sockets join the watch this soon
// read from one socket per wake-up: what a client's stack holds of a few
// requests, and a bound on the time the lock is held for one socket
constexpr int kDrainCapBytes = 16 * 1024;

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

// Reads and discards what is there, kDrainCapBytes at most; true once the
// peer has closed or the connection failed.
bool Drain(SOCKET s) {
  char sink[4096];
  for (int read = 0; read < kDrainCapBytes;) {
    const int n = recv(s, sink, sizeof sink, 0);
    if (n > 0) {
      read += n;
      continue;
    }
    if (n == 0) return true;
    return WSAGetLastError() != WSAEWOULDBLOCK;
  }
  return false;  // more to read: the next wake-up, or the deadline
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
      WSACleanup();  // the thread's own start (Win32Linger)
      FreeLibraryAndExitThread(static_cast<HMODULE>(module), 0);
    }
    const DWORD left = st.queue.front().deadline - now;
    if (left < wait) wait = left;
    for (size_t i = 0; i < st.queue.size() && i < FD_SETSIZE; ++i) FD_SET(st.queue[i].socket, &watch);
    LeaveCriticalSection(&st.lock);

    timeval timeout{0, static_cast<long>(wait) * 1000};
    const int ready = select(0, &watch, nullptr, nullptr, &timeout);
    if (ready == 0) continue;
    if (ready < 0) {
      // A socket of the set closed under the call (an eviction), or
      // Winsock gone: the next round rebuilds the set, after a pause so
      // that a failure for good cannot spin; the deadlines still end it.
      Sleep(kSelectSliceMs);
      continue;
    }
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
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) {  // Winsock gone: close now
      closesocket(s);
      st.queue.pop_back();
      LeaveCriticalSection(&st.lock);
      return;
    }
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
      WSACleanup();
      closesocket(s);  // no thread: close now
      st.queue.pop_back();
    }
  }
  LeaveCriticalSection(&st.lock);
}
