// Win32 backend: the host as a service of the service control manager:
// installing and removing it, and running it (the dispatcher, the service's
// thread, its status reports and its control handler).
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/host_support.h"
#include "platform/platform.h"
#include "service_stop.h"

namespace {

const DWORD kStartWaitHintMs = 15000;    // load, port probe, the engine's start, its listener (5 s)
const DWORD kStopWaitHintMs = 20000;     // the engine's stop waits 5 s for its threads
const DWORD kPreshutdownTimeoutMs = 20000;
const DWORD kRestartDelaysMs[] = {5000, 5000, 60000};  // the last one repeats
const DWORD kFailureResetSeconds = 24 * 60 * 60;
const DWORD kStopPollMs = 200;
const long kOutputKeepBytes = 1024 * 1024;

std::string ParametersKey(const char* name) {
  return std::string("SYSTEM\\CurrentControlSet\\Services\\") + name + "\\Parameters";
}

// Closes a service or manager handle at the end of a scope.
struct ScHandle {
  SC_HANDLE h = nullptr;
  explicit ScHandle(SC_HANDLE handle) : h(handle) {}
  ~ScHandle() {
    if (h != nullptr) CloseServiceHandle(h);
  }
  ScHandle(const ScHandle&) = delete;
  ScHandle& operator=(const ScHandle&) = delete;
};

bool StartsWith(const std::string& text, const char* prefix) {
  return prefix != nullptr && text.compare(0, std::strlen(prefix), prefix) == 0;
}

// The variables of the environment whose names begin with the prefix, as
// name and value. (Names that begin with '=' are the C runtime's drive
// folders.)
std::vector<std::pair<std::string, std::string>> EnvironmentWithPrefix(const char* prefix) {
  std::vector<std::pair<std::string, std::string>> found;
  char* block = GetEnvironmentStringsA();
  if (block == nullptr) return found;
  for (const char* p = block; *p != '\0'; p += std::strlen(p) + 1) {
    std::string entry(p);
    size_t eq = entry.find('=', 1);
    if (eq == std::string::npos || !StartsWith(entry, prefix)) continue;
    found.emplace_back(entry.substr(0, eq), entry.substr(eq + 1));
  }
  FreeEnvironmentStringsA(block);
  return found;
}

// Makes the Parameters subkey anew with the given values.
uint32_t RecordSettings(const char* name, const std::vector<std::pair<std::string, std::string>>& settings) {
  const std::string key = ParametersKey(name);
  LONG rc = RegDeleteKeyA(HKEY_LOCAL_MACHINE, key.c_str());
  if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) return static_cast<uint32_t>(rc);
  HKEY parameters = nullptr;
  rc = RegCreateKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE,
                       nullptr, &parameters, nullptr);
  if (rc != ERROR_SUCCESS) return static_cast<uint32_t>(rc);
  for (const auto& s : settings) {
    rc = RegSetValueExA(parameters, s.first.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(s.second.c_str()),
                        static_cast<DWORD>(s.second.size() + 1));
    if (rc != ERROR_SUCCESS) break;
  }
  RegCloseKey(parameters);
  return static_cast<uint32_t>(rc);
}

// The configuration beyond CreateService: description, failure actions,
// failure actions also for a stop with an exit code, pre-shutdown time.
// A level the service manager does not know (Wine's has no failure-actions
// flag, and answers 87) is left out and named in *missing; the rest holds.
bool UnknownLevel(DWORD err) { return err == ERROR_INVALID_PARAMETER || err == ERROR_INVALID_LEVEL; }

