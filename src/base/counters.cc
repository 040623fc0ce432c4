// The engine's counts into the process's counter block.
#include "base/counters.h"

#ifndef ZADS_NO_COUNTERS

void CNT_Request(int commandRow) {
  CNT_Add(commandRow < 0 ? counters::kRequestsOther : counters::kRequests0 + static_cast<uint32_t>(commandRow));
}

void CNT_Reply(uint32_t result) {
  // The common case first: a table walk only for the others.
  const uint32_t row = result == 0 ? 0 : counters::ErrorRow(result);
  CNT_Add(counters::kReplies0 + row);
}

void CNT_Close(counters::Close reason) { CNT_Add(counters::kClose0 + static_cast<uint32_t>(reason)); }

#endif  // ZADS_NO_COUNTERS
