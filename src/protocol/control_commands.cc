// Control commands: the hourly election of the uploading client, the
// restart request to the host and the keep-alive.
#include "base/log.h"
#include "base/messages.h"
#include "protocol/election.h"
#include "platform/unique_handle.h"
#include "protocol/services.h"
#include "platform/platform.h"
#include "protocol/commands.h"
#include "zads/engine.h"

namespace {

constexpr uint32_t kGrantSize = 4;  // byte 0 granted, 3 reserved bytes

}  // namespace

// The permit is used up even when the UploadLock is still held by another.
void CMD_CheckDownloadAds(ClientSession* ctx, WorkValues* work) {
  if (!CMD_CheckVersion(ctx, work, MSG_CHECK_DLAD_MISMATCH)) return;
  uint8_t granted = 0;
  if (TOK_TakePermit(&PROTO_Services()->election->externalDownloadPermit) &&
      TOK_TakeUploadLock(PROTO_Services()->election, ctx->clientAddr)) {
    granted = 1;
  }
  uint8_t* body = CMD_Body(ctx);
  body[0] = granted;
  body[1] = 0;
  body[2] = 0;
  body[3] = 0;
  work->result = 0;
  work->replyBodyLength = kGrantSize;
  work->replyNow = true;
  LOG_Write(MSG_CHECK_DLAD, static_cast<int>(granted));
}

// Signals the host's restart event; the engine only opens it, never creates
// it. Answered 0 in every case.
void CMD_ReqRebootEngine(ClientSession* ctx, WorkValues* work) {
  (void)ctx;
  work->result = 0;
  work->replyNow = true;
  UniqueHandle event;
  uint32_t error = PL_OpenEvent(ZADS_ENGINE_EVENT_NAME, event.out());
  if (error == 0) {
    PL_SetEvent(event.get());
  } else {
    LOG_Write(MSG_REBOOT_OPEN_FAIL, static_cast<int>(error));
  }
  LOG_Write(MSG_REBOOT);
}

void CMD_KeepAlive(ClientSession* ctx, WorkValues* work) {
  (void)ctx;
  work->result = 0;
  work->replyNow = true;
  LOG_Write("Call [ZADC_KEEP_ALIVE]\n");
}
