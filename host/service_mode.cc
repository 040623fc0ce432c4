// zads-host as a Windows service (see service_mode.h). What it needs from
// the system is the platform layer's (PL_InstallService, PL_RunService).
#include "service_mode.h"

#include <cstdio>
#include <string>
#include <vector>

#include "net/admission_filter.h"
#include "platform/errors.h"
#include "platform/host_support.h"
#include "platform/platform.h"

namespace {

constexpr char kDisplayName[] = "zads ad server engine";
constexpr char kDescription[] =
    "Serves the cafe's client machines on TCP port 9465: ad versions, downloads, uploads and click sums. "
    "Settings: the values of this service's Parameters key.";
// Given to both the installation and the service run, so that the two sides pick out the settings
// by the same prefix.
constexpr char kSettingsPrefix[] = "ZADS_";
constexpr char kOutputFile[] = "zads-host-service.log";  // beside the executable
constexpr uint32_t kUninstallStopMs = 30000;

// Exit statuses: 1 when the system refuses the installation or the removal, 2 when the settings
// are malformed or the service mode is asked for where it cannot run.
constexpr int kExitDone = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// The codes the service calls give, in words (beyond the engine's list).
std::string Meaning(uint32_t code) {
  // Looked up before PL_ErrorMeaning, so a code listed here gets this wording even where the
  // engine's list has one too.
  switch (code) {
    case 5: return "access denied: run it from a command prompt opened as administrator";
    case 50: return "not supported: services are Windows-only; on Linux use the systemd unit zads-host.service";
    case 1053: return "the service did not stop in time";
    case 1060: return "no such service is installed";
    case 1063: return "not started by the service control manager";
    case 1072: return "the service is marked for deletion: close the Services console and try again";
  }
  return PL_ErrorMeaning(code);
}

// Code(1060) gives "1060 (no such service is installed)".
std::string Code(uint32_t code) { return std::to_string(code) + " (" + Meaning(code) + ")"; }

// Hands the status back so that a caller can report and leave in one return statement.
int Fail(int status, const std::string& line) {
  std::fprintf(PL_HostStream(true), "zads-host: %s\n", line.c_str());
  return status;
}

void Say(const std::string& line) {
  std::FILE* out = PL_HostStream(false);
  std::fprintf(out, "zads-host: %s\n", line.c_str());
  // Flushed at once, as a redirected stream may be buffered and hold the line back.
  std::fflush(out);
}

}  // namespace

int ManageService(bool install) {
  // Removal comes before the settings are parsed, so a malformed setting cannot keep a service
  // from being removed.
  if (!install) {
    bool wasRunning = false;
    uint32_t err = PL_UninstallService(kServiceName, kUninstallStopMs, &wasRunning);
    if (err != 0) return Fail(kExitFailed, std::string("cannot remove the service ") + kServiceName + ": " + Code(err));
    Say(std::string(wasRunning ? "stopped and removed" : "removed") + " the service " + kServiceName);
    return kExitDone;
  }
  // The settings it would start with: a malformed one is refused now, not
  // at the service's first start.
  AdmissionSettings settings;
  char error[256];
  // Parsed for the verdict alone: the parsed settings are not used further here.
  if (!NET_ParseAdmissionSettings(PL_GetEnv(kListenAddressVariable), PL_GetEnv(kAllowedClientsVariable),
                                  &settings, error, sizeof error)) {
    return Fail(kExitUsage, std::string(error) + "; not installing");
  }
  PL_ServiceConfig config;
  config.name = kServiceName;
  config.displayName = kDisplayName;
  config.description = kDescription;
  // Puts the service option on the installed command line, which is how a start by the service
  // manager is told from a console start.
  config.arguments = kServiceOption;
  config.settingsPrefix = kSettingsPrefix;
  PL_ServiceInstall result;
  uint32_t err = PL_InstallService(config, &result);
  if (err != 0) {
    return Fail(kExitFailed, std::string("cannot install the service ") + kServiceName + " (" + result.step +
                                 "): " + Code(err));
  }
  std::string names;
  for (const auto& name : result.recorded) names += (names.empty() ? "" : ", ") + name;
  Say(std::string(result.updated ? "updated" : "installed") + " the service " + kServiceName +
      " (automatic start, restarted on failure; settings: " + (names.empty() ? "none" : names) +
      "); start it with: sc start " + kServiceName);
  // What the service manager lacks is a note and no failure: the service is installed, and the
  // status stays 0.
  for (const auto& what : result.missing) Say("note: this service manager does not take " + what);
  return kExitDone;
}

// Keeps two results apart: err tells whether the service mode could be entered at all, while
// status is the exit status to pass on for RunHost.
int RunAsService() {
  char folder[1024] = "";
  // The file name is appended with no separator between, so the folder has to come back with its
  // trailing one. If nothing is written, the empty string leaves a bare file name, relative to the
  // current folder.
  PL_ExecutableFolder(folder, sizeof folder);
  const std::string output = std::string(folder) + kOutputFile;
  int status = kExitDone;
  uint32_t err = PL_RunService(kServiceName, kSettingsPrefix, output.c_str(), RunHost, &status);
  if (err != 0) {
    return Fail(kExitUsage, std::string(kServiceOption) + " is for the service control manager: " + Code(err) +
                                "; run zads-host without it in a console, or install the service with --install");
  }
  return status;
}
