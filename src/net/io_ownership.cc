// Ownership of a client's I/O between the workers, the listener and the
// threads that release clients. The release itself is the client table's
// (RSM_ReleaseByOther, RSM_FinishRelease): this file decides when the owner
// finishes one, and calls the table to do it.
#include "net/io_ownership.h"

#include <cstring>

#include "base/log.h"
#include "base/messages.h"

namespace {

thread_local ClientContext* HandledHere = nullptr;

// One socket operation to post, taken from the context under the lock.
struct PendingPost {
  PL_SOCKET socket = PL_INVALID_SOCKET;  // none: nothing to post
  PL_WSABUF window[2]{};                 // a send's second buffer: the reply's data
  PL_OVERLAPPED* overlapped = nullptr;
  bool receive = false;
};

// Marks the context's current operation outstanding and says what to post;
// caller holds the lock and owns the context. From here on a release by
// another thread closes the socket and leaves the record to the completion
// (or to the failed post below).
PendingPost MarkOutstanding(ClientContext* ctx) {
  std::memset(&ctx->overlapped, 0, sizeof(ctx->overlapped));
  ctx->ioState = kIoOutstanding;
  PendingPost post;
  post.socket = ctx->socket;
  post.window[0] = ctx->wsaBuf;
  post.window[1] = ctx->dataBuf;
  post.overlapped = &ctx->overlapped;
  post.receive = ctx->ioKind == 1;
  return post;
}

// A reconnect left on a slot by a release, to be admitted once the table
// lock is left.
struct Successor {
  bool waiting = false;
  PL_SOCKET socket = PL_INVALID_SOCKET;
  uint32_t address = 0;
};

// The owner completes a release (caller holds the lock).
Successor FinishRelease(ClientTableRecord* table, ClientContext* ctx) REQUIRES(table->lock) {
  Successor next;
  next.address = ctx->session.clientAddr;
  next.waiting = next.address != 0 && RSM_FinishRelease(table, ctx, &next.socket);
  return next;
}

// Admits the successor a release left on the slot (without the lock).
void AdmitSuccessor(ClientTableRecord* table, ClientContext* ctx, const Successor& next) {
  if (next.waiting) NET_AdmitClient(table, ctx, next.socket, next.address);
}

// Posts outside the table lock: the send or receive system call (for a
// loopback send, the peer's whole receive path) is the longest part of a
// request and needs no table lock. It holds the slot's post lock instead,
// which a release by another thread takes to close the socket: so the
// socket is never closed under the call (Windows may give a closed
// socket's handle value to the next accepted connection, and the post
// would then land on another client's socket), and a release that closed
// it before the call is seen here (the record's socket is no longer the
// one to post on) and the post is not made. The post lock is released
// before anything else: once the call has returned, the completion may be
// handled by another worker. A post that fails at once (or is not made)
// queues nothing, so the client is released here, now with the lock.
void Post(ClientTableRecord* table, ClientContext* ctx, const PendingPost& post) {
  PL_WSABUF window[2] = {post.window[0], post.window[1]};
  uint32_t err = PL_WSAENOTSOCK;
  {
    MutexLock posting(RSM_PostLock(table, ctx));
    if (ctx->socket == post.socket) {
      err = post.receive ? PL_WSARecv(post.socket, &window[0], post.overlapped)
                         : PL_WSASendGather(post.socket, window, window[1].len != 0 ? 2 : 1,
                                            post.overlapped);
    }
  }
  if (err == 0 || err == PL_ERROR_IO_PENDING) return;
  Successor next;
  {
    MutexLock hold(&table->lock);
    next = FinishRelease(table, ctx);
  }
  AdmitSuccessor(table, ctx, next);
}

}  // namespace

ClientContext* NET_HandledByThisThread() { return HandledHere; }

