// The listener thread: sets up the completion port, the workers and the
// listening socket, then admits connections until the engine stops.
#include <cstdint>

#include "base/counters.h"
#include "base/guard.h"
#include "net/admission_filter.h"
#include "net/client_table.h"
#include "net/io_ownership.h"
#include "net/io_service.h"

namespace {

// Room for every client of the table connecting at once (a café opening):
// when the accept queue is full, Linux drops the handshake and the client
// retries only after a second or more.
constexpr int kListenBacklog = 4096;
// After an accept that failed (out of descriptors, say) the listener pauses
// this long instead of retrying at once.
constexpr uint32_t kAcceptBackoffMs = 10;

// Creates the port, the four workers and the listening socket; false when
// one of them fails (the listener then ends).
bool SetUp(IoService* service, PL_SOCKET* listener) {
  if (PL_CreateIoCompletionPort(service->port.out()) != 0) return false;
  service->clients->port = service->port.get();
  for (uint32_t i = 1; i <= kIoWorkerCount; ++i) {
    if (!NET_StartServiceThread(service, i, NET_WorkerRoutine)) return false;
  }
  PL_SOCKET s = PL_INVALID_SOCKET;
  if (PL_SocketCreate(&s) != 0) return false;
  service->listenSocket = s;
  if (PL_SocketBind(s, NET_LoadAdmissionSettings(), wire::kPort) != 0) return false;
  if (PL_SocketListen(s, kListenBacklog) != 0) return false;
  *listener = s;
  return true;
}

void AcceptLoop(IoService* service, PL_SOCKET listener) {
  ClientTableRecord* table = service->clients;
  for (;;) {
    PL_SOCKET accepted = PL_INVALID_SOCKET;
    uint32_t address = 0;
    uint16_t port = 0;
    uint32_t err = PL_SocketAccept(listener, &accepted, &address, &port);
    if (service->stopping.load()) {
      if (err == 0) PL_CloseSocket(accepted);
      return;
    }
    if (err != 0) {
      PL_Sleep(kAcceptBackoffMs);
      continue;
    }
    if (!NET_IsAllowedClient(address)) {  // outside the allowed networks: no reply, no log line
      CNT_Add(counters::kRefusedNetwork);
      PL_CloseSocket(accepted);
      continue;
    }
    if (PL_SocketSetNoDelay(accepted, true) != 0) {
      PL_CloseSocket(accepted);
      continue;
    }
    ClientContext* ctx = nullptr;
    bool deferred = false;
    bool ok = ZADS_Guard("RSM_AddClient_Exception is catched!\r\n",
                         [&] { ctx = RSM_AddClient(table, address, port, accepted, &deferred); });
    if (!ok || ctx == nullptr) {  // table full: closed without a word
      CNT_Add(counters::kRefusedFull);
      PL_CloseSocket(accepted);
      continue;
    }
    CNT_Add(counters::kAccepted);
    // A reconnect that found its old connection busy is admitted by the
    // worker that finishes the old one's release; the listener goes on.
    if (!deferred) NET_AdmitClient(table, ctx, accepted, address);
  }
}

}  // namespace

void NET_ListenRoutine(IoService* service) {
  PL_SOCKET listener = PL_INVALID_SOCKET;
  bool ready = SetUp(service, &listener);
  {
    MutexLock hold(&service->lock);
    service->setUpDone = true;
    service->changed.SignalAll();
  }
  if (ready) AcceptLoop(service, listener);
}