uint32_t ConfigureService(SC_HANDLE service, const PL_ServiceConfig& config, const char** step,
                          std::vector<std::string>* missing) {
  *step = "its description";
  SERVICE_DESCRIPTIONA description{};
  description.lpDescription = const_cast<char*>(config.description != nullptr ? config.description : "");
  if (!ChangeServiceConfig2A(service, SERVICE_CONFIG_DESCRIPTION, &description)) return GetLastError();

  *step = "its failure actions";
  SC_ACTION actions[sizeof kRestartDelaysMs / sizeof kRestartDelaysMs[0]];
  for (size_t i = 0; i < sizeof kRestartDelaysMs / sizeof kRestartDelaysMs[0]; ++i) {
    actions[i].Type = SC_ACTION_RESTART;
    actions[i].Delay = kRestartDelaysMs[i];
  }
  SERVICE_FAILURE_ACTIONSA failure{};
  failure.dwResetPeriod = kFailureResetSeconds;
  failure.lpRebootMsg = nullptr;  // unchanged (none)
  failure.lpCommand = nullptr;
  failure.cActions = sizeof actions / sizeof actions[0];
  failure.lpsaActions = actions;
  if (!ChangeServiceConfig2A(service, SERVICE_CONFIG_FAILURE_ACTIONS, &failure)) return GetLastError();

  *step = "its failure actions for a stop with an exit code";
  SERVICE_FAILURE_ACTIONS_FLAG flag{};
  flag.fFailureActionsOnNonCrashFailures = TRUE;
  if (!ChangeServiceConfig2A(service, SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, &flag)) {
    DWORD err = GetLastError();
    if (!UnknownLevel(err)) return err;
    missing->push_back("restarts after a stop with an exit code (only after a crash)");
  }

  *step = "its time to stop at shut-down";
  SERVICE_PRESHUTDOWN_INFO preshutdown{};
  preshutdown.dwPreshutdownTimeout = kPreshutdownTimeoutMs;
  if (!ChangeServiceConfig2A(service, SERVICE_CONFIG_PRESHUTDOWN_INFO, &preshutdown)) {
    DWORD err = GetLastError();
    if (!UnknownLevel(err)) return err;
    missing->push_back("its time to stop at shut-down");
  }
  return 0;
}

// ---- the running service

std::mutex gStatusMutex;
SERVICE_STATUS_HANDLE gStatusHandle = nullptr;  // guarded by gStatusMutex
SERVICE_STATUS gStatus{};                       // guarded by gStatusMutex
HANDLE gServiceStop = nullptr;                  // manual reset; set by the control handler
const char* gServiceName = nullptr;
const char* gSettingsPrefix = nullptr;
const char* gOutputPath = nullptr;
int (*gBody)() = nullptr;
int gExitCode = 0;

// Reports a state; the check point counts up within a pending state.
void Report(DWORD state, DWORD waitHintMs, int exitCode = 0) {
  std::lock_guard<std::mutex> lock(gStatusMutex);
  if (gStatusHandle == nullptr) return;
  if (gStatus.dwCurrentState == SERVICE_STOPPED) return;  // nothing after the end
  const bool pending = state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING;
  gStatus.dwCheckPoint = pending ? (gStatus.dwCurrentState == state ? gStatus.dwCheckPoint + 1 : 1) : 0;
  gStatus.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  gStatus.dwCurrentState = state;
  gStatus.dwWaitHint = pending ? waitHintMs : 0;
  // Controls only while running: none while starting or stopping.
  gStatus.dwControlsAccepted =
      state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN | SERVICE_ACCEPT_PRESHUTDOWN : 0;
  gStatus.dwWin32ExitCode = exitCode == 0 ? NO_ERROR : ERROR_SERVICE_SPECIFIC_ERROR;
  gStatus.dwServiceSpecificExitCode = static_cast<DWORD>(exitCode);
  SetServiceStatus(gStatusHandle, &gStatus);
}

DWORD WINAPI OnServiceControl(DWORD control, DWORD, LPVOID, LPVOID) {
  switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
    case SERVICE_CONTROL_PRESHUTDOWN:
      Report(SERVICE_STOP_PENDING, kStopWaitHintMs);
      SetEvent(gServiceStop);
      return NO_ERROR;
    case SERVICE_CONTROL_INTERROGATE:
      return NO_ERROR;  // the SCM knows the state
    default:
      return ERROR_CALL_NOT_IMPLEMENTED;
  }
}

