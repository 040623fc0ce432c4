// Placeholder dispatch: every command is answered with a reply header
// (result 0); commands with a body have it read first. Replaced by the
// command handlers.
#include "protocol/handlers.h"

void PROTO_DispatchHeader(ClientContext* ctx, WorkValues* work) {
  wire::Header h{ctx->packet};
  uint16_t state = wire::BodyStateOf(h.command());
  if (state == wire::TYPE_RECV_HEADER) {
    work->replyNow = true;
  } else {
    work->nextRecvState = state;
  }
}

void PROTO_HandleBody(ClientContext* ctx, uint16_t state, WorkValues* work) {
  (void)ctx;
  (void)state;
  (void)work;
}
