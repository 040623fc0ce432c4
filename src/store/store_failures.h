// The store calls that failed with a system code: counted by call in the
// counter block (counters::kStoreFailure0), the last few kept with the name
// they were for, for the status view, and one line each in the debugger
// output (never in the log file: the log's records stay as they are).
#pragma once

#include <cstdint>
#include <vector>

#include "base/counters.h"
#include "store/ad_store.h"

// How many failures the list keeps; an older one drops out.
constexpr uint32_t kRecentStoreFailures = 8;

struct StoreFailure {
  uint32_t at;                // PL_GetUnixTime of the failure
  counters::StoreCall call;
  char name[kMaxPath];        // the store name, or the file name for a clear or scan
  uint32_t code;              // the system code the call returned
};

// Records one failure (code is not 0). Takes the list's lock, a leaf, and
// writes the debugger line after it is left; any lock may be held.
void FDM_NoteFailure(counters::StoreCall call, const char* name, uint32_t code);
// Replaces *out with the failures kept, oldest first. They are the
// process's: they outlive a run of the engine, as the counts do.
void FDM_RecentFailures(std::vector<StoreFailure>* out);
