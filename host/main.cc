// zads-host: the host process of the engine library. It checks its
// settings, loads the library from its own folder, starts the engine once
// it knows the port is free, and reports "running" only when the engine's
// listener holds the port. It restarts the engine when a client asks for it
// (the named restart event) or on SIGHUP, and stops it on Ctrl-C or SIGTERM.
#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "net/admission_filter.h"
#include "platform/host_support.h"
#include "platform/platform.h"
#include "engine_status.h"
#include "history.h"
#include "log_view.h"
#include "metrics.h"
#include "service_mode.h"
#include "startup_checks.h"
#include "status_server.h"
#include "zads/engine.h"

namespace {

constexpr char kHostVersion[] = "1.1.0";
constexpr uint16_t kPort = 9465;
constexpr uint32_t kListenWaitMs = 5000;   // for the engine's listener after a start
constexpr uint32_t kListenPollMs = 20;

// Exit codes.
constexpr int kExitStopped = 0;   // stopped cleanly
constexpr int kExitFailed = 1;    // the engine could not start, listen or start again
constexpr int kExitConfig = 2;    // a bad command line or setting

typedef int32_t(ZADS_CALL* EntryPoint)();

std::string LibraryName() { return PL_SharedLibraryFileName("zads"); }

std::string LogPath() {
  char folder[1024] = "";
  if (!PL_LogFolder(folder, sizeof folder)) return "c:\\zadslog.log";
  return std::string(folder) + "zadslog.log";
}

// The store folder the engine will open (ZADS_STORE_FOLDER, else beside
// this program).
std::string StoreFolder() {
  char store[1024] = "";
  return PL_StoreFolderOf("ZormADSPath", store, sizeof store) ? store : "ZormADSPath";
}

std::string FolderOf(const std::string& path) {
  size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? "." : path.substr(0, slash + 1);
}

std::string HelpText(const std::string& folder) {
  return "Runs the ad server engine: loads " + LibraryName() +
         " from the folder of this program,\n"
         "starts it on TCP port 9465, restarts it when a client asks for it (the\n"
         "engine signals the event " ZADS_ENGINE_EVENT_NAME ") or on SIGHUP,\n"
         "and stops it on Ctrl-C or SIGTERM, then exits 0.\n"
         "\n"
         "Store:  ZormADSPath beside this program, or ZADS_STORE_FOLDER (now " + StoreFolder() + ").\n"
         "Log:    c:\\zadslog.log, that is " + LogPath() + ".\n"
         "        A copy of the engine's debug output (every log record) is shown on\n"
         "        standard error as UTF-8 when standard error is a terminal, or when\n"
         "        ZADS_DEBUG_COPY=1; records it cannot show at once are dropped and counted.\n"
         "\n"
         "Environment (read at every start; a malformed setting stops the start):\n"
         "  ZADS_DRIVE_C          the folder that stands for drive C: (where zadslog.log\n"
         "                        goes; it must exist); default the folder of this program\n"
         "  ZADS_STORE_FOLDER     the store folder (an installed service's state folder);\n"
         "                        default ZormADSPath beside this program (Windows: always)\n"
         "  ZADS_LISTEN_ADDRESS   the IPv4 address to listen on; default every interface\n"
         "  ZADS_ALLOWED_CLIENTS  the client networks admitted, e.g. 192.168.0.0/16,10.0.0.0/8;\n"
         "                        default any. Others are closed at once, without a reply\n"
         "  ZADS_STATUS_ADDRESS   where the read-only status server listens (HTTP: / the\n"
         "                        status page, /status.json, /metrics for Prometheus,\n"
         "                        /healthz), ADDRESS[:PORT]; the allowed clients apply\n"
         "                        to it too; off for none; default 127.0.0.1:9466\n"
         "  ZADS_DEBUG_COPY       1 copies the engine's debug output to standard error, 0\n"
         "                        never; default: only when standard error is a terminal\n"
         "                        (POSIX; on Windows it goes to the debugger)\n"
         "\n"
         "Exit status: 0 stopped cleanly, 1 the engine could not start, take the port\n"
         "or start again, 2 a bad command line or setting.\n";
}

void Say(const std::string& line) {
  std::FILE* out = PL_HostStream(false);
  std::fprintf(out, "zads-host: %s\n", line.c_str());
  std::fflush(out);
}

int Refuse(int code, const std::string& line) {
  std::fprintf(PL_HostStream(true), "zads-host: %s\n", line.c_str());
  return code;
}

std::string Code(uint32_t n) { return std::to_string(n) + " (" + PL_ErrorMeaning(n) + ")"; }

std::string Address(uint32_t a) {
  if (a == 0) return "every interface";
  char text[16];
  PL_InetNtoa(a, text);
  return text;
}

// Raises the limit of open descriptors (900 clients with a transfer each
// need about 1900); a note for the start line, empty when nothing changed.
std::string RaiseDescriptorLimit() {
  uint64_t before = 0, after = 0;
  if (!PL_RaiseOpenFileLimit(&before, &after)) return "";
  return "open files " + std::to_string(before) + " -> " + std::to_string(after);
}

// Starts the engine and waits until its listener holds the port. An empty
// string, or why not (the engine is stopped again then).
std::string StartEngine(EntryPoint start, EntryPoint stop) {
  int32_t rc = start();
  if (rc != 0) return "the engine did not start: " + Code(static_cast<uint32_t>(rc));
  PL_PortListener who = PL_LISTENER_UNKNOWN;
  // Bounded by the clock: a sleep lasts whole timer ticks on Windows.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kListenWaitMs);
  for (;;) {
    who = PL_WhoListens(kPort);
    if (who == PL_LISTENER_THIS_PROCESS || who == PL_LISTENER_UNKNOWN) return "";
    if (std::chrono::steady_clock::now() >= deadline) break;
    PL_Sleep(kListenPollMs);
  }
  stop();
  return who == PL_LISTENER_OTHER
             ? "the engine could not take port 9465: another program listens on it"
             : "the engine's listener did not come up on port 9465 within 5 s";
}

}  // namespace

