/*
 * Serves a health check, metrics, a JSON status document and an HTML page over HTTP, using one
 * listener thread and a small pool of workers. Start installs the handlers, binds the port and
 * launches the listener; Stop ends it and waits. Each request first passes the pre-routing check
 * of client address, method and header size, and then its route calls Health, Metrics, Document or
 * Page. Setters and readers share the state under one mutex, which is released before a provider
 * or filler callback runs. Those callbacks can therefore run on several workers at once and must
 * do their own locking.
 */
#include "status_server.h"

#include "platform/host_support.h"
#include "platform/platform.h"
#include "status_page.h"

#include <httplib.h>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <thread>
#include <vector>

namespace {

// Bounds: the status server is for a person glancing at a page and a
// scraper; a slow or hostile client ties up one of these threads at most
// until a timeout, and never an engine thread.
constexpr size_t kWorkers = 4;            // requests served at once
// Accepted connections waiting for a worker; then accepting pauses. Enough
// to drain a burst from the listen backlog, which the library keeps at 5.
constexpr size_t kPendingMax = 128;
constexpr time_t kReadTimeoutSec = 2;     // per read of a request
constexpr time_t kWriteTimeoutSec = 2;    // per write of a reply
// A connection keeps its worker through the idle pauses between its requests too, so raising this
// or the idle time lets a few quiet clients hold up the others for longer.
constexpr size_t kKeepAliveRequests = 5;  // requests per connection
constexpr time_t kKeepAliveSec = 2;       // idle time between them
constexpr size_t kBodyMax = 1024;         // a request body (none is expected)
constexpr size_t kHeaderBytesMax = 4096;  // all header fields of a request together
constexpr size_t kRecentRestarts = 20;    // restarts the document lists

// A fixed pool of workers with a bounded queue: when kPendingMax
// connections wait, the accepting thread waits too, and further clients
// wait in the listen backlog of the kernel.
class BoundedPool : public httplib::TaskQueue {
 public:
  BoundedPool() {
    // Started in the body, not in an initializer, because Run uses the mutex, the queue and done_,
    // and done_ is declared after threads_.
    for (size_t i = 0; i < kWorkers; ++i) threads_.emplace_back([this] { Run(); });
  }
  void enqueue(std::function<void()> fn) override {
    std::unique_lock<std::mutex> lock(mu_);
    // Also wakes on done_, so that a caller blocked on a full queue cannot hang during shutdown.
    room_.wait(lock, [this] { return queue_.size() < kPendingMax || done_; });
    queue_.push_back(std::move(fn));
    work_.notify_one();
  }
  void shutdown() override {
    {
      std::lock_guard<std::mutex> lock(mu_);
      // Set under the lock: otherwise a worker that has just found the queue empty could miss the
      // notification and sleep forever, and the join below would never return.
      done_ = true;
    }
    work_.notify_all();
    room_.notify_all();
    for (auto& t : threads_) t.join();
  }

 private:
  void Run() {
    for (;;) {
      std::function<void()> fn;
      {
        std::unique_lock<std::mutex> lock(mu_);
        work_.wait(lock, [this] { return !queue_.empty() || done_; });
        // The queue is tested rather than done_, so connections accepted before shutdown are still
        // taken and handled before the workers exit.
        if (queue_.empty()) return;  // done, and nothing left to close
        fn = std::move(queue_.front());
        queue_.pop_front();
      }
      room_.notify_one();
      // Runs with the lock released; holding it would let only one request be served at a time.
      fn();
    }
  }
  std::mutex mu_;
  std::condition_variable work_, room_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> threads_;
  bool done_ = false;
};

// Accepts exactly four decimal parts of one to three digits, each at most 255, with nothing before
// or after them. Leading zeros are read as decimal, so "010" is 10. On failure *address is left as
// it was.
bool ParseDotted(const std::string& text, uint32_t* address) {
  uint32_t parts[4];
  size_t at = 0;
  for (int i = 0; i < 4; ++i) {
    if (i > 0) {
      if (at >= text.size() || text[at] != '.') return false;
      ++at;
    }
    size_t digits = 0;
    uint32_t value = 0;
    // The three-digit limit keeps value at 999 or less, so it cannot overflow. For "1234" the loop
    // stops before the 4, which is then refused because it is neither a dot nor the end.
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && digits < 3) {
      value = value * 10 + static_cast<uint32_t>(text[at] - '0');
      ++at;
      ++digits;
    }
    if (digits == 0 || value > 255) return false;
    parts[i] = value;
  }
  if (at != text.size()) return false;
  // network byte order, as the admission settings hold addresses
  const uint8_t bytes[4] = {static_cast<uint8_t>(parts[0]), static_cast<uint8_t>(parts[1]),
                            static_cast<uint8_t>(parts[2]), static_cast<uint8_t>(parts[3])};
  uint32_t a = 0;
  std::memcpy(&a, bytes, 4);
  *address = a;
  return true;
}

