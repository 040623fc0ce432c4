// The transfer state machine of one client connection, without sockets.
//
// TRN_Step takes one successful completion of the client's current receive
// or send (bytes transferred) and moves the context to its next operation:
// the rest of a partial transfer, the body receive, the reply, the data
// phase or the next header receive. It sets ctx->ioKind, recvState,
// remaining, wsaBuf and dataBuf for that operation and returns what the
// caller must post; it never posts, locks or closes anything itself.
#pragma once

#include <cstdint>

#include "net/client_table.h"
#include "protocol/handlers.h"

enum class TrnNext : uint8_t {
  kRecv,     // post a receive of ctx->wsaBuf
  kSend,     // post a send of ctx->wsaBuf
  kRelease,  // the connection ends: release the client, send nothing
};

// The command handlers the machine calls (the real ones by default; tests
// pass fakes).
struct TrnHandlers {
  void (*dispatchHeader)(ClientSession* session, WorkValues* work);
  void (*handleBody)(ClientSession* session, uint16_t state, WorkValues* work);
};
extern const TrnHandlers kTrnProtocolHandlers;

// One completion of `bytes` (0 means the peer closed the connection, or a
// zero-length operation ended: release). On kRelease, *reason (when given)
// says why; otherwise it is CloseReason::kNone.
TrnNext TRN_Step(ClientContext* ctx, uint32_t bytes,
                 const TrnHandlers& handlers = kTrnProtocolHandlers,
                 CloseReason* reason = nullptr);

// Prepares the receive of the next request header (the first one after
// admission, and the one after every exchange).
void TRN_PrepareHeaderReceive(ClientContext* ctx);
