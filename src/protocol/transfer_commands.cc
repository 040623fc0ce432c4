// File transfer commands: opening a store file for download or upload, its
// size and time, the chunks, closing it, and store maintenance.
#include <cstring>

#include "base/counters.h"
#include "base/log.h"
#include "base/messages.h"
#include "protocol/election.h"
#include "protocol/session.h"
#include "platform/platform.h"
#include "protocol/commands.h"
#include "protocol/services.h"
#include "store/ad_store.h"
#include "store/buffer_pool.h"
#include "store/catalogue.h"

namespace {

constexpr uint32_t kFileInfoSize = 12;
constexpr uint32_t kChunkHead = 8;  // offset, length
// A store file's size must fit the 32 bits that the file info reports.
constexpr uint64_t kLargestFileEnd = 0xFFFFFFFFu;

enum class OpenFor : uint8_t { kDownload, kUpload };

// The name carried in the body of an ad command: an ad name (never a
// package's) terminated within the bytes received; null otherwise.
const char* BodyName(ClientSession* ctx) {
  const char* name = reinterpret_cast<const char*>(CMD_Body(ctx));
  return FDM_IsAdName(name, CMD_ReceivedBody(ctx)) ? name : nullptr;
}

// Binds a TransferBuffer to the client for the file just opened; it stays
// with the client after this transfer, until release.
uint32_t BindTransferResources(ClientSession* ctx) {
  if (ctx->transferBuffer == nullptr) {
    ctx->transferBuffer = PROTO_Services()->buffers->Get();
    if (ctx->transferBuffer == nullptr) return PL_ERROR_NOT_ENOUGH_MEMORY;
  }
  return 0;
}

// The open shared by the five open commands. A file still open is closed
// first; a failed open leaves the client with no file and no buffer, and a
// failed download open keeps its name.
uint32_t OpenResource(ClientSession* ctx, const char* name, OpenFor kind) {
  if (ZADS_FileOpen(ctx->fileHandle)) {
    FDM_CloseFile(ctx->fileHandle);
    ctx->fileHandle = PL_INVALID_HANDLE_VALUE;
  }
  ctx->fileKind = kFileNone;
  // resourceName names the download open, set before the open so that a
  // commit or delete racing it finds the reader; an upload leaves none (it
  // is never matched as a reader) and sets uploadName instead, in the same
  // call under the same lock. A failed open clears both (CMD_EndTransfer).
  PROTO_SetNames(ctx, kind == OpenFor::kDownload ? name : nullptr,
                 kind == OpenFor::kUpload ? name : nullptr);
  PL_HANDLE file = PL_INVALID_HANDLE_VALUE;
  uint32_t result = kind == OpenFor::kDownload
                        ? FDM_OpenDownloadFile(PROTO_Services()->store, name, &file)
                        : FDM_OpenUploadFile(PROTO_Services()->store, name, ctx->clientAddr, &file);
  if (result == 0) {
    ctx->fileHandle = file;
    ctx->fileKind = kind == OpenFor::kDownload ? kFileDownload : kFileUpload;
    result = BindTransferResources(ctx);
  }
  if (result != 0) CMD_EndTransfer(ctx);
  return result;
}

void ReplyOpen(ClientSession* ctx, WorkValues* work, const char* name, OpenFor kind,
               const char* line) {
  work->result = name != nullptr ? OpenResource(ctx, name, kind) : PL_ERROR_INVALID_NAME;
  if (work->result != 0 && kind == OpenFor::kUpload) CNT_Add(counters::kUploadsRefused);
  work->replyBodyLength = 0;
  work->replyNow = true;
  LOG_Write(line, static_cast<int>(work->result));
}

}  // namespace

void CMD_ReqClnPakDownload(ClientSession* ctx, WorkValues* work) {
  ReplyOpen(ctx, work, kClnPakName, OpenFor::kDownload, MSG_REQ_CLNPAKDOWNLOAD);
}

void CMD_ReqClnPakUpload(ClientSession* ctx, WorkValues* work) {
  ReplyOpen(ctx, work, kClnPakName, OpenFor::kUpload, MSG_REQ_CLNPAKUPLOAD);
}

void CMD_ReqSrvPakUpload(ClientSession* ctx, WorkValues* work) {
  ReplyOpen(ctx, work, kSrvPakName, OpenFor::kUpload, MSG_REQ_SRVPAKUPLOAD);
}

void CMD_ReqAdDownload(ClientSession* ctx, WorkValues* work) {
  ReplyOpen(ctx, work, BodyName(ctx), OpenFor::kDownload, MSG_REQ_ADDOWNLOAD);
}

void CMD_ReqAdUpload(ClientSession* ctx, WorkValues* work) {
  ReplyOpen(ctx, work, BodyName(ctx), OpenFor::kUpload, MSG_REQ_ADUPLOAD);
}