std::string DottedOf(uint32_t address) {
  uint8_t b[4];
  std::memcpy(b, &address, 4);
  return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." +
         std::to_string(b[3]);
}

// A peer that is not dotted IPv4, such as an IPv6 address, is refused unless any client is
// allowed.
bool Admitted(const AdmissionSettings& admission, const std::string& peer) {
  if (admission.anyClient) return true;
  uint32_t address = 0;
  if (!ParseDotted(peer, &address)) return false;
  for (size_t i = 0; i < admission.networkCount; ++i) {
    if ((address & admission.networks[i].mask) == admission.networks[i].address) return true;
  }
  return false;
}

// Wording for the health answer; it differs from DocumentState only for kFailed, whose value in
// the document is the single word "failed".
const char* StateWord(EngineState state) {
  switch (state) {
    case EngineState::kStarting: return "starting";
    case EngineState::kListening: return "listening";
    case EngineState::kRestarting: return "restarting";
    case EngineState::kStopped: return "stopped";
    case EngineState::kFailed: return "failed to start";
  }
  return "unknown";
}

// The state as the status document names it (docs/status.md).
const char* DocumentState(EngineState state) {
  switch (state) {
    case EngineState::kStarting: return "starting";
    case EngineState::kListening: return "listening";
    case EngineState::kRestarting: return "restarting";
    case EngineState::kStopped: return "stopped";
    case EngineState::kFailed: return "failed";
  }
  return "unknown";
}

// Text for error replies that arrive without a body; a status not listed here gives its number, so
// 503 would give "503".
std::string ReasonOf(int status) {
  switch (status) {
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
  }
  return std::to_string(status);
}

// The body is never empty, even for an empty text, so the error handler set in Start leaves it
// alone.
void Fail(httplib::Response& res, int status, const std::string& text) {
  res.status = status;
  res.set_header("Connection", "close");
  res.set_content(text + "\n", "text/plain; charset=utf-8");
}

}  // namespace

bool ParseStatusSettings(const char* text, StatusSettings* settings, char* error, size_t errorSize) {
  *settings = StatusSettings();
  std::string value = text == nullptr ? "" : text;
  auto refuse = [&](const std::string& why) {
    std::snprintf(error, errorSize, "%s=%s: %s", kStatusAddressVariable, value.c_str(), why.c_str());
    return false;
  };
  if (value.empty()) return true;
  if (value == "off") {
    settings->enabled = false;
    return true;
  }
  std::string host = value;
  size_t colon = value.find(':');
  if (colon != std::string::npos) {
    host = value.substr(0, colon);
    const std::string port = value.substr(colon + 1);
    // The length and digit checks come before std::stoul, which would throw on empty or oversized
    // input. Five digits reach at most 99999, and the range check below refuses what exceeds
    // 65535.
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) {
      return refuse("the port is not a number 1..65535");
    }
    unsigned long n = std::stoul(port);
    if (n == 0 || n > 65535) return refuse("the port is not a number 1..65535");
    settings->port = static_cast<uint16_t>(n);
  }
  if (!ParseDotted(host, &settings->address)) {
    return refuse("not an IPv4 address (ADDRESS or ADDRESS:PORT, or off)");
  }
  return true;
}

// Defined here so that the header does not need httplib.h; this is also why the destructor has to
// be defined in this file, where the type is complete.
struct StatusServer::Impl {
  httplib::Server server;
  std::thread thread;
};