int main(int argc, char** argv) {
  char folder[1024] = "";
  PL_ExecutableFolder(folder, sizeof folder);
  CLI::App app("zads-host " + std::string(kHostVersion), "zads-host");
  app.allow_windows_style_options(false);
  app.set_version_flag("--version", std::string("zads-host ") + kHostVersion);
  app.footer(HelpText(folder));
  bool install = false, uninstall = false, service = false;
  app.add_flag("--install", install,
               "Windows: register this program as the service zads-host (starts with Windows, restarted on "
               "failure), with the ZADS_ settings of this environment, and exit");
  app.add_flag("--uninstall", uninstall, "Windows: stop and remove the service zads-host, and exit");
  app.add_flag(kServiceOption, service, "run as the service (the service control manager's command line)")->group("");
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    std::printf("%s", app.help().c_str());
    return 0;
  } catch (const CLI::CallForVersion&) {
    std::printf("zads-host %s\n", kHostVersion);
    return 0;
  } catch (const CLI::ParseError& e) {
    return Refuse(kExitConfig, std::string(e.what()) + " (see zads-host --help)");
  }
  if (install && uninstall) return Refuse(kExitConfig, "--install and --uninstall exclude each other");
  if (install || uninstall) return ManageService(install);
  if (service) return RunAsService();
  return RunHost();
}

