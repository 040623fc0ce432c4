// What the engine counts, and where each count sits in the process's
// counter block (platform/counter_block.h). The host reads the same layout
// to show the counts (host/metrics.cc); only bounded sets are counted by
// label: the command table's commands (by their row of wire::kCommands,
// protocol/wire.h), the codes of PL_ERROR_LIST, the reasons a connection
// ends, the store calls that fail.
//
// Every count is one relaxed add into the calling thread's shard: no lock,
// no shared cache line between the workers.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/counter_block.h"
#include "platform/errors.h"

namespace counters {

// Room for the rows of the command table (net/transfer.cc checks it).
constexpr uint32_t kCommandRows = 32;

// The codes of PL_ERROR_LIST, in its order; one more row for any other.
inline constexpr uint32_t kErrorValues[] = {
#define ZADS_ERROR_VALUE(value, name, meaning) (value),
    PL_ERROR_LIST(ZADS_ERROR_VALUE)
#undef ZADS_ERROR_VALUE
};
inline constexpr const char* kErrorNames[] = {
#define ZADS_ERROR_NAME(value, name, meaning) #name,
    PL_ERROR_LIST(ZADS_ERROR_NAME)
#undef ZADS_ERROR_NAME
};
constexpr uint32_t kErrorCount = sizeof(kErrorValues) / sizeof(kErrorValues[0]);

// The row of a code in kErrorValues; kErrorCount for a code not listed.
constexpr uint32_t ErrorRow(uint32_t code) {
  for (uint32_t i = 0; i < kErrorCount; ++i) {
    if (kErrorValues[i] == code) return i;
  }
  return kErrorCount;
}

// Why a connection ended, as counted. The first rows are the engine's
// CloseReasons (protocol/handlers.h) after kNone, in their order.
enum Close : uint32_t {
  kCloseEmptyBody,
  kCloseBodyTooLarge,
  kCloseNoUploadBuffer,
  kClosePeerClosed,
  kCloseBadCompletion,
  kCloseBadReply,
  kCloseReset,  // a receive or send failed: reset or aborted by the peer
  kCloseCount
};
inline constexpr const char* kCloseNames[kCloseCount] = {
    "empty_body", "body_too_large", "no_upload_buffer", "peer_closed", "bad_completion", "bad_reply", "reset"};

// The store call that failed with a system code (store/store_failures.h).
enum StoreCall : uint32_t {
  kStoreOpenDownload,
  kStoreOpenUpload,
  kStoreWriteChunk,
  kStoreCommit,
  kStoreDelete,
  kStoreClear,
  kStoreScan,
  kStoreCallCount
};
inline constexpr const char* kStoreCallNames[kStoreCallCount] = {
    "open_download", "open_upload", "write_chunk", "commit", "delete", "clear", "scan"};

// The slots.
enum Slot : uint32_t {
  kBytesReceived,
  kBytesSent,
  kAccepted,          // connections admitted into the table
  kRefusedFull,       // closed at once: the table had no free slot
  kRefusedNetwork,    // closed at once: outside the allowed networks
  kTakeovers,         // a reconnect replaced its address's older connection
  kIdleSweeps,        // runs of the idle sweep
  kIdleClosed,        // clients the idle sweep closed
  kUploadsCommitted,  // upload files moved live
  kUploadsRefused,    // uploads refused at their start or at their commit
  kLogBytes,          // bytes written to the live log file
  kLogRotations,
  kEngineStarts,      // starts that succeeded
  kRequestsOther,                                        // a code not in the table
  kRequests0,                                            // + row of wire::kCommands
  kReplies0 = kRequests0 + kCommandRows,                 // + ErrorRow(result)
  kClose0 = kReplies0 + kErrorCount + 1,                 // + Close
  kStoreFailure0 = kClose0 + kCloseCount,               // + StoreCall
  kSlotCount = kStoreFailure0 + kStoreCallCount
};
static_assert(kSlotCount <= kCounterSlots, "the counter block has too few slots");

// The gauges, computed by the engine when the host asks
// (PL_CounterBlock::gauges).
enum Gauge : uint32_t {
  kClientsConnected,
  kDownloadsOpen,
  kUploadsOpen,
  kBuffersInUse,
  kCatalogueEntries,
  kClickRows,
  kLogFileSize,
  kGaugeCount
};
static_assert(kGaugeCount <= kGaugeSlots, "the counter block has too few gauges");

}  // namespace counters

// The engine's side (base/counters.cc): the block it counts into.
//
// Every count and every value the request path publishes for the status
// view goes through the functions below, so that a build with
// ZADS_NO_COUNTERS (cmake -DZADS_COUNTERS=OFF) compiles them all to nothing:
// the build the benchmark measures the counting's cost against.
#ifndef ZADS_NO_COUNTERS
inline void CNT_Add(uint32_t slot, uint64_t n = 1) { PL_CountAdd(PL_SharedCounterBlock(), slot, n); }
// A request header's command, by its row of the command table (-1: a code
// not in it).
void CNT_Request(int commandRow);
// The result code a reply carries.
void CNT_Reply(uint32_t result);
void CNT_Close(counters::Close reason);
// A value a worker changes without the table's lock (a download's offset,
// an upload's bytes so far), published for a reader that may race with it.
// The cell is a plain field (records are cleared whole) written and read
// only with relaxed atomic operations.
inline void CNT_Publish(uint32_t* cell, uint32_t value) { __atomic_store_n(cell, value, __ATOMIC_RELAXED); }
#else
inline void CNT_Add(uint32_t, uint64_t = 1) {}
inline void CNT_Request(int) {}
inline void CNT_Reply(uint32_t) {}
inline void CNT_Close(counters::Close) {}
inline void CNT_Publish(uint32_t*, uint32_t) {}
#endif