// Both settings are copied into const members, so request threads read them without the mutex.
StatusServer::StatusServer(const StatusSettings& settings, const AdmissionSettings& admission)
    : settings_(settings), admission_(admission), hostStartedAt_(PL_GetUnixTime()) {}

StatusServer::~StatusServer() { Stop(); }

void StatusServer::SetEngineState(EngineState state, const std::string& reason) {
  std::lock_guard<std::mutex> lock(mu_);
  // Only the change into kRestarting counts; repeating that state updates the reason but adds no
  // entry. The total keeps growing while the list is capped: after 25 restarts the count is 25 and
  // the list holds the last 20.
  if (state == EngineState::kRestarting && state_ != EngineState::kRestarting) {
    ++restartCount_;
    if (restarts_.size() == kRecentRestarts) restarts_.erase(restarts_.begin());
    restarts_.push_back({PL_GetUnixTime(), reason});
  }
  state_ = state;
  reason_ = reason;
}

// Replacing the filler does not wait for requests already using the old one, as they run their own
// copy. What it captures must stay alive until they finish; the same holds for the metrics
// provider.
void StatusServer::SetDocumentFiller(DocumentFiller filler) {
  std::lock_guard<std::mutex> lock(mu_);
  filler_ = std::move(filler);
}

void StatusServer::SetHostFacts(const HostFacts& facts) {
  std::lock_guard<std::mutex> lock(mu_);
  facts_ = facts;
}

void StatusServer::SetMetricsProvider(MetricsProvider provider) {
  std::lock_guard<std::mutex> lock(mu_);
  metrics_ = std::move(provider);
}

int StatusServer::Health(std::string* body) const {
  std::lock_guard<std::mutex> lock(mu_);
  if (state_ == EngineState::kListening) {
    *body = "ok\n";
    return 200;
  }
  *body = std::string("engine ") + StateWord(state_) + (reason_.empty() ? "" : ": " + reason_) + "\n";
  return 503;
}

std::string StatusServer::Metrics() const {
  MetricsProvider provider;
  bool up = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    provider = metrics_;
    up = state_ == EngineState::kListening;
  }
  // Called on the copy, without the lock, so a slow provider does not hold up SetEngineState, and
  // one that calls back into this object does not deadlock on mu_.
  if (provider) return provider();
  return std::string("# HELP zads_up Whether the engine listens (1) or not (0).\n"
                     "# TYPE zads_up gauge\n"
                     "zads_up ") +
         (up ? "1" : "0") + "\n";
}

// Takes the server's own state in one locked step, so state, reason and restarts agree with each
// other, then adds empty sections and lets the filler overwrite them. Without a filler the
// document still has its full shape.
nlohmann::json StatusServer::Document() const {
  using nlohmann::json;
  json doc = json::object();
  DocumentFiller filler;
  {
    std::lock_guard<std::mutex> lock(mu_);
    doc["format"] = 1;
    doc["generatedAt"] = PL_GetUnixTime();
    doc["host"] = {{"version", facts_.version}, {"pid", PL_GetCurrentProcessId()}, {"startedAt", hostStartedAt_}};
    json recent = json::array();
    for (const Restart& r : restarts_) recent.push_back({{"at", r.at}, {"why", r.why}});
    doc["engine"] = {{"state", DocumentState(state_)},
                     {"reason", state_ == EngineState::kListening ? "" : reason_},
                     {"startedAt", nullptr},
                     {"uptimeSeconds", 0},
                     {"listenAddress", facts_.listenAddress},
                     {"port", facts_.port},
                     {"allowedClients", facts_.allowedClients},
                     {"restarts", {{"count", restartCount_}, {"recent", std::move(recent)}}}};
    filler = filler_;
  }
  // Every section is there, also while the engine is not running.
  doc["clients"] = {{"count", 0}, {"rows", json::array()}};
  doc["catalogue"] = {{"ads", json::array()}, {"packages", json::array()}, {"uploads", json::array()}};
  doc["elections"] = json::object();
  doc["clicks"] = {{"reportsSinceFetch", 0}, {"rows", json::array()}};
  doc["store"] = {{"failures", json::object()}, {"recent", json::array()}};
  doc["log"] = {{"file", "zadslog.log"}, {"size", 0}, {"rotated", json::array()}, {"tail", json::array()}};
  doc["history"] = {{"intervalSeconds", 10}, {"samples", json::array()}};
  if (filler) filler(&doc);
  return doc;
}

