// Win32 backend: blocking client sockets for the protocol client, the tools
// and the tests.
#include <winsock2.h>

#include <climits>
#include <cstring>

#include "platform/platform.h"

namespace {

// Largest piece handed to one send() or recv() call (its length is an int).
const size_t kSendPieceMax = INT_MAX;
// A send that cannot make progress for this long fails with 10060 (the peer
// stopped reading).
const DWORD kSendStallMs = 30000;

// The select() timeout for ms: null (wait for ever) for PL_INFINITE.
timeval* Timeout(uint32_t ms, timeval* tv) {
  // select() takes a null timeval as no limit. Otherwise the result points into the caller's tv,
  // which must outlive the select() call. 1500 ms becomes 1 s and 500000 us, and 0 ms makes
  // select() poll.
  if (ms == PL_INFINITE) return nullptr;
  tv->tv_sec = static_cast<long>(ms / 1000);
  tv->tv_usec = static_cast<long>((ms % 1000) * 1000);
  return tv;
}

uint32_t SetBlocking(SOCKET s, bool blocking) {
  u_long nonBlocking = blocking ? 0 : 1;
  return ioctlsocket(s, FIONBIO, &nonBlocking) == 0 ? 0 : WSAGetLastError();
}

// Connects a non-blocking socket and waits for the outcome within the
// timeout: 0, the connect's error, or 10060.
uint32_t ConnectWithin(SOCKET s, const sockaddr_in& to, uint32_t timeoutMs) {
  // The socket must already be non-blocking, or connect() itself would wait and the timeout would
  // have no effect.
  if (connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof(to)) == 0) return 0;
  uint32_t error = WSAGetLastError();
  // WSAEWOULDBLOCK only means that the attempt is under way; other codes are final.
  if (error != WSAEWOULDBLOCK) return error;
  fd_set writable, failed;
  FD_ZERO(&writable);
  FD_ZERO(&failed);
  FD_SET(s, &writable);
  // Winsock reports a failed connect in the except set and a successful one in the write set, so
  // both are watched. With the write set alone, a refusal would look like a timeout.
  FD_SET(s, &failed);
  timeval tv;
  int ready = select(0, nullptr, &writable, &failed, Timeout(timeoutMs, &tv));
  if (ready == SOCKET_ERROR) return WSAGetLastError();
  if (ready == 0) return WSAETIMEDOUT;
  if (FD_ISSET(s, &writable)) return 0;
  int soError = 0;
  int length = sizeof(soError);
  if (getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soError), &length) != 0)
    return WSAGetLastError();
  // The except set already tells of a failure, so an empty SO_ERROR must not come back as 0, which
  // means connected.
  return soError != 0 ? static_cast<uint32_t>(soError) : WSAECONNREFUSED;
}

// Each step runs only while error is 0, so the first failure is the one returned. The address goes
// in as it stands, in network byte order, while the port is in host order. *socket is written only
// on success.
uint32_t Connect(uint32_t address, uint16_t port, uint32_t localAddress, uint32_t timeoutMs,
                 PL_SOCKET* socket) {
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return WSAGetLastError();
  uint32_t error = 0;
  // With 0 the system picks the local address. After a bind it still picks the port, as sin_port
  // stays 0.
  if (localAddress != 0) {
    sockaddr_in local;
    std::memset(&local, 0, sizeof(local));
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = localAddress;
    if (bind(s, reinterpret_cast<const sockaddr*>(&local), sizeof(local)) != 0)
      error = WSAGetLastError();
  }
  if (error == 0) error = SetBlocking(s, false);
  if (error == 0) {
    sockaddr_in to;
    std::memset(&to, 0, sizeof(to));
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = address;
    to.sin_port = htons(port);
    error = ConnectWithin(s, to, timeoutMs);
  }
  // Send and Recv count on a blocking socket: left non-blocking, send() would fail with
  // WSAEWOULDBLOCK as soon as the buffer is full.
  if (error == 0) error = SetBlocking(s, true);
  if (error == 0) {
    DWORD stall = kSendStallMs;
    if (setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&stall),
                   sizeof(stall)) != 0)
      error = WSAGetLastError();
  }
  // The code was saved before closesocket(), which may change the thread's last error.
  if (error != 0) {
    closesocket(s);
    return error;
  }
  *socket = s;
  return 0;
}

