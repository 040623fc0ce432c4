// The host's read-only status server: HTTP on its own port (9466 by
// default, loopback unless ZADS_STATUS_ADDRESS opens it elsewhere), served
// by a handful of the host's own threads, never the engine's. It answers
// GET and HEAD only:
//
//   /healthz  200 "ok" while the engine listens, 503 and the reason while
//             it starts, restarts, is stopped or failed to start
//   /metrics      the text of the metrics provider (Prometheus exposition)
//   /status.json  the status document (docs/status.md)
//   /             the status page drawn from it (host/status_page.h)
//
// The host's start/restart loop feeds it the engine's state; nothing it
// serves changes the engine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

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
// Adds what the host and the engine know to the status document, which
// holds the server's own part already (format, generatedAt, host, and the
// engine's state, settings and restarts): engine.startedAt and
// engine.uptimeSeconds, clients, catalogue, elections, clicks, log and
// history. Called on a status server thread for every page and document.
using DocumentFiller = std::function<void(nlohmann::json* doc)>;

// What the page says of the host and the engine's settings.
struct HostFacts {
  std::string version;
  std::string listenAddress = "0.0.0.0";
  uint16_t port = 9465;
  std::string allowedClients = "any";
};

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

  // A change to kRestarting is counted as a restart, with the reason as why.
  void SetEngineState(EngineState state, const std::string& reason = "");
  void SetMetricsProvider(MetricsProvider provider);
  void SetDocumentFiller(DocumentFiller filler);
  void SetHostFacts(const HostFacts& facts);

  // The health answer for the current state: 200 or 503, and the body.
  int Health(std::string* body) const;
  std::string Metrics() const;
  // The status document, and the page drawn from it (sort and dir are the
  // page's query: the clients table's order).
  nlohmann::json Document() const;
  std::string Page(const std::string& sort = "", const std::string& dir = "") const;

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
  DocumentFiller filler_;
  HostFacts facts_;
  const uint32_t hostStartedAt_;
  struct Restart {
    uint32_t at;
    std::string why;
  };
  uint64_t restartCount_ = 0;
  std::vector<Restart> restarts_;  // the last kRecentRestarts, oldest first
  std::unique_ptr<Impl> impl_;
};
