// The command handlers, as the completion workers call them.
//
// Per completed receive the worker keeps these working values, reset before
// the handler runs. A header-time handler writes its reply body after the
// header in ctx->packet, sets result and replyBodyLength and sets replyNow. A
// command with a request body only names nextRecvState. A body handler sets
// result and, for a reply with a data phase, dataLength (the data phase is
// sent from ctx->dataSource, which the handler sets: the TransferBuffer for a
// download chunk, a borrowed ctx->replyBuffer for a reply that does not fit
// the 480-byte body area).
#pragma once

#include <cstdint>

#include "protocol/session.h"

// Why a connection is closed without a reply; kNone: it is not. Nothing is
// logged for any of them.
enum class CloseReason : uint8_t {
  kNone,
  kEmptyBody,       // a command with a body announced bodyLength 0
  kBodyTooLarge,    // a body longer than its command's limit (wire::BodyLimitOf)
  kNoUploadBuffer,  // an upload chunk with no buffer to receive it in
  kPeerClosed,      // a completion of 0 bytes: the peer closed the connection
  kBadCompletion,   // a completion of more bytes than the operation asked for
  kBadReply,        // a reply body beyond the packet area, or a data phase
                    // without its source or beyond a transfer buffer
};

struct WorkValues {
  uint32_t result;
  uint32_t replyBodyLength;
  uint32_t dataLength;
  uint16_t nextRecvState;
  bool replyNow;
  CloseReason close;  // malformed request: close without a reply
};

// A complete header is in ctx->packet.
void PROTO_DispatchHeader(ClientSession* ctx, WorkValues* work);
// A complete body for the given receive state is in (ctx->packet + 32, or
// the TransferBuffer / replyBuffer for ZADC_UPLOAD_DATA).
void PROTO_HandleBody(ClientSession* ctx, uint16_t state, WorkValues* work);
