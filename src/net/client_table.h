// Client contexts and the client table: one slot per client IPv4 address,
// 900 slots allocated once at start, guarded by one lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "base/mutex.h"
#include "platform/platform.h"
#include "protocol/election.h"
#include "protocol/session.h"

// One client connection: its socket, the I/O in flight and who owns it,
// and the client's protocol state.
struct ClientContext {
  PL_OVERLAPPED overlapped;  // first member: a completion's overlapped pointer is the context
  uint16_t clientPort;       // network order, for information
  PL_SOCKET socket;          // PL_INVALID_SOCKET when the connection is gone
  uint32_t lastActive;       // tick count of admission or of the last complete header
  uint32_t connectedAt;      // PL_GetUnixTime at admission (under the table lock)
  uint32_t remaining;        // bytes still to go in the current receive or send
  uint16_t ioKind;           // 1 receive outstanding, 2 send outstanding
  uint16_t recvState;        // receive state, or 1 while a reply (and its data) is sent
  PL_WSABUF wsaBuf;          // window of the current transfer
  PL_WSABUF dataBuf;         // a reply's data phase, sent with it in one gathered
                             // send; len 0 when none

  // Ownership of the record's I/O, read and written under the table lock
  // only (see net/io_ownership.h): kIoIdle, kIoOutstanding or kIoHandling.
  uint8_t ioState;
  // Another thread released the client while its I/O was owned: the socket
  // is closed and the owner of the I/O completes the release.
  uint8_t releasePending;

  // A reconnect from the same address that arrived while the record was
  // busy: the owner that completes the release registers it on this slot
  // and admits it. PL_INVALID_SOCKET (or 0 in a cleared record) when none.
  PL_SOCKET successor;
  uint16_t successorPort;

  // The client's protocol state; session.clientAddr (network order) is the
  // slot's address, 0 for a free slot.
  ClientSession session;
};

constexpr uint8_t kIoIdle = 0;         // nothing outstanding, nobody handling it
constexpr uint8_t kIoOutstanding = 1;  // one socket operation is posted
constexpr uint8_t kIoHandling = 2;     // a thread is handling its completion
                                       // (or the listener is admitting it)

// The client table: one record per slot, allocated once at start, and the
// lock every change of a record's ownership is made under.
struct ClientTableRecord {
  // The records are read and written under the table lock when reached
  // through the table (a walk, a lookup); the owner of a record's I/O
  // reaches its own record through its context pointer (net/io_ownership.h).
  // The pointer itself is set only by RSM_Initialize and RSM_Uninitialize,
  // while no other thread uses the table.
  ClientContext* slots PT_GUARDED_BY(lock);
  uint32_t count;
  Mutex lock;  // the client table lock, second in the engine's order (base/mutex.h)
  // One per slot, outside the records (which are cleared whole): held by
  // the owner of a slot's I/O while it posts outside the table lock, and by
  // a release that closes the slot's socket, so a socket is never closed
  // under a post (see net/io_ownership.cc). Taken after the table lock,
  // never before it. A post lock guards no member: it orders the post's
  // system call and the close of the same socket (RSM_PostLock).
  Mutex* postLocks;
  // The completion port that admitted connections join; set by the
  // listener before it admits anyone.
  PL_HANDLE port;
  // Set by the stop: a release no longer admits a waiting reconnect.
  std::atomic<bool> closing;
  // How the sessions of this table set their download name (under the lock).
  SessionHost sessionHost;
  // The election whose upload lock a leaving holder gives back.
  ElectionTokens* election;
};

constexpr uint32_t kIdleLimitMs = 300000;

// Every function below but RSM_Initialize needs an initialised table; those
// that say so are called with its lock held.
uint32_t RSM_Initialize(ClientTableRecord* table, uint32_t slots, ElectionTokens* election);
void RSM_Uninitialize(ClientTableRecord* table);
// Registers a connection. Returns its slot, or null when the table is full.
// A reconnect from an address whose record is busy (a worker owns its I/O)
// does not wait: the old connection is closed and the new one is left on
// the old slot as its successor (*deferred set, when given); the owner
// admits it once it has finished the release.
ClientContext* RSM_AddClient(ClientTableRecord* table, uint32_t address, uint16_t port,
                             PL_SOCKET socket, bool* deferred = nullptr) EXCLUDES(table->lock);