// The service's settings: the prefixed variables of the environment give
// way to the values of Parameters.
void ApplySettings() {
  for (const auto& s : EnvironmentWithPrefix(gSettingsPrefix)) SetEnvironmentVariableA(s.first.c_str(), nullptr);
  HKEY parameters = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, ParametersKey(gServiceName).c_str(), 0, KEY_QUERY_VALUE, &parameters) !=
      ERROR_SUCCESS)
    return;
  for (DWORD i = 0;; ++i) {
    char name[256];
    DWORD nameSize = sizeof name;
    char value[4096];
    DWORD valueSize = sizeof value - 1;
    DWORD type = 0;
    LONG rc = RegEnumValueA(parameters, i, name, &nameSize, nullptr, &type, reinterpret_cast<BYTE*>(value),
                            &valueSize);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    if (rc != ERROR_SUCCESS || type != REG_SZ || !StartsWith(name, gSettingsPrefix)) continue;
    value[valueSize] = '\0';  // a value stored without its NUL
    SetEnvironmentVariableA(name, value);
  }
  RegCloseKey(parameters);
}

// The service's output file, which keeps one older copy. A service has no
// standard handles, and the C runtime's stdout and stderr then stay closed
// (freopen refuses a stream without a descriptor), so the host writes its
// lines to PL_HostStream, which is this file.
FILE* gOutput = nullptr;

void OpenOutput() {
  if (gOutputPath == nullptr) return;
  WIN32_FILE_ATTRIBUTE_DATA info;
  if (GetFileAttributesExA(gOutputPath, GetFileExInfoStandard, &info) &&
      (info.nFileSizeHigh != 0 || info.nFileSizeLow > static_cast<DWORD>(kOutputKeepBytes))) {
    MoveFileExA(gOutputPath, (std::string(gOutputPath) + ".old").c_str(), MOVEFILE_REPLACE_EXISTING);
  }
  gOutput = std::fopen(gOutputPath, "a");
  if (gOutput == nullptr) return;
  SYSTEMTIME now;
  GetLocalTime(&now);
  std::fprintf(gOutput, "---- %04u-%02u-%02u %02u:%02u:%02u service %s starting (process %lu)\n", now.wYear,
               now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond, gServiceName,
               static_cast<unsigned long>(GetCurrentProcessId()));
  std::fflush(gOutput);
}

void WINAPI ServiceMain(DWORD, LPSTR*) {
  SERVICE_STATUS_HANDLE handle = RegisterServiceCtrlHandlerExA(gServiceName, OnServiceControl, nullptr);
  if (handle == nullptr) return;
  {
    std::lock_guard<std::mutex> lock(gStatusMutex);
    gStatusHandle = handle;
    gStatus.dwCurrentState = 0;
  }
  Report(SERVICE_START_PENDING, kStartWaitHintMs);
  OpenOutput();
  ApplySettings();
  gExitCode = gBody();
  if (gOutput != nullptr) {
    std::fprintf(gOutput, "---- service %s stopped, exit status %d\n", gServiceName, gExitCode);
    std::fclose(gOutput);  // the body's threads have ended: nothing writes any more
    gOutput = nullptr;
  }
  Report(SERVICE_STOPPED, 0, gExitCode);
}

}  // namespace

HANDLE Win32ServiceStopEvent() { return gServiceStop; }

