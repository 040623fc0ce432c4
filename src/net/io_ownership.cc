// Ownership of a client's I/O between the workers, the listener and the
// threads that release clients.
#include "net/io_ownership.h"

#include <cstring>

#include "engine/guard.h"
#include "engine/log.h"
#include "engine/messages.h"
#include "engine/state.h"
#include "engine/tokens.h"

namespace {

thread_local ClientContext* HandledHere = nullptr;

struct TableLock {
  TableLock() { PL_EnterCriticalSection(&ClientTable.lock); }
  ~TableLock() { PL_LeaveCriticalSection(&ClientTable.lock); }
  TableLock(const TableLock&) = delete;
  TableLock& operator=(const TableLock&) = delete;
};

// One socket operation to post, taken from the context under the lock.
struct PendingPost {
  PL_SOCKET socket;
  PL_WSABUF window;
  PL_OVERLAPPED* overlapped;
  bool receive;
};

// Marks the context's current operation outstanding and says what to post;
// caller holds the lock and owns the context. From here on a release by
// another thread closes the socket and leaves the record to the completion
// (or to the failed post below).
PendingPost MarkOutstanding(ClientContext* ctx) {
  std::memset(&ctx->overlapped, 0, sizeof(ctx->overlapped));
  ctx->ioState = kIoOutstanding;
  return PendingPost{ctx->socket, ctx->wsaBuf, &ctx->overlapped, ctx->ioKind == 1};
}

// Posts outside the table lock: the send or receive system call (for a
// loopback send, the peer's whole receive path) is the longest part of a
// request and needs no lock. The socket may have been closed by a release
// in between; the post then fails at once. A post that fails at once queues
// nothing, so the client is released here, now with the lock.
void Post(ClientContext* ctx, const PendingPost& post) {
  PL_WSABUF window = post.window;
  uint32_t err = post.receive ? PL_WSARecv(post.socket, &window, post.overlapped)
                              : PL_WSASend(post.socket, &window, post.overlapped);
  if (err == 0 || err == PL_ERROR_IO_PENDING) return;
  TableLock lock;
  if (ctx->clientAddr != 0) INTER_FreeSockResource(ctx);
}

}  // namespace

ClientContext* NET_HandledByThisThread() { return HandledHere; }

void NET_ReleaseByOther(ClientContext* ctx) {
  if (ctx->clientAddr == 0) return;
  if (ctx->ioState == kIoIdle) {
    INTER_FreeSockResource(ctx);
    return;
  }
  ZADS_Guard("INTER_FreeSockResource Exception is catched!\r\n", [&] {
    if (ctx->socket != PL_INVALID_SOCKET) {
      PL_CloseSocket(ctx->socket);  // the outstanding operation completes with an error
      ctx->socket = PL_INVALID_SOCKET;
    }
    if (ctx->ioState == kIoOutstanding || ctx == HandledHere) {
      // Nobody else uses the file now (no worker handles the context, or the
      // caller is the handler itself), so the store can replace or delete it
      // as soon as this returns. The buffers stay: a receive may still be
      // writing into them, or the handler still reads them.
      if (ctx->fileEvent != nullptr) {
        PL_CloseHandle(ctx->fileEvent);
        ctx->fileEvent = nullptr;
      }
      if (ZADS_FileOpen(ctx->fileHandle)) PL_CloseHandle(ctx->fileHandle);
      ctx->fileHandle = PL_INVALID_HANDLE_VALUE;
      ctx->resourceName[0] = '\0';
    }
    if (!ctx->releasePending && TOK_UploadLockHolder() == ctx->clientAddr) {
      TOK_ReleaseUploadLock();
    }
  });
  ctx->releasePending = 1;
}

bool NET_BeginHandling(ClientContext* ctx) {
  TableLock lock;
  if (ctx->clientAddr == 0) return false;
  ctx->ioState = kIoHandling;
  if (ctx->releasePending) {
    INTER_FreeSockResource(ctx);
    return false;
  }
  HandledHere = ctx;
  return true;
}

void NET_Continue(ClientContext* ctx, TrnNext next) {
  HandledHere = nullptr;
  PendingPost post;
  {
    TableLock lock;
    if (ctx->clientAddr == 0) return;  // a handler released it already
    if (next == TrnNext::kRelease || ctx->releasePending || ctx->socket == PL_INVALID_SOCKET) {
      INTER_FreeSockResource(ctx);
      return;
    }
    post = MarkOutstanding(ctx);
  }
  Post(ctx, post);
}

void NET_EndOperation(ClientContext* ctx) {
  if (HandledHere == ctx) HandledHere = nullptr;
  TableLock lock;
  if (ctx->clientAddr != 0) INTER_FreeSockResource(ctx);
}

void NET_AdmitClient(ClientContext* ctx, PL_SOCKET socket, uint32_t address) {
  {
    TableLock lock;
    // Released (idle sweep) between registration and now: nothing to do.
    if (ctx->clientAddr != address || ctx->socket != socket || ctx->releasePending) return;
    if (PL_AssociateSocket(CompletionPort, socket, reinterpret_cast<uintptr_t>(ctx)) != 0) {
      PL_CloseSocket(socket);
      ctx->socket = PL_INVALID_SOCKET;
      return;  // stays registered, idle, until a sweep or a reconnect
    }
    ctx->ioState = kIoHandling;
    std::memset(&ctx->overlapped, 0, sizeof(ctx->overlapped));
    TRN_PrepareHeaderReceive(ctx);
    RSM_StampActive(ctx);
  }
  char dotted[16];
  PL_InetNtoa(address, dotted);
  LOG_Write("============================================================\n");
  LOG_Write(MSG_CLIENT_CONNECTED, dotted);
  PendingPost post;
  {
    TableLock lock;
    if (ctx->releasePending || ctx->socket == PL_INVALID_SOCKET) {
      INTER_FreeSockResource(ctx);
      return;
    }
    post = MarkOutstanding(ctx);
  }
  Post(ctx, post);
}
