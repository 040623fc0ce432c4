// Command dispatch: the handlers of the command table, the size checks made
// before a body is received, and the catch-all guard around every handler
// with the fault behaviour of each kind of command.
#include <cstddef>

#include "base/guard.h"
#include "protocol/commands.h"
#include "protocol/dispatch_table.h"

const CommandEntries kCommandEntries = {{
#define ZADS_COMMAND_ENTRY(code, name, state, limit, version, handler, faultLine, afterFault, ...) \
  {handler, faultLine, AfterFault::afterFault},
    ZADS_COMMAND_TABLE(ZADS_COMMAND_ENTRY)
#undef ZADS_COMMAND_ENTRY
}};

namespace {

// A command with a body is answered from its body handler; one without is
// answered at header time, never with kResultSoFar.
#define ZADS_COMMAND_FAULT_KIND(code, name, state, limit, version, handler, faultLine, afterFault, \
                                ...)                                                              \
  static_assert(((state) == wire::TYPE_RECV_HEADER) !=                                            \
                    (AfterFault::afterFault == AfterFault::kResultSoFar),                         \
                #name ": after-fault behaviour of its kind of command");
ZADS_COMMAND_TABLE(ZADS_COMMAND_FAULT_KIND)
#undef ZADS_COMMAND_FAULT_KIND

// The version of a command with a body is checked when its header is in;
// ZADC_SEND_CLNCLICKINFO's check (CMD_ClickInfoVersionOk) is the only one
// there is.
constexpr bool OnlyClickReportChecksBeforeItsBody() {
  for (const wire::CommandInfo& c : wire::kCommands) {
    if (c.bodyState != wire::TYPE_RECV_HEADER && c.checksVersion &&
        c.code != wire::ZADC_SEND_CLNCLICKINFO) {
      return false;
    }
  }
  return true;
}
static_assert(OnlyClickReportChecksBeforeItsBody(),
              "a command with a body that checks the version needs its header-time check");

// Runs a handler; a fault logs `faultLine` (or nothing) and returns false.
bool RunGuarded(const CommandEntry& entry, ClientSession* ctx, WorkValues* work) {
  if (entry.faultLine != nullptr) return ZADS_Guard(entry.faultLine, [&] { entry.run(ctx, work); });
  try {
    entry.run(ctx, work);
    return true;
  } catch (...) {
    return false;
  }
}

// A request with no handler: its announced body is read and discarded, then
// it is answered with result 0 and no body; with no body it is answered at
// once. A body beyond the limit of a dropped body closes the connection.
void TreatAsUnknown(ClientSession* ctx, WorkValues* work) {
  wire::Header h = CMD_Header(ctx);
  uint32_t length = h.bodyLength();
  work->result = 0;
  work->replyBodyLength = 0;
  work->dataLength = 0;
  ctx->dataSource = nullptr;
  if (length == 0) {
    work->replyNow = true;
  } else if (length > wire::BodyLimitOf(h.command())) {
    work->close = CloseReason::kBodyTooLarge;
  } else {
    work->replyNow = false;
    work->nextRecvState = wire::TYPE_RECV_UNKNOWN;
  }
}

void DispatchHeaderCommand(const CommandEntry& entry, ClientSession* ctx, WorkValues* work) {
  if (RunGuarded(entry, ctx, work)) return;
  if (entry.afterFault == AfterFault::kReplyZero) {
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
void DispatchBodyCommand(const wire::CommandInfo& cmd, const CommandEntry& entry,
                         ClientSession* ctx, WorkValues* work) {
  uint32_t length = CMD_Header(ctx).bodyLength();
  if (cmd.checksVersion) {
    bool versionOk = true;
    if (!ZADS_Guard(entry.faultLine, [&] { versionOk = CMD_ClickInfoVersionOk(ctx); })) {
      versionOk = true;  // the body handler checks again
    }
    if (!versionOk && length == 0) {
      work->result = PL_ZADC_ERR_PROTOCOL_VERSION;
      work->replyNow = true;
      return;
    }
  }
  // A body state entered with no body would wait on a read of nothing.
  if (length == 0 || length > cmd.bodyLimit) {
    work->close = length == 0 ? CloseReason::kEmptyBody : CloseReason::kBodyTooLarge;
    return;
  }
  // A body beyond the packet area is received into a transfer buffer.
  if (cmd.bodyLimit > wire::kBodyArea && ctx->transferBuffer == nullptr &&
      !CMD_PrepareUploadBody(ctx)) {
    work->close = CloseReason::kNoUploadBuffer;
    return;
  }
  work->nextRecvState = cmd.bodyState;
}

}  // namespace

void PROTO_DispatchHeaderWith(const CommandEntries& entries, ClientSession* ctx, WorkValues* work) {
  int row = wire::CommandIndex(CMD_Header(ctx).command());
  if (row < 0) {
    TreatAsUnknown(ctx, work);
    return;
  }
  const wire::CommandInfo& cmd = wire::kCommands[row];
  if (cmd.bodyState != wire::TYPE_RECV_HEADER) {
    DispatchBodyCommand(cmd, entries[row], ctx, work);
  } else {
    DispatchHeaderCommand(entries[row], ctx, work);
  }
}

void PROTO_HandleBodyWith(const CommandEntries& entries, ClientSession* ctx, uint16_t state,
                          WorkValues* work) {
  int row = wire::BodyStateIndex(state);
  if (row >= 0 && !RunGuarded(entries[row], ctx, work)) {
    // kResultSoFar: answered with the result recorded so far and nothing
    // after it.
    work->replyBodyLength = 0;
    work->dataLength = 0;
    ctx->dataSource = nullptr;
  }
  work->replyNow = true;  // a state without a command: result 0, no body
}

void PROTO_DispatchHeader(ClientSession* ctx, WorkValues* work) {
  PROTO_DispatchHeaderWith(kCommandEntries, ctx, work);
}

void PROTO_HandleBody(ClientSession* ctx, uint16_t state, WorkValues* work) {
  PROTO_HandleBodyWith(kCommandEntries, ctx, state, work);
}
