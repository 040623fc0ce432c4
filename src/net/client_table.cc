// The client table: registration, release, idle sweep and resource close.
// The table owns the release of a client (see client_table.h): the I/O
// ownership calls into it, never the other way round.
#include "net/client_table.h"

#include <cstring>
#include <new>

#include "base/counters.h"
#include "base/guard.h"
#include "protocol/election.h"
#include "net/io_ownership.h"
#include "platform/names.h"

namespace {

// Another registered, not release-pending slot holds the same address (a
// reconnect that could not wait took a second slot).
bool AddressLiveElsewhere(const ClientTableRecord* table, const ClientContext* ctx)
    REQUIRES(table->lock) {
  for (uint32_t i = 0; i < table->count; ++i) {
    const ClientContext* c = &table->slots[i];
    if (c != ctx && c->session.clientAddr == ctx->session.clientAddr && !c->releasePending) return true;
  }
  return false;
}

void Register(ClientTableRecord* table, ClientContext* c, uint32_t address, uint16_t port,
              PL_SOCKET socket) REQUIRES(table->lock) {
  std::memset(c, 0, sizeof(*c));
  PROTO_BeginSession(&c->session, address, &table->sessionHost);
  c->clientPort = port;
  c->connectedAt = PL_GetUnixTime();
  c->socket = socket;
  c->successor = PL_INVALID_SOCKET;
}

void SetNamesUnderTableLock(void* owner, ClientSession* s, const char* download,
                            const char* upload) {
  auto* table = static_cast<ClientTableRecord*>(owner);
  MutexLock hold(&table->lock);
  PROTO_WriteNames(s, download, upload);
}

bool HasSuccessor(const ClientContext* c) {
  return c->successor != PL_INVALID_SOCKET && c->successor != 0;
}

// The slot of an address; a live one is preferred over one whose release is
// still pending.
ClientContext* FindByAddress(ClientTableRecord* table, uint32_t address) REQUIRES(table->lock) {
  ClientContext* pending = nullptr;
  for (uint32_t i = 0; i < table->count; ++i) {
    ClientContext* c = &table->slots[i];
    if (c->session.clientAddr != address) continue;
    if (!c->releasePending) return c;
    if (pending == nullptr) pending = c;
  }
  return pending;
}

ClientContext* FirstFreeSlot(ClientTableRecord* table) REQUIRES(table->lock) {
  for (uint32_t i = 0; i < table->count; ++i) {
    if (table->slots[i].session.clientAddr == 0) return &table->slots[i];
  }
  return nullptr;
}

// `field` is a resourceName: it is compared within its 32 bytes.
bool SameNameIgnoringCase(const char* field, const char* name) {
  return PL_NameEquals(field, name, PL_NAME_FIELD);
}

}  // namespace

uint32_t RSM_Initialize(ClientTableRecord* table, uint32_t slots, ElectionTokens* election) {
  size_t bytes = static_cast<size_t>(slots) * sizeof(ClientContext);
  auto* block = static_cast<ClientContext*>(PL_HeapAlloc(bytes == 0 ? 1 : bytes));
  if (block == nullptr) return PL_ERROR_INSUFFICIENT_BUFFER;
  std::memset(block, 0, bytes);
  auto* postLocks = new (std::nothrow) Mutex[slots == 0 ? 1 : slots];
  if (postLocks == nullptr) {
    PL_HeapFree(block);
    return PL_ERROR_INSUFFICIENT_BUFFER;
  }
  table->postLocks = postLocks;
  table->slots = block;
  table->count = slots;
  table->port = nullptr;
  table->election = election;
  table->closing.store(false);
  table->sessionHost = SessionHost{SetNamesUnderTableLock, table};
  return 0;
}

void RSM_Uninitialize(ClientTableRecord* table) {
  if (table->slots == nullptr) return;
  {
    MutexLock hold(&table->lock);
    for (uint32_t i = 0; i < table->count; ++i) {
      if (table->slots[i].session.clientAddr != 0) INTER_FreeSockResource(table, &table->slots[i]);
    }
  }
  PL_HeapFree(table->slots);
  table->slots = nullptr;
  table->count = 0;
  delete[] table->postLocks;
  table->postLocks = nullptr;
}

