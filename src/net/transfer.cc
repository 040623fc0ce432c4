// The transfer state machine: header, optional body, reply, optional data
// phase, next header.
#include "net/transfer.h"

#include <cstring>

#include "base/counters.h"
#include "platform/platform.h"
#include "protocol/session.h"

static_assert(wire::kCommandCount <= counters::kCommandRows, "a command the counters have no row for");

const TrnHandlers kTrnProtocolHandlers = {PROTO_DispatchHeader, PROTO_HandleBody};

namespace {

constexpr uint16_t kIoReceive = 1;
constexpr uint16_t kIoSend = 2;
constexpr uint16_t kSendReply = 1;      // recvState while the reply (and its data) goes out

void SetWindow(ClientContext* ctx, uint8_t* where, uint32_t length) {
  ctx->wsaBuf.buf = reinterpret_cast<char*>(where);
  ctx->wsaBuf.len = length;
  ctx->dataBuf.buf = nullptr;
  ctx->dataBuf.len = 0;
  ctx->remaining = length;
}

// The exchange is over (reply and data phase sent): the borrowed buffer goes
// back and the machine waits for the next header.
TrnNext FinishExchange(ClientContext* ctx) {
  PROTO_EndExchange(&ctx->session);
  TRN_PrepareHeaderReceive(ctx);
  return TrnNext::kRecv;
}

TrnNext Release(CloseReason reason, CloseReason* why) {
  *why = reason;
  return TrnNext::kRelease;
}

// Posts nothing past the area the body is received into: a body longer than
// its command's limit (wire::BodyLimitOf) closes the connection. A body
// beyond the packet's body area is received into the transfer buffer (or the
// buffer borrowed for it).
TrnNext StartBodyReceive(ClientContext* ctx, uint16_t nextState, CloseReason* why) {
  wire::Header h{ctx->session.packet};
  uint32_t length = h.bodyLength();
  const uint32_t limit = wire::BodyLimitOf(h.command());
  uint8_t* area;
  if (limit > wire::kBodyArea) {
    area = ctx->session.transferBuffer != nullptr ? ctx->session.transferBuffer : ctx->session.replyBuffer;
    if (area == nullptr) return Release(CloseReason::kNoUploadBuffer, why);
  } else {
    area = ctx->session.packet + wire::kHeaderSize;
    // A body shorter than its layout reads as zeros beyond what it carried.
    std::memset(area, 0, wire::kBodyArea);
  }
  if (length > limit) return Release(CloseReason::kBodyTooLarge, why);
  ctx->recvState = nextState;
  SetWindow(ctx, area, length);
  return TrnNext::kRecv;
}

TrnNext StartReply(ClientContext* ctx, const WorkValues& work, CloseReason* why) {
  if (work.replyBodyLength > wire::kBodyArea) return Release(CloseReason::kBadReply, why);
  if (work.dataLength > 0 &&
      (ctx->session.dataSource == nullptr || work.dataLength > wire::kTransferSize)) {
    return Release(CloseReason::kBadReply, why);
  }
  CNT_Reply(work.result);
  wire::Header h{ctx->session.packet};
  h.MakeReply(work.result, work.dataLength != 0 ? work.dataLength : work.replyBodyLength);
  ctx->ioKind = kIoSend;
  ctx->recvState = kSendReply;
  SetWindow(ctx, ctx->session.packet, wire::kHeaderSize + work.replyBodyLength);
  if (work.dataLength > 0) {
    // The data phase goes out with the reply, in one gathered send.
    ctx->dataBuf.buf = reinterpret_cast<char*>(ctx->session.dataSource);
    ctx->dataBuf.len = work.dataLength;
    ctx->remaining += work.dataLength;
  }
  return TrnNext::kSend;
}

TrnNext ReceiveComplete(ClientContext* ctx, const TrnHandlers& handlers, CloseReason* why) {
  WorkValues work{};
  uint16_t state = ctx->recvState;
  if (state == wire::TYPE_RECV_HEADER) {
    RSM_StampActive(ctx);
    CNT_Request(wire::CommandIndex(wire::Header{ctx->session.packet}.command()));
    handlers.dispatchHeader(&ctx->session, &work);
    if (work.close != CloseReason::kNone) return Release(work.close, why);
    if (!work.replyNow) return StartBodyReceive(ctx, work.nextRecvState, why);
  } else {
    work.replyNow = true;
    if (state >= wire::TYPE_RECV_ADDOWNLOADREQ && state <= wire::kLastBodyState) {
      handlers.handleBody(&ctx->session, state, &work);
      if (work.close != CloseReason::kNone) return Release(work.close, why);
    }
    // Any other state has no handler: result 0, no body.
  }
  return StartReply(ctx, work, why);
}

TrnNext SendComplete(ClientContext* ctx) { return FinishExchange(ctx); }

// A send moved only part of its bytes: the window starts at the first byte
// not yet sent, in the reply or in its data.
void AdvanceSend(ClientContext* ctx, uint32_t bytes) {
  if (bytes < ctx->wsaBuf.len) {
    ctx->wsaBuf.buf += bytes;
    ctx->wsaBuf.len -= bytes;
    return;
  }
  const uint32_t intoData = bytes - ctx->wsaBuf.len;
  ctx->wsaBuf.buf = ctx->dataBuf.buf + intoData;
  ctx->wsaBuf.len = ctx->dataBuf.len - intoData;
  ctx->dataBuf.buf = nullptr;
  ctx->dataBuf.len = 0;
}

}  // namespace

void TRN_PrepareHeaderReceive(ClientContext* ctx) {
  ctx->ioKind = kIoReceive;
  ctx->recvState = wire::TYPE_RECV_HEADER;
  SetWindow(ctx, ctx->session.packet, wire::kHeaderSize);
}

TrnNext TRN_Step(ClientContext* ctx, uint32_t bytes, const TrnHandlers& handlers,
                 CloseReason* reason) {
  CloseReason unused = CloseReason::kNone;
  CloseReason* why = reason != nullptr ? reason : &unused;
  *why = CloseReason::kNone;
  if (bytes == 0) return Release(CloseReason::kPeerClosed, why);
  if (bytes > ctx->remaining) return Release(CloseReason::kBadCompletion, why);
  ctx->remaining -= bytes;
  CNT_Add(ctx->ioKind == kIoReceive ? counters::kBytesReceived : counters::kBytesSent, bytes);
  if (ctx->remaining != 0) {
    // Partial transfer: the rest goes on from the first byte not yet moved.
    if (ctx->ioKind == kIoReceive) {
      ctx->wsaBuf.buf += bytes;
      ctx->wsaBuf.len = ctx->remaining;
      return TrnNext::kRecv;
    }
    AdvanceSend(ctx, bytes);
    return TrnNext::kSend;
  }
  if (ctx->ioKind == kIoReceive) return ReceiveComplete(ctx, handlers, why);
  return SendComplete(ctx);
}