// The release of a client. The table owns it: every release, by whichever
// thread, goes through the three functions below, and the I/O ownership
// (net/io_ownership.h) only says who may finish one. A record is in one of
// the ownership states of net/io_ownership.h.
//
// Release by any thread other than through the worker's own completion
// handling (RSM_RemoveClient, the idle sweep, a reconnect, a resource
// close, a handler releasing its own client); caller holds the table lock.
// The record is cleared at once only when nothing is outstanding; the file
// is closed at once unless another thread is handling the context.
// Otherwise the socket is closed (under the slot's post lock) and the
// record marked release-pending: its owner finishes the release.
void RSM_ReleaseByOther(ClientTableRecord* table, ClientContext* ctx) REQUIRES(table->lock);
// The owner of a record's I/O completes its release (caller holds the table
// lock). When a successor waits, it is registered on the slot and true is
// returned: the caller admits it (NET_AdmitClient) once the lock is left.
bool RSM_FinishRelease(ClientTableRecord* table, ClientContext* ctx, PL_SOCKET* successor)
    REQUIRES(table->lock);
// Frees everything of a record and clears it (caller holds the table lock).
void INTER_FreeSockResource(ClientTableRecord* table, ClientContext* ctx) REQUIRES(table->lock);
void RSM_RemoveClient(ClientTableRecord* table, ClientContext* ctx) EXCLUDES(table->lock);
// The post lock of a slot (ClientTableRecord::postLocks).
inline Mutex* RSM_PostLock(ClientTableRecord* table, ClientContext* ctx) {
  return &table->postLocks[ctx - table->slots];
}
// Releases every client whose last stamp is more than kIdleLimitMs before
// the clock reading taken at the start of the sweep; a client stamped after
// that reading is left alone. A record never stamped is released once the
// clock is past the limit.
void RSM_CheckIdleClients(ClientTableRecord* table) EXCLUDES(table->lock);
// Stamps lastActive with the tick count (admission, a complete header). A
// tick count of 0 is stamped as 1: 0 means never stamped.
void RSM_StampActive(ClientContext* ctx);
constexpr uint32_t kNeverStamped = 0;
// Releases every client that has the store name open for download (its
// connection is closed and its file with it); the client the calling worker
// is handling (the sender of the store command) only has its file closed.
// Returns how many of them still hold the file because a worker is serving
// their chunk right now (it closes the file when the chunk is done).
uint32_t RSM_CloseResourceUser(ClientTableRecord* table, const char* name) EXCLUDES(table->lock);
// The same, in the shape the store is handed for its commits, deletes and
// clears (AdStoreRecord::releaseReaders, with the table as `user`).
inline uint32_t RSM_ReleaseStoreReaders(const char* name, void* table) {
  return RSM_CloseResourceUser(static_cast<ClientTableRecord*>(table), name);
}

// True while a client of the address (network order) is registered: the
// store asks it (AdStoreRecord::ownerConnected, the table as `user`) before
// it reuses an upload record.
bool RSM_HasClient(ClientTableRecord* table, uint32_t address) EXCLUDES(table->lock);
inline bool RSM_StoreOwnerConnected(uint32_t address, void* table) {
  return RSM_HasClient(static_cast<ClientTableRecord*>(table), address);
}

// One registered client as the status view shows it: copied under the
// table lock, formatted after it.
struct ClientRow {
  uint32_t address;      // network order
  uint16_t port;         // network order
  uint32_t connectedAt;  // Unix time
  uint32_t lastActive;   // tick count; kNeverStamped when never stamped
  uint32_t progress;     // the session's progress (protocol/session.h)
  char download[PL_NAME_FIELD];  // the store name open for download; empty when none
  char upload[PL_NAME_FIELD];    // the store name of the upload open; empty when none
};
// Replaces *rows with every registered client (not those whose release is
// pending). Room for the whole table is reserved before the lock is taken;
// under it the rows are only copied.
void RSM_CopyClients(ClientTableRecord* table, std::vector<ClientRow>* rows)
    EXCLUDES(table->lock);

// Number of registered clients (tests and the soak).
uint32_t RSM_RegisteredCount(ClientTableRecord* table) EXCLUDES(table->lock);
// The registered clients, and those with a store file open for download
// (their resource names, which change only under the lock).
void RSM_CountClients(ClientTableRecord* table, uint32_t* registered, uint32_t* downloading)
    EXCLUDES(table->lock);
