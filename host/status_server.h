// The host's read-only status server: HTTP on its own port (9466 by
// default, loopback unless ZADS_STATUS_ADDRESS opens it elsewhere), served
// by a handful of the host's own threads, never the engine's. It answers
// GET and HEAD only:
//
//   /healthz  200 "ok" while the engine listens, 503 and the reason while
//             it starts, restarts, is stopped or failed to start
//   /metrics  the text of the metrics provider (Prometheus exposition)
//   /         the status page
//
// The host's start/restart loop feeds it the engine's state; nothing it
// serves changes the engine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "net/admission_filter.h"

constexpr char kStatusAddressVariable[] = "ZADS_STATUS_ADDRESS";
constexpr uint16_t kStatusPort = 9466;

struct StatusSettings {
  bool enabled = true;
  uint32_t address = 0x0100007f;  // network byte order: 127.0.0.1
  uint16_t port = kStatusPort;
};

// Parses ZADS_STATUS_ADDRESS: unset or empty for the default, "off" for no
// status server, ADDRESS or ADDRESS:PORT (dotted IPv4, port 1..65535).
// False with a message in error.
bool ParseStatusSettings(const char* text, StatusSettings* settings, char* error, size_t errorSize);

// The engine's state as the host's start/restart loop sees it.
enum class EngineState { kStarting, kListening, kRestarting, kStopped, kFailed };

// What /metrics serves: the exposition text. The default gives the host's
// own gauges only (engine up); the engine's counters plug in here.
using MetricsProvider = std::function<std::string()>;

class StatusServer {
 public:
  StatusServer(const StatusSettings& settings, const AdmissionSettings& admission);
  ~StatusServer();
  StatusServer(const StatusServer&) = delete;
  StatusServer& operator=(const StatusServer&) = delete;

  // Binds the port and starts serving: an empty string, or why not.
  std::string Start();
  // Stops serving and waits for its threads (idempotent).
  void Stop();

  void SetEngineState(EngineState state, const std::string& reason = "");
  void SetMetricsProvider(MetricsProvider provider);

  // The health answer for the current state: 200 or 503, and the body.
  int Health(std::string* body) const;
  std::string Metrics() const;
  std::string Page() const;

  // "127.0.0.1:9466", for the host's start line.
  std::string Where() const;

 private:
  struct Impl;
  const StatusSettings settings_;
  const AdmissionSettings admission_;
  mutable std::mutex mu_;
  EngineState state_ = EngineState::kStarting;
  std::string reason_;
  MetricsProvider metrics_;
  std::unique_ptr<Impl> impl_;
};

// HTML-escapes text (& < > " ').
std::string HtmlEscape(const std::string& text);