void CMD_GetFileInfo(ClientSession* ctx, WorkValues* work) {
  uint32_t size = 0;
  PL_FILETIME lastWrite{};
  work->result = ZADS_FileOpen(ctx->fileHandle)
                     ? FDM_GetFileInfo(ctx->fileHandle, &size, &lastWrite)
                     : PL_ERROR_INVALID_HANDLE;
  if (work->result == 0) {
    uint8_t* body = CMD_Body(ctx);
    wire::PutU32(body, size);
    wire::PutU32(body + 4, lastWrite.dwLowDateTime);
    wire::PutU32(body + 8, lastWrite.dwHighDateTime);
    work->replyBodyLength = kFileInfoSize;
  }
  work->replyNow = true;
  LOG_Write(MSG_GET_FILEINFO);
}

bool CMD_PrepareUploadBody(ClientSession* ctx) {
  if (ctx->replyBuffer == nullptr) ctx->replyBuffer = PROTO_Services()->buffers->Get();
  return ctx->replyBuffer != nullptr;
}

// The body (offset, length, data) is in the TransferBuffer; without an open
// file it went into a borrowed buffer and is dropped.
void CMD_UploadData(ClientSession* ctx, WorkValues* work) {
  uint32_t bodyLength = CMD_Header(ctx).bodyLength();
  const uint8_t* body = ctx->transferBuffer;
  // Only the client's own upload is written: never a file open for download.
  if (!ZADS_FileOpen(ctx->fileHandle) || ctx->fileKind != kFileUpload || body == nullptr) {
    work->result = PL_ERROR_INVALID_HANDLE;
  } else if (bodyLength < kChunkHead || bodyLength > wire::kTransferSize ||
             wire::GetU32(body + 4) > bodyLength - kChunkHead ||
             uint64_t{wire::GetU32(body)} + wire::GetU32(body + 4) > kLargestFileEnd) {
    work->result = PL_ERROR_INVALID_PARAMETER;
  } else {
    // A chunk that starts beyond the end of the file is refused (87) and
    // writes nothing; a failed write spoils the upload, so that its commit
    // fails until a new open.
    const uint32_t offset = wire::GetU32(body);
    const uint32_t length = wire::GetU32(body + 4);
    work->result = FDM_WriteUploadChunk(PROTO_Services()->store, ctx->uploadName, ctx->fileHandle,
                                        body + kChunkHead, offset, length);
    // The furthest end written (checked above to fit 32 bits); only this
    // worker writes it while it handles the session.
    if (work->result == 0 && offset + length > PROTO_ReadProgress(ctx)) {
      PROTO_NoteProgress(ctx, offset + length);
    }
  }
  if (work->result != 0) LOG_Write(MSG_UPLOAD_WRITE_FAIL, static_cast<int>(work->result));
}

// Reads the chunk into the TransferBuffer, which the data phase is sent
// from. Only a whole chunk is sent; a chunk of 0 bytes has no data phase.
void CMD_DownloadData(ClientSession* ctx, WorkValues* work) {
  const uint8_t* body = CMD_Body(ctx);
  uint32_t offset = wire::GetU32(body);
  uint32_t length = wire::GetU32(body + 4);
  if (!ZADS_FileOpen(ctx->fileHandle) || ctx->transferBuffer == nullptr) {
    work->result = PL_ERROR_INVALID_HANDLE;
  } else if (length > wire::kTransferSize) {
    work->result = PL_ERROR_INVALID_PARAMETER;
  } else if (length > 0) {
    work->result = FDM_ReadFile(ctx->fileHandle, ctx->transferBuffer, offset, length);
  }
  if (work->result != 0) {
    LOG_Write(MSG_DOWNLOAD_READ_FAIL, static_cast<int>(work->result));
    return;
  }
  // The end of the chunk read (a read of 0 bytes changes nothing).
  if (length > 0) PROTO_NoteProgress(ctx, offset + length);
  ctx->dataSource = ctx->transferBuffer;
  work->dataLength = length;
}

void CMD_ReqCloseResource(ClientSession* ctx, WorkValues* work) {
  CMD_EndTransfer(ctx);
  work->result = 0;
  work->replyNow = true;
  LOG_Write(MSG_CLOSE_RESOURCE);
}

// Ends the elected client's work: the UploadLock is freed only by its holder.
void CMD_FinishUploadAds(ClientSession* ctx, WorkValues* work) {
  CMD_EndTransfer(ctx);
  if (ctx->clientAddr != 0 && ctx->clientAddr == TOK_UploadLockHolder(PROTO_Services()->election)) {
    TOK_ReleaseUploadLock(PROTO_Services()->election);
  }
  work->result = 0;
  work->replyNow = true;
  LOG_Write(MSG_FINISH_UL_ADS);
}

void CMD_ClearAds(ClientSession* ctx, WorkValues* work) {
  (void)ctx;
  AVM_ProcessADSVersion(PROTO_Services()->store, PROTO_Services()->catalogue, 1);
  work->result = 0;
  work->replyNow = true;
  LOG_Write(MSG_CLEAR_ADS);
}

// Replies 0 whatever the deletion did; a name that is not an ad name (a
// package's among them) is refused and deletes nothing.
void CMD_DelAdFile(ClientSession* ctx, WorkValues* work) {
  const char* name = BodyName(ctx);
  if (name == nullptr) {
    work->result = PL_ERROR_INVALID_NAME;
    return;
  }
  AVM_DeleteAdFile(PROTO_Services()->store, PROTO_Services()->catalogue, name);
  work->result = 0;
  LOG_Write(MSG_DEL_ADFILE, name);
}
