// The tests' views of the client table and the I/O service (zads_core_testing,
// which only the tests and the soak link).
#include <chrono>
#include <mutex>

#include "net/client_table.h"
#include "net/io_ownership.h"
#include "net/io_service.h"

void RSM_RemoveClient(ClientTableRecord* table, ClientContext* ctx) {
  if (ctx == nullptr || table->slots == nullptr) return;
  table->lock.Lock();
  if (ctx->session.clientAddr != 0) NET_ReleaseByOther(table, ctx);
  table->lock.Unlock();
}

uint32_t RSM_RegisteredCount(ClientTableRecord* table) {
  if (table->slots == nullptr) return 0;
  table->lock.Lock();
  uint32_t n = 0;
  for (uint32_t i = 0; i < table->count; ++i) {
    if (table->slots[i].session.clientAddr != 0) ++n;
  }
  table->lock.Unlock();
  return n;
}

bool NET_WaitUntilListening(IoService* service, uint32_t timeoutMs) {
  std::unique_lock<std::mutex> hold(service->lock);
  service->changed.wait_for(hold, std::chrono::milliseconds(timeoutMs),
                            [&] { return service->setUpDone; });
  return service->setUpDone && !service->ended[0] && service->threads[0].joinable();
}
