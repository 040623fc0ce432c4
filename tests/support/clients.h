// Client tables for tests: one of the test's own for the suites that drive
// the client table, the store or the handlers without an engine, and the
// running engine's for the suites that start it.
#pragma once

#include <cstdint>

#include "engine/engine.h"
#include "net/client_table.h"
#include "protocol/election.h"
#include "store/ad_store.h"

namespace zads_test {

// The table a test without an engine initialises and uses.
inline ClientTableRecord* TestClients() {
  static ClientTableRecord table{};
  return &table;
}

// The store a test without an engine makes (FDM_CreateStore) and frees.
inline AdStoreRecord*& TestStore() {
  static AdStoreRecord* store = nullptr;
  return store;
}

// The running engine's table; null when no engine runs.
inline ClientTableRecord* EngineClients() {
  Engine* engine = ENG_Running();
  return engine != nullptr ? engine->clients() : nullptr;
}

// The election tokens of the process: the ones every engine of it uses,
// and the ones a test without an engine hands its handlers.
inline ElectionTokens* Election() { return &ENG_Kept()->election; }

// Clients registered with the running engine; 0 when none runs.
inline uint32_t EngineClientCount() {
  ClientTableRecord* table = EngineClients();
  return table != nullptr ? RSM_RegisteredCount(table) : 0;
}

}  // namespace zads_test