void INTER_FreeSockResource(ClientTableRecord* table, ClientContext* ctx) {
  uint32_t holder = TOK_UploadLockHolder(table->election);
  ZADS_Guard("INTER_FreeSockResource Exception is catched!\r\n", [&] {
    table->lock.AssertHeld();  // the caller's, for the whole guard
    if (ctx->socket != PL_INVALID_SOCKET) PL_CloseSocket(ctx->socket);
    PROTO_EndSession(&ctx->session);
    // A pending release already freed the lock; if the same address holds it
    // again through a newer connection, that one keeps it.
    bool heldHere = ctx->session.clientAddr != 0 && ctx->session.clientAddr == holder;
    if (heldHere && ctx->releasePending && table->slots != nullptr &&
        AddressLiveElsewhere(table, ctx)) {
      heldHere = false;
    }
    if (heldHere) TOK_ReleaseUploadLock(table->election);
    if (HasSuccessor(ctx)) PL_CloseSocket(ctx->successor);  // never admitted
  });
  std::memset(ctx, 0, sizeof(*ctx));
}

void RSM_ReleaseByOther(ClientTableRecord* table, ClientContext* ctx) {
  if (ctx->session.clientAddr == 0) return;
  if (ctx->ioState == kIoIdle) {
    INTER_FreeSockResource(table, ctx);
    return;
  }
  ZADS_Guard("INTER_FreeSockResource Exception is catched!\r\n", [&] {
    if (ctx->socket != PL_INVALID_SOCKET) {
      // The outstanding operation completes with an error; a post still
      // inside its system call is waited for (the post lock).
      MutexLock posting(RSM_PostLock(table, ctx));
      PL_CloseSocket(ctx->socket);
      ctx->socket = PL_INVALID_SOCKET;
    }
    if (ctx->ioState == kIoOutstanding || ctx == NET_HandledByThisThread()) {
      // Nobody else uses the file now (no worker handles the context, or the
      // caller is the handler itself), so the store can replace or delete it
      // as soon as this returns. The buffers stay: a receive may still be
      // writing into them, or the handler still reads them.
      PROTO_CloseSessionFile(&ctx->session);
    }
    if (!ctx->releasePending && TOK_UploadLockHolder(table->election) == ctx->session.clientAddr) {
      TOK_ReleaseUploadLock(table->election);
    }
  });
  ctx->releasePending = 1;
}

bool RSM_FinishRelease(ClientTableRecord* table, ClientContext* ctx, PL_SOCKET* successor) {
  const uint32_t address = ctx->session.clientAddr;
  const PL_SOCKET next = HasSuccessor(ctx) ? ctx->successor : PL_INVALID_SOCKET;
  const uint16_t port = ctx->successorPort;
  ctx->successor = PL_INVALID_SOCKET;
  INTER_FreeSockResource(table, ctx);
  if (next == PL_INVALID_SOCKET || address == 0) return false;
  if (table->closing.load()) {  // a stop admits nobody
    PL_CloseSocket(next);
    return false;
  }
  Register(table, ctx, address, port, next);
  *successor = next;
  return true;
}

ClientContext* RSM_AddClient(ClientTableRecord* table, uint32_t address, uint16_t port,
                             PL_SOCKET socket, bool* deferred) {
  if (deferred != nullptr) *deferred = false;
  if (table->slots == nullptr) return nullptr;
  MutexLock hold(&table->lock);
  ClientContext* result = nullptr;
  ZADS_Guard("INTER_AddClient(1) Exception is catched!\r\n", [&] {
    table->lock.AssertHeld();  // taken above, for the whole guard
    ClientContext* old = FindByAddress(table, address);
    if (old != nullptr) CNT_Add(counters::kTakeovers);
    if (old != nullptr && old->ioState == kIoIdle) {
      INTER_FreeSockResource(table, old);
      Register(table, old, address, port, socket);
      result = old;
      return;
    }
    if (old != nullptr) {
      // Closes the old socket; its owner frees the slot and then admits
      // this connection there. A successor that was still waiting is
      // superseded like any older connection of the address.
      RSM_ReleaseByOther(table, old);
      if (HasSuccessor(old)) PL_CloseSocket(old->successor);
      old->successor = socket;
      old->successorPort = port;
      if (deferred != nullptr) *deferred = true;
      result = old;
      return;
    }
    ClientContext* free = FirstFreeSlot(table);
    if (free != nullptr) {
      Register(table, free, address, port, socket);
      result = free;
    }
  });
  return result;
}

