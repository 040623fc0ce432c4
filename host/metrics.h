// The engine's counters as Prometheus's text exposition format (version
// 0.0.4): what the host serves to a scrape.
#pragma once

#include <cstdint>
#include <string>

#include "platform/counter_block.h"

// Renders the counter block: the counters summed over their shards, and the
// gauges the running engine computes now (zero while none runs, with
// zads_engine_up 0). `now` is the Unix time the uptime is measured to.
std::string HOST_RenderMetrics(PL_CounterBlock* block, uint32_t now);
