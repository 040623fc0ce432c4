// Command dispatch: the catalogue of header-time commands and body states,
// the size checks made before a body is received, and the catch-all guard
// around every handler with the fault behaviour of each kind of command.
#include <atomic>
#include <cstddef>
#include <stdexcept>

#include "base/guard.h"
#include "protocol/commands.h"
#include "protocol/handlers.h"

namespace {

using Handler = void (*)(ClientSession*, WorkValues*);

// What a header-time command does after a fault in its handler.
enum class AfterFault : uint8_t {
  kUnanswered,  // treated like an unknown code (its body, if any, discarded)
  kReplyZero,   // replies result 0 with no body all the same
};

struct HeaderCommand {
  uint16_t code;
  Handler run;
  const char* faultLine;  // null: a fault logs nothing
  AfterFault afterFault;
};

struct BodyCommand {
  uint16_t state;
  Handler run;
  const char* faultLine;
};

constexpr HeaderCommand kHeaderCommands[] = {
    {wire::ZADC_GET_CLNPAKVERSION, CMD_GetClnPakVersion,
     "ZADC_GET_CLNPAKVERSION_Exception is catched!\r\n", AfterFault::kUnanswered},
    {wire::ZADC_REQ_CLNPAKDOWNLOAD, CMD_ReqClnPakDownload,
     "ZADC_REQ_CLNPAKDOWNLOAD Exception is catched!\r\n", AfterFault::kUnanswered},
    {wire::ZADC_REQ_CLNPAKUPLOAD, CMD_ReqClnPakUpload,
     "ZADC_REQ_CLNPAKUPLOAD Exception is catched!\r\n", AfterFault::kUnanswered},
    {wire::ZADC_GET_SRVPAKVERSION, CMD_GetSrvPakVersion,
     "ZADC_GET_SRVPAKVERSION_Exception is catched!\r\n", AfterFault::kUnanswered},
    {wire::ZADC_REQ_SRVPAKUPLOAD, CMD_ReqSrvPakUpload,
     "ZADC_REQ_SRVPAKUPLOAD Exception is catched!\r\n", AfterFault::kUnanswered},
    {wire::ZADC_REQ_REBOOTENGINE, CMD_ReqRebootEngine,
     "ZADC_REQ_REBOOTENGINE Exception is catched!\r\n", AfterFault::kReplyZero},
    {wire::ZADC_GET_ADSVERSION, CMD_GetAdsVersion, "ZADC_GET_ADSVERSION Exception is catched!\r\n",
     AfterFault::kUnanswered},
    {wire::ZADC_GET_FILEINFO, CMD_GetFileInfo, "ZADC_GET_FILEINFO Exception is catched!\r\n",
     AfterFault::kUnanswered},
    {wire::ZADC_GET_ADSCLICKDATA, CMD_GetAdsClickData,
     "ZADC_GET_ADSCLICKDATA Exception is catched!\r\n", AfterFault::kUnanswered},
    {wire::ZADC_GET_ENCRYPTKEY, CMD_GetEncryptKey, "ZADC_GET_ENCRYPTKEY Exception is catched!\r\n",
     AfterFault::kUnanswered},
    {wire::ZADC_CHECK_SENDCLICK_TOZORM, CMD_CheckSendClick,
     "ZADC_CHECK_SENDCLICK_TOZORM Exception is catched!\r\n", AfterFault::kUnanswered},
    {wire::ZADC_REQ_CLOSE_RESOURCE, CMD_ReqCloseResource,
     "ZADC_REQ_CLOSE_RESOURCE Exception is catched!\r\n", AfterFault::kUnanswered},
    {wire::ZADC_CHECK_DLAD_FROMZORM, CMD_CheckDownloadAds,
     "ZADC_CHECK_DLAD_FROMZORM Exception is catched!\r\n", AfterFault::kUnanswered},
    {wire::ZADC_FINISH_UL_ADS, CMD_FinishUploadAds, "ZADC_FINISH_UL_ADS Exception is catched!\r\n",
     AfterFault::kUnanswered},
    {wire::ZADC_CLEAR_ADS, CMD_ClearAds, "ZADC_CLEAR_ADS Exception is catched!\r\n",
     AfterFault::kReplyZero},
    {wire::ZADC_KEEP_ALIVE, CMD_KeepAlive, nullptr, AfterFault::kUnanswered},
};

constexpr BodyCommand kBodyCommands[] = {
    {wire::TYPE_RECV_ADDOWNLOADREQ, CMD_ReqAdDownload,
     "TYPE_RECV_ADDOWNLOADREQ Exception is catched!\r\n"},
    {wire::TYPE_RECV_ADUPLOADREQ, CMD_ReqAdUpload,
     "TYPE_RECV_ADUPLOADREQ Exception is catched!\r\n"},
    {wire::TYPE_RECV_SETCLNVERSION, CMD_SetClnPakVersion,
     "TYPE_RECV_SETCLNVERSION Exception is catched!\r\n"},
    {wire::TYPE_RECV_SETADSVERSION, CMD_SetAdsVersion,
     "TYPE_RECV_SETADSVERSION Exception is catched!\r\n"},
    {wire::TYPE_RECV_UPLOADDATA, CMD_UploadData, "TYPE_RECV_UPLOADDATA Exception is catched!\r\n"},
    {wire::TYPE_RECV_DOWNLOADDATA, CMD_DownloadData,
     "TYPE_RECV_DOWNLOADDATA Exception is catched!\r\n"},
    {wire::TYPE_RECV_SETSRVVERSION, CMD_SetSrvPakVersion,
     "TYPE_RECV_SETSRVVERSION Exception is catched!\r\n"},
    {wire::TYPE_RECV_CLNCLICKINFO, CMD_SendClnClickInfo,
     "TYPE_RECV_CLNCLICKINFO Exception is catched!\r\n"},
    {wire::TYPE_RECV_DELADFILE, CMD_DelAdFile, "ZADC_DEL_ADFILE Exception is catched!\r\n"},
};

// Largest body the worker can receive for a command.
uint32_t BodyLimit(uint16_t code) {
  return code == wire::ZADC_UPLOAD_DATA ? wire::kTransferSize : wire::kBodyArea;
}

std::atomic<CmdFault> injectedFault{CmdFault::kNone};

void FaultIfArmed(CmdFault where) {
  CmdFault expected = where;
  if (injectedFault.load(std::memory_order_relaxed) == where &&
      injectedFault.compare_exchange_strong(expected, CmdFault::kNone)) {
    throw std::runtime_error("injected handler fault");
  }
}

// Runs a handler; a fault logs `faultLine` (or nothing) and returns false.
bool RunGuarded(Handler run, const char* faultLine, ClientSession* ctx, WorkValues* work) {
  auto body = [&] {
    FaultIfArmed(CmdFault::kBeforeHandler);
    run(ctx, work);
    FaultIfArmed(CmdFault::kAfterHandler);
  };
  if (faultLine != nullptr) return ZADS_Guard(faultLine, body);
  try {
    body();
    return true;
  } catch (...) {
    return false;
  }
}

// A request with no handler: its announced body is read and discarded, then
// it is answered with result 0 and no body; with no body it is answered at
// once. A body the packet area cannot hold closes the connection.
void TreatAsUnknown(ClientSession* ctx, WorkValues* work) {
  uint32_t length = CMD_Header(ctx).bodyLength();
  work->result = 0;
  work->replyBodyLength = 0;
  work->dataLength = 0;
  ctx->dataSource = nullptr;
  if (length == 0) {
    work->replyNow = true;
  } else if (length > wire::kBodyArea) {
    work->closeConnection = true;
  } else {
    work->replyNow = false;
    work->nextRecvState = wire::TYPE_RECV_UNKNOWN;
  }
}

void DispatchHeaderCommand(const HeaderCommand& cmd, ClientSession* ctx, WorkValues* work) {
  if (RunGuarded(cmd.run, cmd.faultLine, ctx, work)) return;
  if (cmd.afterFault == AfterFault::kReplyZero) {
    work->result = 0;
    work->replyBodyLength = 0;
    work->dataLength = 0;
    ctx->dataSource = nullptr;
    work->replyNow = true;
  } else if (!work->replyNow) {
    TreatAsUnknown(ctx, work);
  }
}

// A command that carries a body: checks the announced length and names the
// body state to receive it in.
void DispatchBodyCommand(uint16_t code, uint16_t state, ClientSession* ctx, WorkValues* work) {
  uint32_t length = CMD_Header(ctx).bodyLength();
  if (code == wire::ZADC_SEND_CLNCLICKINFO) {
    bool versionOk = true;
    if (!ZADS_Guard("TYPE_RECV_CLNCLICKINFO Exception is catched!\r\n",
                    [&] { versionOk = CMD_ClickInfoVersionOk(ctx); })) {
      versionOk = true;  // the body handler checks again
    }
    if (!versionOk && length == 0) {
      work->result = wire::kErrProtocolVersion;
      work->replyNow = true;
      return;
    }
  }
  // A body state entered with no body would wait on a read of nothing.
  if (length == 0 || length > BodyLimit(code)) {
    work->closeConnection = true;
    return;
  }
  if (code == wire::ZADC_UPLOAD_DATA && ctx->transferBuffer == nullptr &&
      !CMD_PrepareUploadBody(ctx)) {
    work->closeConnection = true;
    return;
  }
  work->nextRecvState = state;
}

}  // namespace

