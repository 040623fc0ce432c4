// The engine's tables and pool, made at start and destroyed at stop, and the
// few values that carry over from one run to the next.
#pragma once

#include <cstdint>

#include "protocol/services.h"
#include "stats/click_table.h"
#include "store/buffer_pool.h"
#include "store/ad_store.h"
#include "store/catalogue.h"

// What a stop keeps for the next start: the reports counted since the last
// drain and the two package versions.
struct EngineCarryOver {
  uint32_t clickReports = 0;
  VersionPair clnPakVersion = {0, 0};
  VersionPair srvPakVersion = {0, 0};
};

struct EngineParts {
  explicit EngineParts(const EngineCarryOver& kept)
      : clicks(kept.clickReports), catalogue(kept.clnPakVersion, kept.srvPakVersion) {}
  EngineParts(const EngineParts&) = delete;
  EngineParts& operator=(const EngineParts&) = delete;

  EngineCarryOver CarryOver() const {
    EngineCarryOver kept;
    kept.clickReports = clicks.ReportCount();
    catalogue.GetClnPakVersion(&kept.clnPakVersion);
    catalogue.GetSrvPakVersion(&kept.srvPakVersion);
    return kept;
  }

  ~EngineParts() { FDM_DestroyStore(store); }

  ClickTable clicks;
  AdCatalogue catalogue;
  BufferPool buffers;
  AdStoreRecord* store = nullptr;  // made by the start once the tables are
  ProtocolServices services{&clicks, &catalogue, &buffers, nullptr, nullptr};
};

// The running engine's parts: from the start sequence's first step to the
// end of the stop sequence; null outside a run.
EngineParts* ENGINE_Parts();
