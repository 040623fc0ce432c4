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
inline wire::Header CMD_Header(ClientSession* ctx) { return wire::Header{ctx->packet}; }
inline uint8_t* CMD_Body(ClientSession* ctx) { return ctx->packet + wire::kHeaderSize; }
// Bytes of the request body that were received into the packet area.
inline uint32_t CMD_ReceivedBody(ClientSession* ctx) {
  uint32_t length = CMD_Header(ctx).bodyLength();
  return length < wire::kBodyArea ? length : wire::kBodyArea;
}

// Compares the request's version with the protocol version. On a mismatch
// logs `mismatchLine`, sets result 0x60000001 with no body and marks the
// reply ready; returns false.
bool CMD_CheckVersion(ClientSession* ctx, WorkValues* work, const char* mismatchLine);

// Returns the TransferBuffer to the pool and closes the open store file (the
// client's file event stays). resourceName is not touched.
void CMD_EndTransfer(ClientSession* ctx);

// A reply body of any size up to a TransferBuffer: CMD_BeginLargeReply lends
// the client a pool buffer (ctx->replyBuffer) to build it in, null when the
// pool has none; CMD_FinishLargeReply sends `size` bytes of it in the packet
// when they fit the body area (returning the buffer at once), otherwise as
// the data phase of the reply. The worker returns replyBuffer after the
// exchange.
uint8_t* CMD_BeginLargeReply(ClientSession* ctx);
void CMD_FinishLargeReply(ClientSession* ctx, WorkValues* work, uint32_t size);

// ---------------------------------------------------------------- versions
void CMD_GetClnPakVersion(ClientSession* ctx, WorkValues* work);
void CMD_GetSrvPakVersion(ClientSession* ctx, WorkValues* work);
void CMD_GetAdsVersion(ClientSession* ctx, WorkValues* work);
void CMD_SetClnPakVersion(ClientSession* ctx, WorkValues* work);  // body
void CMD_SetSrvPakVersion(ClientSession* ctx, WorkValues* work);  // body
void CMD_SetAdsVersion(ClientSession* ctx, WorkValues* work);     // body

// ---------------------------------------------------------------- transfers
void CMD_ReqClnPakDownload(ClientSession* ctx, WorkValues* work);
void CMD_ReqClnPakUpload(ClientSession* ctx, WorkValues* work);
void CMD_ReqSrvPakUpload(ClientSession* ctx, WorkValues* work);
void CMD_ReqAdDownload(ClientSession* ctx, WorkValues* work);  // body
void CMD_ReqAdUpload(ClientSession* ctx, WorkValues* work);    // body
void CMD_GetFileInfo(ClientSession* ctx, WorkValues* work);
void CMD_UploadData(ClientSession* ctx, WorkValues* work);    // body
void CMD_DownloadData(ClientSession* ctx, WorkValues* work);  // body
void CMD_ReqCloseResource(ClientSession* ctx, WorkValues* work);
void CMD_FinishUploadAds(ClientSession* ctx, WorkValues* work);
void CMD_ClearAds(ClientSession* ctx, WorkValues* work);
void CMD_DelAdFile(ClientSession* ctx, WorkValues* work);  // body
// Header time of ZADC_UPLOAD_DATA with no TransferBuffer: lends the client a
// pool buffer to receive the body into. False when the pool has none.
bool CMD_PrepareUploadBody(ClientSession* ctx);

// ---------------------------------------------------------------- statistics
void CMD_GetAdsClickData(ClientSession* ctx, WorkValues* work);
void CMD_GetEncryptKey(ClientSession* ctx, WorkValues* work);
void CMD_SendClnClickInfo(ClientSession* ctx, WorkValues* work);  // body
void CMD_CheckSendClick(ClientSession* ctx, WorkValues* work);
// Header time of ZADC_SEND_CLNCLICKINFO: false (mismatch line logged) when
// the version is wrong. The body is still read, then refused.
bool CMD_ClickInfoVersionOk(ClientSession* ctx);

// ---------------------------------------------------------------- control
void CMD_CheckDownloadAds(ClientSession* ctx, WorkValues* work);
void CMD_ReqRebootEngine(ClientSession* ctx, WorkValues* work);
void CMD_KeepAlive(ClientSession* ctx, WorkValues* work);