void CMD_TestFault_Arm(CmdFault where) { injectedFault.store(where); }

void PROTO_DispatchHeader(ClientSession* ctx, WorkValues* work) {
  uint16_t code = CMD_Header(ctx).command();
  uint16_t state = wire::BodyStateOf(code);
  if (state == wire::TYPE_RECV_UNKNOWN) {
    TreatAsUnknown(ctx, work);
    return;
  }
  if (state != wire::TYPE_RECV_HEADER) {
    DispatchBodyCommand(code, state, ctx, work);
    return;
  }
  for (const HeaderCommand& cmd : kHeaderCommands) {
    if (cmd.code == code) {
      DispatchHeaderCommand(cmd, ctx, work);
      return;
    }
  }
  TreatAsUnknown(ctx, work);  // a catalogue code without a handler
}

void PROTO_HandleBody(ClientSession* ctx, uint16_t state, WorkValues* work) {
  for (const BodyCommand& cmd : kBodyCommands) {
    if (cmd.state != state) continue;
    if (!RunGuarded(cmd.run, cmd.faultLine, ctx, work)) {
      // Answered with the result recorded so far and nothing after it.
      work->replyBodyLength = 0;
      work->dataLength = 0;
      ctx->dataSource = nullptr;
    }
    work->replyNow = true;
    return;
  }
  work->replyNow = true;  // no handler: result 0, no body
}
