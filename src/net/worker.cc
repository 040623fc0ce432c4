// The completion workers: each takes completions from the port and drives
// the client they belong to one step through the transfer state machine.
#include <cstdint>

#include "base/counters.h"
#include "base/log.h"
#include "net/io_ownership.h"
#include "net/io_service.h"
#include "net/transfer.h"

namespace {

// The counted reason of a close the machine asked for.
counters::Close Counted(CloseReason reason) {
  return static_cast<counters::Close>(static_cast<uint32_t>(reason) - 1);
}
static_assert(static_cast<uint32_t>(CloseReason::kBadReply) == counters::kCloseBadReply + 1,
              "the counted close reasons follow CloseReason");

void WorkerLoop(IoService* service) {
  ClientTableRecord* table = service->clients;
  while (!service->stopping.load(std::memory_order_relaxed)) {
    uint32_t bytes = 0;
    uintptr_t key = 0;
    PL_OVERLAPPED* overlapped = nullptr;
    uint32_t err = PL_GetQueuedCompletionStatus(service->port.get(), &bytes, &key, &overlapped,
                                                PL_INFINITE);
    // The overlapped record is the first member of its client's context.
    auto* ctx = reinterpret_cast<ClientContext*>(overlapped);
    if (err != 0) {
      if (err == PL_ERROR_NETNAME_DELETED) {
        LOG_Write("GetQueuedCompletionStatus failed: %d\n", static_cast<int>(err));
      }
      // A failed packet with an overlapped record ends that operation: a
      // reset, or the socket closed or cancelled here by a release.
      if (ctx != nullptr) {
        if (err == PL_ERROR_NETNAME_DELETED || err == PL_WSAECONNRESET) CNT_Close(counters::kCloseReset);
        NET_EndOperation(table, ctx);
      }
      continue;
    }
    if (key == 0) break;  // stop packet
    if (ctx == nullptr || !NET_BeginHandling(table, ctx)) continue;
    TrnNext next;
    CloseReason why = CloseReason::kNone;
    {
      // The records of one step reach the file together, before its reply
      // is posted.
      LogBatch batch;
      next = TRN_Step(ctx, bytes, kTrnProtocolHandlers, &why);
    }
    if (why != CloseReason::kNone) CNT_Close(Counted(why));
    NET_Continue(table, ctx, next);
  }
}

}  // namespace

void NET_WorkerRoutine(IoService* service) {
  try {
    WorkerLoop(service);
  } catch (...) {
    try {
      LOG_Write("Warning: Exception is catched in IoWorkerRoutine!\n");
      // The client being handled has nothing outstanding any more.
      if (ClientContext* ctx = NET_HandledByThisThread()) NET_EndOperation(service->clients, ctx);
    } catch (...) {
    }
  }
}
