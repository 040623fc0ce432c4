// What the running engine knows, as the sections `clients`, `catalogue`,
// `elections`, `clicks` and `store` of /status.json (docs/status.md): read through
// the counter block's status writer, which the engine library sets.
#pragma once

#include <nlohmann/json.hpp>

#include "platform/counter_block.h"

// Fills *out with the five sections; false when no engine runs (or its
// document cannot be read), and then *out holds them empty (no rows, null
// times; the store's failure counts, which the block keeps, are there all
// the same). Reading drains nothing and touches no election token.
bool HOST_ReadEngineStatus(PL_CounterBlock* block, nlohmann::json* out);
