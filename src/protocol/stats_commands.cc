// Statistics and key commands: the drain of the click table, the session
// key, the clients' encrypted click reports and the hourly click election.
#include <cstring>

#include "crypto/des.h"
#include "crypto/session_key.h"
#include "base/log.h"
#include "base/messages.h"
#include "protocol/election.h"
#include "platform/platform.h"
#include "protocol/commands.h"
#include "protocol/services.h"
#include "stats/click_table.h"

namespace {

constexpr uint32_t kClickDataHead = 12;                  // 0, u16 count, 2 reserved, u32 reports
constexpr uint32_t kClickRowSize = sizeof(ClickRecord);  // 16
constexpr uint32_t kSessionKeySize = 16;
constexpr uint32_t kReportCountOffset = 16;  // after the scrambled key
constexpr uint32_t kReportRecordsOffset = 20;
constexpr uint32_t kReportRecordSize = 12;  // ad id, clicks, shows
constexpr uint32_t kResultNotNow = PL_ERROR_ACCESS_DENIED;  // 5: not now, this hour's permit is used up

static_assert(kClickDataHead + kClickRows * kClickRowSize <= wire::kTransferSize,
              "a full drain fits a transfer buffer");

}  // namespace

// Every row in use goes out: in the packet up to 29 rows, beyond that as the
// data phase. The buffer is borrowed before the drain, so no row is lost.
void CMD_GetAdsClickData(ClientSession* ctx, WorkValues* work) {
  uint8_t* out = CMD_BeginLargeReply(ctx);
  work->replyNow = true;
  if (out == nullptr) {
    work->result = PL_ERROR_NOT_ENOUGH_MEMORY;
    return;
  }
  uint16_t rows = 0;
  uint32_t reports = 0;
  PROTO_Services()->clicks->GetClickData(out + kClickDataHead, &rows, &reports);
  wire::PutU32(out, 0);
  wire::PutU16(out + 4, rows);
  out[6] = 0;
  out[7] = 0;
  wire::PutU32(out + 8, reports);
  work->result = 0;
  CMD_FinishLargeReply(ctx, work, kClickDataHead + rows * kClickRowSize);
  LOG_Write(MSG_GET_ADSCLICKDATA, static_cast<int>(rows), static_cast<int>(reports));
}

void CMD_GetEncryptKey(ClientSession* ctx, WorkValues* work) {
  if (!CMD_CheckVersion(ctx, work, MSG_GET_ENCRYPTKEY_MISMATCH)) {
    LOG_Write(MSG_GET_ENCRYPTKEY);
    return;
  }
  AEKM_MakeKey(CMD_Header(ctx).keySeed(), CMD_Body(ctx), kSessionKeySize);
  work->result = 0;
  work->replyBodyLength = kSessionKeySize;
  work->replyNow = true;
  LOG_Write(MSG_GET_ENCRYPTKEY);
}

bool CMD_ClickInfoVersionOk(ClientSession* ctx) {
  if (CMD_Header(ctx).version() == wire::kProtocolVersion) return true;
  LOG_Write(MSG_SEND_CLNCLICKINFO_MISMATCH);
  return false;
}

// A report counts only when it carries its key and its record count; of the
// records announced, only those inside the received body are added.
void CMD_SendClnClickInfo(ClientSession* ctx, WorkValues* work) {
  wire::Header h = CMD_Header(ctx);
  if (h.version() != wire::kProtocolVersion) {
    work->result = PL_ZADC_ERR_PROTOCOL_VERSION;  // body read only to stay in step
    return;
  }
  char address[16];
  PL_InetNtoa(ctx->clientAddr, address);
  LOG_Write(MSG_SEND_CLNCLICKINFO, address);
  work->result = 0;
  uint32_t length = CMD_ReceivedBody(ctx);
  if (length < kReportRecordsOffset) return;
  uint8_t* body = CMD_Body(ctx);
  AEKM_RestoreKey(h.keySeed(), body, kSessionKeySize);
  uint8_t key[kSessionKeySize + 1];
  std::memcpy(key, body, kSessionKeySize);
  key[kSessionKeySize] = 0;
  AEKM_DecryptData(h.cipherMode(), key, body + kSessionKeySize,
                   static_cast<int32_t>(length - kSessionKeySize));
  uint32_t count = wire::GetU32(body + kReportCountOffset);
  uint32_t present = (length - kReportRecordsOffset) / kReportRecordSize;
  if (count > present) count = present;
  ClickTable* table = PROTO_Services()->clicks;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* record = body + kReportRecordsOffset + i * kReportRecordSize;
    uint32_t adId = wire::GetU32(record);
    uint32_t clicks = wire::GetU32(record + 4);
    uint32_t shows = wire::GetU32(record + 8);
    table->AddClick(adId, clicks, shows);
    LOG_Write(MSG_SEND_CLNCLICKINFO_RECORD, static_cast<int>(adId), static_cast<int>(clicks),
              static_cast<int>(shows));
  }
  table->EnumClicks();
  table->AddReport();
}

void CMD_CheckSendClick(ClientSession* ctx, WorkValues* work) {
  if (!CMD_CheckVersion(ctx, work, MSG_CHECK_SENDCLICK_MISMATCH)) return;
  bool granted = TOK_TakePermit(&PROTO_Services()->election->clickSendPermit);
  work->result = granted ? 0 : kResultNotNow;
  work->replyNow = true;
  LOG_Write(granted ? MSG_CHECK_SENDCLICK_GRANTED : MSG_CHECK_SENDCLICK_REFUSED);
}