uint32_t PL_InstallService(const PL_ServiceConfig& config, PL_ServiceInstall* result) {
  if (config.name == nullptr || result == nullptr) return ERROR_INVALID_PARAMETER;
  *result = PL_ServiceInstall();
  bool* updated = &result->updated;
  std::vector<std::string>* recorded = &result->recorded;
  const char** step = &result->step;
  *step = "the path of this program";
  char path[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
  if (n == 0 || n >= sizeof path) return n == 0 ? GetLastError() : ERROR_FILENAME_EXCED_RANGE;
  // Quoted, so that a folder with blanks is not read as a program and its
  // arguments.
  std::string command = std::string("\"") + path + "\"";
  if (config.arguments != nullptr && config.arguments[0] != '\0') command += std::string(" ") + config.arguments;

  *step = "the service control manager";
  ScHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT | SC_MANAGER_CREATE_SERVICE));
  if (manager.h == nullptr) return GetLastError();
  *step = "the service";
  ScHandle service(CreateServiceA(manager.h, config.name, config.displayName, SERVICE_ALL_ACCESS,
                                  SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                                  command.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr));
  if (service.h == nullptr) {
    DWORD err = GetLastError();
    if (err != ERROR_SERVICE_EXISTS) return err;
    *updated = true;
    service.h = OpenServiceA(manager.h, config.name, SERVICE_ALL_ACCESS);
    if (service.h == nullptr) return GetLastError();
    if (!ChangeServiceConfigA(service.h, SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                              command.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, config.displayName))
      return GetLastError();
  }
  uint32_t err = ConfigureService(service.h, config, step, &result->missing);
  if (err == 0) {
    *step = "its settings (the Parameters key)";
    const auto settings = EnvironmentWithPrefix(config.settingsPrefix);
    err = RecordSettings(config.name, settings);
    for (const auto& s : settings) recorded->push_back(s.first);
  }
  if (err != 0) {
    // A service made by this call goes again: no half-made service stays.
    if (!*updated) DeleteService(service.h);
    recorded->clear();
    return err;
  }
  *step = "";
  return 0;
}

uint32_t PL_UninstallService(const char* name, uint32_t timeoutMs, bool* wasRunning) {
  if (name == nullptr || wasRunning == nullptr) return ERROR_INVALID_PARAMETER;
  *wasRunning = false;
  ScHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (manager.h == nullptr) return GetLastError();
  ScHandle service(OpenServiceA(manager.h, name, SERVICE_STOP | SERVICE_QUERY_STATUS | DELETE));
  if (service.h == nullptr) return GetLastError();

  SERVICE_STATUS status{};
  if (!QueryServiceStatus(service.h, &status)) return GetLastError();
  bool stopped = status.dwCurrentState == SERVICE_STOPPED;
  if (!stopped) {
    *wasRunning = true;
    // While it starts it accepts no control (1061): asked again until it
    // runs, or stops by itself.
    const DWORD start = GetTickCount();
    bool asked = false;
    for (;;) {
      if (!asked) {
        if (ControlService(service.h, SERVICE_CONTROL_STOP, &status)) {
          asked = true;
        } else {
          DWORD err = GetLastError();
          if (err == ERROR_SERVICE_NOT_ACTIVE) break;
          if (err != ERROR_SERVICE_CANNOT_ACCEPT_CTRL) return err;
        }
      }
      if (!QueryServiceStatus(service.h, &status)) return GetLastError();
      if (status.dwCurrentState == SERVICE_STOPPED) break;
      if (GetTickCount() - start >= timeoutMs) break;
      Sleep(kStopPollMs);
    }
    stopped = status.dwCurrentState == SERVICE_STOPPED;
  }
  if (!DeleteService(service.h)) return GetLastError();
  return stopped ? 0 : ERROR_SERVICE_REQUEST_TIMEOUT;
}

uint32_t PL_RunService(const char* name, const char* settingsPrefix, const char* outputPath, int (*body)(),
                       int* exitCode) {
  if (name == nullptr || body == nullptr || exitCode == nullptr) return ERROR_INVALID_PARAMETER;
  gServiceName = name;
  gSettingsPrefix = settingsPrefix;
  gOutputPath = outputPath;
  gBody = body;
  gServiceStop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (gServiceStop == nullptr) return GetLastError();
  SERVICE_TABLE_ENTRYA table[] = {{const_cast<char*>(name), ServiceMain}, {nullptr, nullptr}};
  if (!StartServiceCtrlDispatcherA(table)) {
    DWORD err = GetLastError();
    CloseHandle(gServiceStop);
    gServiceStop = nullptr;
    return err;
  }
  *exitCode = gExitCode;
  return 0;
}

FILE* PL_HostStream(bool error) {
  if (gOutput != nullptr) return gOutput;
  return error ? stderr : stdout;
}

void PL_ServiceRunning() { Report(SERVICE_RUNNING, 0); }