void RSM_CheckIdleClients(ClientTableRecord* table) {
  if (table->slots == nullptr) return;
  const uint32_t now = PL_GetTickCount();  // read before the lock is taken
  uint32_t closed = 0;
  {
    MutexLock hold(&table->lock);
    for (uint32_t i = 0; i < table->count; ++i) {
      ClientContext* c = &table->slots[i];
      if (c->session.clientAddr == 0 || c->releasePending) continue;
      uint32_t last = __atomic_load_n(&c->lastActive, __ATOMIC_RELAXED);
      // Stamped after the clock was read: it has just been active. A record
      // never stamped (0: its admission failed) has no such stamp.
      if (last != kNeverStamped && static_cast<int32_t>(last - now) > 0) continue;
      if (now - last > kIdleLimitMs) {
        RSM_ReleaseByOther(table, c);
        ++closed;
      }
    }
  }
  CNT_Add(counters::kIdleSweeps);
  CNT_Add(counters::kIdleClosed, closed);
}

void RSM_StampActive(ClientContext* ctx) {
  uint32_t now = PL_GetTickCount();
  if (now == kNeverStamped) now = 1;  // a real stamp is never taken for "never"
  __atomic_store_n(&ctx->lastActive, now, __ATOMIC_RELAXED);
}

uint32_t RSM_CloseResourceUser(ClientTableRecord* table, const char* name) {
  if (table->slots == nullptr || name == nullptr || name[0] == '\0') return 0;
  uint32_t busy = 0;
  ClientContext* self = NET_HandledByThisThread();
  MutexLock hold(&table->lock);
  for (uint32_t i = 0; i < table->count; ++i) {
    ClientContext* c = &table->slots[i];
    if (c->session.clientAddr == 0 || c->session.resourceName[0] == '\0') continue;
    if (!SameNameIgnoringCase(c->session.resourceName, name)) continue;
    if (c == self) {
      // The sender of the store command keeps its connection and gets its
      // reply; only its file goes.
      PROTO_CloseSessionFile(&c->session);
      continue;
    }
    RSM_ReleaseByOther(table, c);
    // A worker serving this reader's chunk closes the file when it is done.
    if (ZADS_FileOpen(c->session.fileHandle)) ++busy;
  }
  return busy;
}

bool RSM_HasClient(ClientTableRecord* table, uint32_t address) {
  if (table->slots == nullptr || address == 0) return false;
  MutexLock hold(&table->lock);
  bool found = false;
  for (uint32_t i = 0; i < table->count && !found; ++i) {
    found = table->slots[i].session.clientAddr == address;
  }
  return found;
}

void RSM_CountClients(ClientTableRecord* table, uint32_t* registered, uint32_t* downloading) {
  *registered = 0;
  *downloading = 0;
  if (table->slots == nullptr) return;
  MutexLock hold(&table->lock);
  for (uint32_t i = 0; i < table->count; ++i) {
    const ClientSession& s = table->slots[i].session;
    if (s.clientAddr == 0) continue;
    ++*registered;
    if (s.resourceName[0] != '\0') ++*downloading;
  }
}

void RSM_CopyClients(ClientTableRecord* table, std::vector<ClientRow>* rows) {
  rows->clear();
  if (table->slots == nullptr) return;
  rows->reserve(table->count);  // no allocation under the lock
  MutexLock hold(&table->lock);
  for (uint32_t i = 0; i < table->count; ++i) {
    const ClientContext& c = table->slots[i];
    if (c.session.clientAddr == 0 || c.releasePending) continue;
    ClientRow row;
    row.address = c.session.clientAddr;
    row.port = c.clientPort;
    row.connectedAt = c.connectedAt;
    row.lastActive = __atomic_load_n(&c.lastActive, __ATOMIC_RELAXED);
    row.progress = PROTO_ReadProgress(&c.session);
    std::memcpy(row.download, c.session.resourceName, sizeof row.download);
    std::memcpy(row.upload, c.session.uploadName, sizeof row.upload);
    row.download[sizeof row.download - 1] = '\0';
    row.upload[sizeof row.upload - 1] = '\0';
    rows->push_back(row);
  }
}