std::string StatusServer::Page(const std::string& sort, const std::string& dir) const {
  return HOST_RenderStatusPage(Document(), HOST_ParsePageOptions(sort, dir));
}

std::string StatusServer::Where() const { return DottedOf(settings_.address) + ":" + std::to_string(settings_.port); }

std::string StatusServer::Start() {
  // impl_ doubles as the "started" mark and is not guarded by mu_, so calls to Start and Stop must
  // not overlap.
  if (impl_) return "";
  impl_ = std::make_unique<Impl>();
  httplib::Server& s = impl_->server;
  s.new_task_queue = [] { return new BoundedPool(); };
  s.set_read_timeout(kReadTimeoutSec, 0);
  s.set_write_timeout(kWriteTimeoutSec, 0);
  s.set_keep_alive_max_count(kKeepAliveRequests);
  s.set_keep_alive_timeout(kKeepAliveSec);
  s.set_payload_max_length(kBodyMax);
  // Runs before routing, so the checks cover every path, unknown ones included. The address comes
  // first: a client that is not admitted gets 403 whatever it asks for.
  s.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    if (!Admitted(admission_, req.remote_addr)) {
      Fail(res, 403, "Forbidden");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (req.method != "GET" && req.method != "HEAD") {
      res.set_header("Allow", "GET, HEAD");
      Fail(res, 405, "Method Not Allowed");
      return httplib::Server::HandlerResponse::Handled;
    }
    size_t headerBytes = 0;
    // The 4 stands for the ": " and the line end of each field, so "Host" with a nine-character
    // value counts as 17.
    for (const auto& field : req.headers) headerBytes += field.first.size() + field.second.size() + 4;
    if (headerBytes > kHeaderBytesMax) {
      Fail(res, 431, "Request Header Fields Too Large");
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });
  // Also called for error replies that already have a body, such as the 503 of /healthz; the test
  // keeps those from being overwritten.
  s.set_error_handler([](const httplib::Request&, httplib::Response& res) {
    if (!res.body.empty()) return;
    res.set_content(ReasonOf(res.status) + "\n", "text/plain; charset=utf-8");
  });
  s.Get("/healthz", [this](const httplib::Request&, httplib::Response& res) {
    std::string body;
    res.status = Health(&body);
    res.set_header("Cache-Control", "no-store");
    res.set_content(body, "text/plain; charset=utf-8");
  });
  s.Get("/metrics", [this](const httplib::Request&, httplib::Response& res) {
    res.set_header("Cache-Control", "no-store");
    res.set_content(Metrics(), "text/plain; version=0.0.4; charset=utf-8");
  });
  // The document is dumped on one line (-1) and its non-ASCII text stays as UTF-8 (false).
  s.Get("/status.json", [this](const httplib::Request&, httplib::Response& res) {
    res.set_header("Cache-Control", "no-store");
    // invalid UTF-8 (a name the converter could not decode) is replaced,
    // never a reason to fail the document
    res.set_content(Document().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n",
                    "application/json");
  });
  // A missing query parameter reads as an empty string, which gives the default order.
  s.Get("/", [this](const httplib::Request& req, httplib::Response& res) {
    res.set_header("Cache-Control", "no-store");
    res.set_content(Page(req.get_param_value("sort"), req.get_param_value("dir")), "text/html; charset=utf-8");
  });
  // Binding happens on the caller's thread so that a failure can be returned; only the accept loop
  // moves to the new thread. Dropping impl_ lets a later Start try again.
  if (!s.bind_to_port(DottedOf(settings_.address), settings_.port)) {
    impl_.reset();
    return "the status server cannot listen on " + Where() + " (in use, or not an address of this machine)";
  }
  impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
  return "";
}

// The join must come before the reset, because the listener thread still uses the server. Do not
// call this from a handler, provider or filler: the listener waits for its workers, so the join
// would wait for its own caller.
void StatusServer::Stop() {
  if (!impl_) return;
  impl_->server.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
  impl_.reset();
}
