// The command handlers behind PROTO_DispatchHeader and PROTO_HandleBody, and
// the helpers they share. Internal to src/protocol/.
//
// A header-time handler (no request body) writes its reply body after the
// header in ctx->packet, sets work->result and work->replyBodyLength and sets
// work->replyNow. A body handler runs once the body is in; the worker has
// already set replyNow, so it sets only result and, for a data phase,
// dataLength and ctx->dataSource. The dispatcher runs every handler inside
// its catch-all guard.
#pragma once

#include <cstdint>

#include "protocol/handlers.h"
#include "protocol/wire.h"

// Fixed resource names of the two update packages.
constexpr char kClnPakName[] = "ClnUpdatePak";
constexpr char kSrvPakName[] = "SrvUpdatePak";

// ---------------------------------------------------------------- helpers
inline wire::Header CMD_Header(ClientContext* ctx) { return wire::Header{ctx->packet}; }
inline uint8_t* CMD_Body(ClientContext* ctx) { return ctx->packet + wire::kHeaderSize; }
// Bytes of the request body that were received into the packet area.
inline uint32_t CMD_ReceivedBody(ClientContext* ctx) {
  uint32_t length = CMD_Header(ctx).bodyLength();
  return length < wire::kBodyArea ? length : wire::kBodyArea;
}

// Compares the request's version with the protocol version. On a mismatch
// logs `mismatchLine`, sets result 0x60000001 with no body and marks the
// reply ready; returns false.
bool CMD_CheckVersion(ClientContext* ctx, WorkValues* work, const char* mismatchLine);

// Returns the TransferBuffer to the pool and closes the open store file (the
// client's file event stays). resourceName is not touched.
void CMD_EndTransfer(ClientContext* ctx);

// A reply body of any size up to a TransferBuffer: CMD_BeginLargeReply lends
// the client a pool buffer (ctx->replyBuffer) to build it in, null when the
// pool has none; CMD_FinishLargeReply sends `size` bytes of it in the packet
// when they fit the body area (returning the buffer at once), otherwise as
// the data phase of the reply. The worker returns replyBuffer after the
// exchange.
uint8_t* CMD_BeginLargeReply(ClientContext* ctx);
void CMD_FinishLargeReply(ClientContext* ctx, WorkValues* work, uint32_t size);

// ---------------------------------------------------------------- versions
void CMD_GetClnPakVersion(ClientContext* ctx, WorkValues* work);
void CMD_GetSrvPakVersion(ClientContext* ctx, WorkValues* work);
void CMD_GetAdsVersion(ClientContext* ctx, WorkValues* work);
void CMD_SetClnPakVersion(ClientContext* ctx, WorkValues* work);  // body
void CMD_SetSrvPakVersion(ClientContext* ctx, WorkValues* work);  // body
void CMD_SetAdsVersion(ClientContext* ctx, WorkValues* work);     // body

// ---------------------------------------------------------------- transfers
void CMD_ReqClnPakDownload(ClientContext* ctx, WorkValues* work);
void CMD_ReqClnPakUpload(ClientContext* ctx, WorkValues* work);
void CMD_ReqSrvPakUpload(ClientContext* ctx, WorkValues* work);
void CMD_ReqAdDownload(ClientContext* ctx, WorkValues* work);  // body
void CMD_ReqAdUpload(ClientContext* ctx, WorkValues* work);    // body
void CMD_GetFileInfo(ClientContext* ctx, WorkValues* work);
void CMD_UploadData(ClientContext* ctx, WorkValues* work);    // body
void CMD_DownloadData(ClientContext* ctx, WorkValues* work);  // body
void CMD_ReqCloseResource(ClientContext* ctx, WorkValues* work);
void CMD_FinishUploadAds(ClientContext* ctx, WorkValues* work);
void CMD_ClearAds(ClientContext* ctx, WorkValues* work);
void CMD_DelAdFile(ClientContext* ctx, WorkValues* work);  // body
// Header time of ZADC_UPLOAD_DATA with no TransferBuffer: lends the client a
// pool buffer to receive the body into. False when the pool has none.
bool CMD_PrepareUploadBody(ClientContext* ctx);

// ---------------------------------------------------------------- statistics
void CMD_GetAdsClickData(ClientContext* ctx, WorkValues* work);
void CMD_GetEncryptKey(ClientContext* ctx, WorkValues* work);
void CMD_SendClnClickInfo(ClientContext* ctx, WorkValues* work);  // body
void CMD_CheckSendClick(ClientContext* ctx, WorkValues* work);
// Header time of ZADC_SEND_CLNCLICKINFO: false (mismatch line logged) when
// the version is wrong. The body is still read, then refused.
bool CMD_ClickInfoVersionOk(ClientContext* ctx);

// ---------------------------------------------------------------- control
void CMD_CheckDownloadAds(ClientContext* ctx, WorkValues* work);
void CMD_ReqRebootEngine(ClientContext* ctx, WorkValues* work);
void CMD_KeepAlive(ClientContext* ctx, WorkValues* work);