uint32_t Send(PL_SOCKET socket, const void* data, size_t length) {
  const char* p = static_cast<const char*>(data);
  // send() may take less than it was offered, so the loop goes on from the first unsent byte.
  // After an error, part of the data may already have gone out.
  while (length > 0) {
    // The cap keeps the cast within int: of 3000000000 bytes the first call is offered 2147483647.
    int piece = static_cast<int>(length < kSendPieceMax ? length : kSendPieceMax);
    int sent = send(socket, p, piece, 0);
    if (sent == SOCKET_ERROR) return WSAGetLastError();
    p += sent;
    length -= static_cast<size_t>(sent);
  }
  return 0;
}

uint32_t Recv(PL_SOCKET socket, void* data, size_t length, size_t* received,
              uint32_t timeoutMs) {
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(socket, &readable);
  timeval tv;
  // The socket is blocking, so the time limit comes from this wait and not from recv().
  int ready = select(0, &readable, nullptr, nullptr, Timeout(timeoutMs, &tv));
  if (ready == SOCKET_ERROR) return WSAGetLastError();
  if (ready == 0) return WSAETIMEDOUT;
  int piece = static_cast<int>(length < kSendPieceMax ? length : kSendPieceMax);
  int n = recv(socket, static_cast<char*>(data), piece, 0);
  if (n == SOCKET_ERROR) return WSAGetLastError();
  // A count of 0 for a non-zero length means that the peer has closed its side; the call still
  // returns 0.
  if (received != nullptr) *received = static_cast<size_t>(n);
  return 0;
}

// The Winsock code of the last failed client call of this thread.
thread_local uint32_t lastError = 0;
thread_local char lastErrorText[256];

// A success stores 0 too, so the error text is empty after it.
uint32_t Remember(uint32_t error) {
  lastError = error;
  return error;
}

}  // namespace

uint32_t PL_ClientConnect(uint32_t address, uint16_t port, uint32_t localAddress,
                          uint32_t timeoutMs, PL_SOCKET* socket) {
  return Remember(Connect(address, port, localAddress, timeoutMs, socket));
}

uint32_t PL_ClientSend(PL_SOCKET socket, const void* data, size_t length) {
  return Remember(Send(socket, data, length));
}

uint32_t PL_ClientRecv(PL_SOCKET socket, void* data, size_t length, size_t* received,
                       uint32_t timeoutMs) {
  return Remember(Recv(socket, data, length, received, timeoutMs));
}

// FormatMessage's text of the code, without its closing period and line end.
const char* PL_ClientErrorText() {
  // If FormatMessageA has no text for the code, n is 0 and the result stays empty. The buffer
  // belongs to the thread and is overwritten by its next call.
  lastErrorText[0] = '\0';
  if (lastError == 0) return lastErrorText;
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                           lastError, 0, lastErrorText, sizeof lastErrorText, nullptr);
  // "Timed out.\r\n" has n = 12 and is cut to 9.
  while (n > 0 && (lastErrorText[n - 1] == '\r' || lastErrorText[n - 1] == '\n' ||
                   lastErrorText[n - 1] == ' ' || lastErrorText[n - 1] == '.')) {
    --n;
  }
  lastErrorText[n < sizeof lastErrorText ? n : 0] = '\0';
  return lastErrorText;
}

// Lingering for zero seconds makes closesocket() reset the connection and drop unsent data. The
// result bypasses Remember, so the text of an earlier failure stays available.
uint32_t PL_ClientAbort(PL_SOCKET socket) {
  linger abort;
  abort.l_onoff = 1;
  abort.l_linger = 0;
  setsockopt(socket, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abort),
             sizeof(abort));
  return closesocket(socket) == 0 ? 0 : WSAGetLastError();
}

uint32_t PL_ClientClose(PL_SOCKET socket) {
  return closesocket(socket) == 0 ? 0 : WSAGetLastError();
}

uint32_t PL_NetStartup() {
  WSADATA data;
  // WSAStartup returns its error code directly. Each successful call needs its own PL_NetCleanup.
  return static_cast<uint32_t>(WSAStartup(MAKEWORD(2, 2), &data));
}

void PL_NetCleanup() { WSACleanup(); }