int RunHost() {
  char folder[1024] = "";
  PL_ExecutableFolder(folder, sizeof folder);

  // Settings first: nothing is started with a malformed one.
  AdmissionSettings settings;
  char error[256];
  if (!NET_ParseAdmissionSettings(PL_GetEnv(kListenAddressVariable), PL_GetEnv(kAllowedClientsVariable),
                                  &settings, error, sizeof error)) {
    return Refuse(kExitConfig, std::string(error) + "; not starting");
  }
  StatusSettings statusSettings;
  if (!ParseStatusSettings(PL_GetEnv(kStatusAddressVariable), &statusSettings, error, sizeof error)) {
    return Refuse(kExitConfig, std::string(error) + "; not starting");
  }
  const std::string log = LogPath();
  char store[1024] = "";
  PL_StoreFolderOf("ZormADSPath", store, sizeof store);
  std::string unusable = CheckFolders(FolderOf(log), store);
  bool debugCopy = false;
  if (unusable.empty()) WantDebugCopy(&debugCopy, &unusable);
  if (!unusable.empty()) return Refuse(kExitConfig, unusable);
  if (folder[0] == '\0') return Refuse(kExitFailed, "cannot find the folder of this program");
  const std::string limits = RaiseDescriptorLimit();
  // The block the engine counts into is the host's, made before the
  // library is loaded (platform/counter_block.h).
  PL_HostCounterBlock();

  std::string libraryPath = std::string(folder) + LibraryName();
  void* library = nullptr;
  uint32_t err = PL_LoadLibrary(libraryPath.c_str(), &library);
  if (err != 0) return Refuse(kExitFailed, "cannot load " + libraryPath + ": " + Code(err));
  auto start = reinterpret_cast<EntryPoint>(PL_GetProcAddress(library, "ZADS_StartTrevik"));
  auto stop = reinterpret_cast<EntryPoint>(PL_GetProcAddress(library, "ZADS_StopTrevik"));
  if (start == nullptr || stop == nullptr) {
    PL_FreeLibrary(library);
    return Refuse(kExitFailed, libraryPath + " does not export ZADS_StartTrevik and ZADS_StopTrevik");
  }
  err = PL_NetStartup();
  if (err != 0) return Refuse(kExitFailed, "sockets unavailable: " + Code(err));

  // The port, before anything is started or any event made: a second host
  // leaves the first one alone.
  err = PL_ProbePort(settings.listenAddress, kPort);
  if (err == PL_WSAEADDRINUSE) {
    return Refuse(kExitFailed, "port 9465 on " + Address(settings.listenAddress) +
                                   " is in use (another zads-host, or another program, listens on it); "
                                   "not starting");
  }
  if (err == PL_WSAEADDRNOTAVAIL) {
    return Refuse(kExitConfig, std::string(kListenAddressVariable) + "=" + Address(settings.listenAddress) +
                                   " is not an address of this machine; not starting");
  }

  PL_HANDLE stopEvent = nullptr, restartEvent = nullptr;
  err = PL_InstallStopHandler(&stopEvent);
  if (err == 0) err = PL_CreateEvent(false, false, ZADS_ENGINE_EVENT_NAME, &restartEvent);
  if (err != 0) return Refuse(kExitFailed, "cannot set up its events: " + Code(err));
  PL_HANDLE reloadEvent = nullptr;
  err = PL_InstallReloadHandler(&reloadEvent);
  if (err != 0) return Refuse(kExitFailed, "cannot set up its events: " + Code(err));

  // The status server runs from before the first start to the host's exit,
  // told the engine's state by this loop.
  StatusServer status(statusSettings, settings);
  {
    HostFacts facts;
    facts.version = kHostVersion;
    facts.listenAddress = settings.listenAddress == 0 ? "0.0.0.0" : Address(settings.listenAddress);
    facts.port = kPort;
    if (!settings.anyClient) facts.allowedClients = PL_GetEnv(kAllowedClientsVariable);
    status.SetHostFacts(facts);
  }
  // The last hour, sampled by a thread of the host's own from the counter
  // block (also while the engine restarts).
  History history;
  HistorySampler sampler(&history, PL_HostCounterBlock());
  if (statusSettings.enabled) sampler.Start();
  // The rest of the document: what the engine and the host know now.
  status.SetDocumentFiller([&history, log](nlohmann::json* doc) {
    PL_CounterBlock* block = PL_HostCounterBlock();
    const uint32_t now = PL_GetUnixTime();
    nlohmann::json& engine = (*doc)["engine"];
    const uint32_t started = block->startedAt.load(std::memory_order_relaxed);
    if (block->up.load(std::memory_order_relaxed) != 0 && started != 0) {
      engine["startedAt"] = started;
      engine["uptimeSeconds"] = now >= started ? now - started : 0;
    }
    // clients, catalogue, elections, clicks, store: empty while no engine runs
    nlohmann::json sections;
    HOST_ReadEngineStatus(block, &sections);
    for (auto it = sections.begin(); it != sections.end(); ++it) (*doc)[it.key()] = std::move(it.value());
    (*doc)["log"] = HOST_LogSection(log);
    (*doc)["history"] = history.Json();
  });
  // /metrics: the engine's counters and gauges, read from the host's block
  // (they carry across restarts; the gauges read 0 while no engine runs).
  status.SetMetricsProvider([] { return HOST_RenderMetrics(PL_HostCounterBlock(), PL_GetUnixTime()); });
  if (statusSettings.enabled) {
    std::string statusWhy = status.Start();
    // the engine serves the café even without its status page
    if (!statusWhy.empty()) {
      Refuse(kExitFailed, statusWhy + "; running without it");
      statusSettings.enabled = false;
    }
  }
  bool console = debugCopy && PL_StartDebugConsole();
  if (!console) PL_DiscardDebugOutput();
  int exitCode = kExitStopped;
  std::string why = StartEngine(start, stop);
  if (!why.empty()) {
    status.SetEngineState(EngineState::kFailed, why);
    Refuse(kExitFailed, why);
    exitCode = kExitFailed;
  } else {
    status.SetEngineState(EngineState::kListening);
    std::string clients = "any";
    if (!settings.anyClient) clients = PL_GetEnv(kAllowedClientsVariable);
    Say("engine running on " + Address(settings.listenAddress) + ", port 9465 (clients: " + clients +
        "; store " + StoreFolder() + "; log " + log + (limits.empty() ? "" : "; " + limits) +
        "; status " + (statusSettings.enabled ? "http://" + status.Where() + "/" : "off") +
        "); Ctrl-C stops it, SIGHUP restarts it");
    PL_ServiceRunning();
    // Sleeps until one of the three events: no polling while idle.
    const PL_HANDLE events[] = {stopEvent, restartEvent, reloadEvent};
    for (;;) {
      uint32_t which = 0;
      if (PL_WaitForAny(events, 3, PL_INFINITE, &which) != 0 || which == 0) break;
      const bool bySignal = which == 2;
      Say(std::string("restart requested") + (bySignal ? " (SIGHUP)" : " (by a client)"));
      status.SetEngineState(EngineState::kRestarting, bySignal ? "SIGHUP" : "a client's request");
      stop();
      why = StartEngine(start, stop);
      if (!why.empty()) {
        status.SetEngineState(EngineState::kFailed, why + " (after a restart)");
        Refuse(kExitFailed, why + " (after a restart)");
        exitCode = kExitFailed;
        break;
      }
      status.SetEngineState(EngineState::kListening);
      Say("engine running again");
    }
    if (exitCode == kExitStopped) {
      Say("stopping");
      status.SetEngineState(EngineState::kStopped, "the host is stopping");
      stop();
    }
  }
  status.Stop();
  sampler.Stop();
  if (console) {
    const uint64_t dropped = PL_StopDebugConsole();
    if (dropped > 0) Say("the debug copy on standard error lost " + std::to_string(dropped) + " records");
  }
  PL_CloseHandle(reloadEvent);
  PL_CloseHandle(restartEvent);
  PL_CloseHandle(stopEvent);
  PL_NetCleanup();
  PL_FreeLibrary(library);
  return exitCode;
}
