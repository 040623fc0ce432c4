// Who may touch a client's record, and how a release by another thread
// meets a worker that is busy with the same client.
//
// A registered context is either idle (nothing outstanding), outstanding
// (one socket operation posted) or handling (a worker handles its
// completion, or the listener admits it). Each state changes under the
// client table lock only. A release by a thread that does not own the I/O
// (idle sweep, reconnect, resource close) of an outstanding or handling
// context closes the socket and marks the record release-pending; the owner
// finishes the release when it takes the resulting completion or before it
// posts again. An idle context is released at once. So a record is cleared
// only by the thread that owns it, and never while a completion for it can
// still arrive.
#pragma once

#include <cstdint>

#include "net/client_table.h"
#include "net/transfer.h"

// A release by a thread that does not own the I/O is the table's
// RSM_ReleaseByOther (net/client_table.h); what follows is the owner's side.

// A completion for ctx arrived: takes ownership. False when the record is
// free or was released (the release is then complete); the caller drops the
// completion.
bool NET_BeginHandling(ClientTableRecord* table, ClientContext* ctx);

// The owner is done handling: posts the operation `next` names (the
// context's ioKind says receive or send for TrnNext::kRecv/kSend), or
// releases the client. A post that fails releases the client at once, as
// does a release-pending mark.
void NET_Continue(ClientTableRecord* table, ClientContext* ctx, TrnNext next);

// A failed completion ended the context's operation: the owner releases it.
void NET_EndOperation(ClientTableRecord* table, ClientContext* ctx);

// The context the calling thread is handling, null when none.
ClientContext* NET_HandledByThisThread();

// The listener's part of admission: associates the socket with the port,
// prepares the first header receive, logs the connection and posts the
// receive. `socket` and `address` are what the listener registered; a
// context released meanwhile is left alone.
void NET_AdmitClient(ClientTableRecord* table, ClientContext* ctx, PL_SOCKET socket,
                     uint32_t address);

// The stop's end of every outstanding operation, once no worker runs:
// closes the socket of each context with an operation outstanding (which
// cancels it; Windows finishes a cancel later and may write the operation's
// buffers until its packet is queued) and returns how many there are.
uint32_t NET_CancelOutstanding(ClientTableRecord* table) EXCLUDES(table->lock);
// A packet the stop took from the port: true when it ends an operation
// NET_CancelOutstanding counted (that context is then idle).
bool NET_OperationReturned(ClientTableRecord* table, PL_OVERLAPPED* overlapped)
    EXCLUDES(table->lock);
