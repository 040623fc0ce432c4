// Helpers shared by the command handlers.
#include <cstring>

#include "base/log.h"
#include "platform/platform.h"
#include "protocol/commands.h"
#include "protocol/services.h"
#include "store/ad_store.h"
#include "store/buffer_pool.h"
#include "protocol/session.h"

// Holds the steps command handlers share: refusing a foreign protocol version, ending a transfer,
// and replying through a pool buffer. Outcomes go into WorkValues, while the buffers and the file
// handle stay in the ClientSession between calls. For a large reply, CMD_BeginLargeReply must come
// first, then the handler fills the buffer, then CMD_FinishLargeReply picks the way out by size.
static_assert(kTransferBufferSize == wire::kTransferSize, "a pool buffer holds one transfer chunk");

bool CMD_CheckVersion(ClientSession* ctx, WorkValues* work, const char* mismatchLine) {
  if (CMD_Header(ctx).version() == wire::kProtocolVersion) return true;
  LOG_Write("%s", mismatchLine);
  work->result = PL_ZADC_ERR_PROTOCOL_VERSION;
  work->replyBodyLength = 0;
  work->replyNow = true;
  return false;
}

// Each resource is tested and then cleared, so a repeated call releases nothing twice.
void CMD_EndTransfer(ClientSession* ctx) {
  if (ctx->transferBuffer != nullptr) {
    FDM_FreeBuffer(ctx->transferBuffer);
    ctx->transferBuffer = nullptr;
  }
  if (ZADS_FileOpen(ctx->fileHandle)) {
    FDM_CloseFile(ctx->fileHandle);
    ctx->fileHandle = PL_INVALID_HANDLE_VALUE;
  }
  // A closed transfer leaves no name behind for a store command to match.
  ctx->fileKind = kFileNone;
  PROTO_SetNames(ctx, nullptr, nullptr);
}

uint8_t* CMD_BeginLargeReply(ClientSession* ctx) {
  // A buffer the session still holds is reused, not replaced, so it cannot leak.
  if (ctx->replyBuffer == nullptr) ctx->replyBuffer = PROTO_Services()->buffers->Get();
  return ctx->replyBuffer;
}

void CMD_FinishLargeReply(ClientSession* ctx, WorkValues* work, uint32_t size) {
  if (size <= wire::kBodyArea) {
    std::memcpy(CMD_Body(ctx), ctx->replyBuffer, size);
    FDM_FreeBuffer(ctx->replyBuffer);
    ctx->replyBuffer = nullptr;
    work->replyBodyLength = size;
    return;
  }
  // The buffer is not freed here, because dataSource still points at it for the send.
  ctx->dataSource = ctx->replyBuffer;
  work->replyBodyLength = 0;
  work->dataLength = size;
}
