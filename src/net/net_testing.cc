// The tests' views of the client table and the I/O service (zads_core_testing,
// which only the tests and the soak link).
#include <chrono>

#include "net/client_table.h"
#include "net/io_ownership.h"
#include "net/io_service.h"

void RSM_RemoveClient(ClientTableRecord* table, ClientContext* ctx) {
  if (ctx == nullptr || table->slots == nullptr) return;
  MutexLock hold(&table->lock);
  if (ctx->session.clientAddr != 0) RSM_ReleaseByOther(table, ctx);
}

uint32_t RSM_RegisteredCount(ClientTableRecord* table) {
  if (table->slots == nullptr) return 0;
  MutexLock hold(&table->lock);
  uint32_t n = 0;
  for (uint32_t i = 0; i < table->count; ++i) {
    if (table->slots[i].session.clientAddr != 0) ++n;
  }
  return n;
}

bool NET_WaitUntilListening(IoService* service, uint32_t timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  MutexLock hold(&service->lock);
  while (!service->setUpDone && service->changed.WaitUntil(&service->lock, deadline)) {
  }
  return service->setUpDone && !service->ended[0] && service->threads[0].joinable();
}
