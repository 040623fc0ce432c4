// The Prometheus text of the counter block. Names follow Prometheus's
// conventions: the zads_ prefix, _total on counters, base units (bytes,
// seconds); every labelled family lists each of its bounded set of labels,
// also at zero, so that a rate over it never misses a series.
#include "metrics.h"

#include <cinttypes>
#include <cstdio>

#include "base/counters.h"
#include "protocol/wire.h"

namespace {

// Builds the exposition text in one growing string. A family's header has to come before its
// samples, and its samples have to follow one another, because the format keeps the lines of one
// metric together in a single group. Single does both steps for a metric that has no label.
class Text {
 public:
  void Family(const char* name, const char* type, const char* help) {
    out_ += "# HELP ";
    out_ += name;
    out_ += ' ';
    out_ += help;
    out_ += "\n# TYPE ";
    out_ += name;
    out_ += ' ';
    out_ += type;
    out_ += '\n';
  }
  // One sample; label may be null. Label values here are names of the
  // engine's own (identifiers), never client input: nothing to escape.
  void Sample(const char* name, const char* label, const char* value, uint64_t n) {
    out_ += name;
    // A null label is the unlabelled form, and value is not read then, so Single may pass null for
    // both.
    if (label != nullptr) {
      out_ += '{';
      out_ += label;
      out_ += "=\"";
      out_ += value;
      out_ += "\"}";
    }
    // Wide enough for the largest count: a space, 20 digits, the newline and the terminator make
    // 23.
    char number[24];
    std::snprintf(number, sizeof number, " %" PRIu64 "\n", n);
    out_ += number;
  }
  void Single(const char* name, const char* type, const char* help, uint64_t n) {
    Family(name, type, help);
    Sample(name, nullptr, nullptr, n);
  }
  std::string& str() { return out_; }

 private:
  std::string out_;
};

}  // namespace

std::string HOST_RenderMetrics(PL_CounterBlock* block, uint32_t now) {
  using namespace counters;
  // Reads a slot at the moment its line is written. The output is no snapshot of one instant:
  // counts made while it is rendered may show in later lines and not in earlier ones.
  auto count = [block](uint32_t slot) { return PL_CountRead(block, slot); };
  Text t;

  t.Family("zads_requests_total", "counter", "Request headers received, by command.");
  // Slot kRequests0 + i belongs to wire::kCommands[i], so the slots and the command table must
  // keep the same order. The replies, closes and store calls below are paired with their name
  // tables in the same way.
  for (uint32_t i = 0; i < wire::kCommandCount; ++i) {
    t.Sample("zads_requests_total", "command", wire::kCommands[i].name, count(kRequests0 + i));
  }
  t.Sample("zads_requests_total", "command", "other", count(kRequestsOther));

  t.Family("zads_replies_total", "counter", "Replies sent, by result code.");
  for (uint32_t i = 0; i < kErrorCount; ++i) {
    t.Sample("zads_replies_total", "code", kErrorNames[i], count(kReplies0 + i));
  }
  // The slot right after the named codes takes the rest, so the replies occupy kErrorCount + 1
  // slots; the requests have a separate slot, kRequestsOther, for this.
  t.Sample("zads_replies_total", "code", "other", count(kReplies0 + kErrorCount));

  t.Single("zads_received_bytes_total", "counter", "Bytes received from clients.", count(kBytesReceived));
  t.Single("zads_sent_bytes_total", "counter", "Bytes sent to clients.", count(kBytesSent));
  t.Single("zads_connections_accepted_total", "counter", "Connections admitted into the client table.",
           count(kAccepted));
  t.Family("zads_connections_refused_total", "counter",
           "Connections closed at once: the client table was full, or the client is outside the allowed networks.");
  t.Sample("zads_connections_refused_total", "reason", "table_full", count(kRefusedFull));
  t.Sample("zads_connections_refused_total", "reason", "not_allowed", count(kRefusedNetwork));
  t.Single("zads_takeovers_total", "counter", "Reconnects that replaced their address's older connection.",
           count(kTakeovers));
  t.Single("zads_idle_sweeps_total", "counter", "Runs of the idle sweep.", count(kIdleSweeps));
  t.Single("zads_idle_closed_clients_total", "counter", "Clients the idle sweep closed.", count(kIdleClosed));

  t.Family("zads_closes_total", "counter", "Connections ended by their worker, by reason.");
  for (uint32_t i = 0; i < kCloseCount; ++i) {
    t.Sample("zads_closes_total", "reason", kCloseNames[i], count(kClose0 + i));
  }

  t.Family("zads_store_failures_total", "counter",
           "Store calls that failed with a system code, by call.");
  for (uint32_t i = 0; i < kStoreCallCount; ++i) {
    t.Sample("zads_store_failures_total", "call", kStoreCallNames[i], count(kStoreFailure0 + i));
  }

  t.Single("zads_uploads_committed_total", "counter", "Uploads made live.", count(kUploadsCommitted));
  t.Single("zads_uploads_refused_total", "counter", "Uploads refused at their open or at their commit.",
           count(kUploadsRefused));
  t.Single("zads_log_written_bytes_total", "counter", "Bytes written to the engine's log file.",
           count(kLogBytes));
  t.Single("zads_log_rotations_total", "counter", "Rotations of the engine's log file.", count(kLogRotations));
  t.Single("zads_engine_starts_total", "counter", "Starts of the engine that succeeded.", count(kEngineStarts));

  uint64_t gauges[kGaugeSlots] = {};
  // Acquire, so that what a releasing writer stored before the pointer is visible when the reader
  // is called.
  PL_GaugeReader read = block->gauges.load(std::memory_order_acquire);
  const bool up = block->up.load(std::memory_order_relaxed) != 0;
  // A reader that returns false may have filled some of the slots already, so all of them are
  // cleared again and no half-read set is shown.
  if (read == nullptr || !read(gauges, kGaugeSlots)) {
    for (uint64_t& g : gauges) g = 0;
  }
  t.Single("zads_clients_connected", "gauge", "Clients in the client table.", gauges[kClientsConnected]);
  t.Single("zads_downloads_open", "gauge", "Clients with a store file open for download.", gauges[kDownloadsOpen]);
  t.Single("zads_uploads_open", "gauge", "Uploads opened and not yet committed.", gauges[kUploadsOpen]);
  t.Single("zads_transfer_buffers_in_use", "gauge", "Transfer buffers taken from the pool.", gauges[kBuffersInUse]);
  t.Single("zads_catalogue_entries", "gauge", "Ads in the catalogue.", gauges[kCatalogueEntries]);
  t.Single("zads_click_rows", "gauge", "Rows of the click table.", gauges[kClickRows]);
  t.Single("zads_log_file_size_bytes", "gauge", "Size of the live log file.", gauges[kLogFileSize]);
  t.Single("zads_engine_up", "gauge", "1 while the engine runs, else 0.", up ? 1 : 0);
  const uint32_t started = block->startedAt.load(std::memory_order_relaxed);
  t.Single("zads_engine_start_time_seconds", "gauge", "Unix time of the engine's last start.", started);
  // The subtraction is unsigned, so a clock set back behind the start must be caught first: now
  // 100 and started 105 would otherwise give 4294967291 instead of 0.
  t.Single("zads_engine_uptime_seconds", "gauge", "Seconds since the engine's last start; 0 while it is stopped.",
           up && now >= started ? now - started : 0);
  // str() returns a reference, which a plain return would copy; the move hands over the buffer of
  // the local Text.
  return std::move(t.str());
}