bool NET_BeginHandling(ClientTableRecord* table, ClientContext* ctx) {
  Successor next;
  {
    MutexLock hold(&table->lock);
    if (ctx->session.clientAddr == 0) return false;
    ctx->ioState = kIoHandling;
    if (!ctx->releasePending) {
      HandledHere = ctx;
      return true;
    }
    next = FinishRelease(table, ctx);
  }
  AdmitSuccessor(table, ctx, next);
  return false;
}

void NET_Continue(ClientTableRecord* table, ClientContext* ctx, TrnNext next) {
  HandledHere = nullptr;
  PendingPost post;
  Successor waiting;
  {
    MutexLock hold(&table->lock);
    if (ctx->session.clientAddr == 0) return;  // a handler released it already
    if (next != TrnNext::kRelease && !ctx->releasePending && ctx->socket != PL_INVALID_SOCKET) {
      post = MarkOutstanding(ctx);
    } else {
      waiting = FinishRelease(table, ctx);
    }
  }
  if (post.socket != PL_INVALID_SOCKET) {
    Post(table, ctx, post);
  } else {
    AdmitSuccessor(table, ctx, waiting);
  }
}

void NET_EndOperation(ClientTableRecord* table, ClientContext* ctx) {
  if (HandledHere == ctx) HandledHere = nullptr;
  Successor next;
  {
    MutexLock hold(&table->lock);
    next = FinishRelease(table, ctx);
  }
  AdmitSuccessor(table, ctx, next);
}

void NET_AdmitClient(ClientTableRecord* table, ClientContext* ctx, PL_SOCKET socket,
                     uint32_t address) {
  // A connection superseded while it was being admitted hands the slot to
  // the next one at once: each round admits one, without recursion.
  for (;;) {
    {
      MutexLock hold(&table->lock);
      // Released (idle sweep) between registration and now: nothing to do.
      if (ctx->session.clientAddr != address || ctx->socket != socket || ctx->releasePending) return;
      if (PL_AssociateSocket(table->port, socket, reinterpret_cast<uintptr_t>(ctx)) != 0) {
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
    {
      LogBatch batch;
      LOG_Write("============================================================\n");
      LOG_Write(MSG_CLIENT_CONNECTED, dotted);
    }
    PendingPost post;
    Successor next;
    {
      MutexLock hold(&table->lock);
      if (ctx->releasePending || ctx->socket == PL_INVALID_SOCKET) {
        next = FinishRelease(table, ctx);
      } else {
        post = MarkOutstanding(ctx);
      }
    }
    if (post.socket != PL_INVALID_SOCKET) {
      Post(table, ctx, post);
      return;
    }
    if (!next.waiting) return;
    socket = next.socket;
    address = next.address;
  }
}

uint32_t NET_CancelOutstanding(ClientTableRecord* table) {
  uint32_t outstanding = 0;
  if (table->slots == nullptr) return 0;
  MutexLock hold(&table->lock);
  for (uint32_t i = 0; i < table->count; ++i) {
    ClientContext* ctx = &table->slots[i];
    if (ctx->session.clientAddr == 0 || ctx->ioState != kIoOutstanding) continue;
    if (ctx->socket != PL_INVALID_SOCKET) {
      PL_CloseSocket(ctx->socket);
      ctx->socket = PL_INVALID_SOCKET;
    }
    ++outstanding;
  }
  return outstanding;
}

bool NET_OperationReturned(ClientTableRecord* table, PL_OVERLAPPED* overlapped) {
  if (overlapped == nullptr || table->slots == nullptr) return false;
  // Only a context's own record is looked at: the pointer is compared with
  // the table's bounds before it is used.
  const auto* first = reinterpret_cast<const char*>(table->slots);
  const auto* at = reinterpret_cast<const char*>(overlapped);
  if (at < first || at >= first + sizeof(ClientContext) * table->count ||
      (at - first) % sizeof(ClientContext) != 0) {
    return false;
  }
  auto* ctx = reinterpret_cast<ClientContext*>(overlapped);
  MutexLock hold(&table->lock);
  if (ctx->session.clientAddr == 0 || ctx->ioState != kIoOutstanding) return false;
  ctx->ioState = kIoIdle;
  return true;
}
