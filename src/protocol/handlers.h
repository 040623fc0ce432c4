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

struct WorkValues {
  uint32_t result;
  uint32_t replyBodyLength;
  uint32_t dataLength;
  uint16_t nextRecvState;
  bool replyNow;
  bool closeConnection;  // malformed request: close without a reply
};

// A complete header is in ctx->packet.
void PROTO_DispatchHeader(ClientSession* ctx, WorkValues* work);
// A complete body for the given receive state is in (ctx->packet + 32, or
// the TransferBuffer / replyBuffer for ZADC_UPLOAD_DATA).
void PROTO_HandleBody(ClientSession* ctx, uint16_t state, WorkValues* work);
