// zads-host: the host process of the engine library. It loads the library
// from its own folder, starts the engine, restarts it when the engine asks
// through the named restart event, and stops it on Ctrl-C or SIGTERM.
#include <cstdio>
#include <cstring>
#include <string>

#include "debug_console.h"
#include "platform/platform.h"
#include "zads/engine.h"

namespace {

#ifdef _WIN32
constexpr const char kLibraryName[] = "zads.dll";
#else
constexpr const char kLibraryName[] = "libzads.so";
#endif
constexpr uint32_t kPollMs = 100;  // how often the stop and restart events are looked at

typedef int32_t(ZADS_CALL* EntryPoint)();

void PrintHelp() {
  char folder[1024] = "";
  PL_ExecutableFolder(folder, sizeof folder);
  char log[1024] = "";
  if (!PL_ToNativePath("C:\\zadslog.log", log, sizeof log)) std::snprintf(log, sizeof log, "?");
  std::printf(
      "usage: zads-host [--help]\n"
      "\n"
      "Runs the ad server engine: loads %s from the folder of this program,\n"
      "starts it (TCP port 9465 on every local IPv4 address), restarts it when\n"
      "a client asks for it (the engine signals the event %s),\n"
      "and stops it on Ctrl-C or SIGTERM, then exits 0.\n"
      "\n"
      "Store:  the folder ZormADSPath beside this program (now %sZormADSPath).\n"
      "Log:    c:\\zadslog.log, that is %s.\n"
      "        The engine's debug output is shown on standard error as UTF-8.\n"
      "\n"
      "Environment:\n"
      "  ZADS_DRIVE_C   the folder that stands for drive C: (where zadslog.log\n"
      "                 goes); default the folder of this program.\n",
      kLibraryName, ZADS_ENGINE_EVENT_NAME, folder, log);
}

void Say(const char* format, const char* a = "", uint32_t n = 0) {
  std::fprintf(stdout, format, a, n, PL_ErrorMeaning(n));
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      PrintHelp();
      return 0;
    }
    std::fprintf(stderr, "zads-host: unknown argument %s (see --help)\n", argv[i]);
    return 2;
  }

  char folder[1024];
  if (!PL_ExecutableFolder(folder, sizeof folder)) {
    std::fprintf(stderr, "zads-host: cannot find the folder of this program\n");
    return 1;
  }
  std::string libraryPath = std::string(folder) + kLibraryName;
  void* library = nullptr;
  uint32_t err = PL_LoadLibrary(libraryPath.c_str(), &library);
  if (err != 0) {
    std::fprintf(stderr, "zads-host: cannot load %s: %u (%s)\n", libraryPath.c_str(), err,
                 PL_ErrorMeaning(err));
    return 1;
  }
  auto start = reinterpret_cast<EntryPoint>(PL_GetProcAddress(library, "ZADS_StartTrevik"));
  auto stop = reinterpret_cast<EntryPoint>(PL_GetProcAddress(library, "ZADS_StopTrevik"));
  if (start == nullptr || stop == nullptr) {
    std::fprintf(stderr, "zads-host: %s does not export ZADS_StartTrevik and ZADS_StopTrevik\n",
                 libraryPath.c_str());
    PL_FreeLibrary(library);
    return 1;
  }

  err = PL_NetStartup();
  if (err != 0) {
    std::fprintf(stderr, "zads-host: sockets unavailable: %u (%s)\n", err, PL_ErrorMeaning(err));
    return 1;
  }
  PL_HANDLE stopEvent = nullptr, restartEvent = nullptr;
  err = PL_InstallStopHandler(&stopEvent);
  if (err == 0) err = PL_CreateEvent(false, false, ZADS_ENGINE_EVENT_NAME, &restartEvent);
  if (err != 0) {
    std::fprintf(stderr, "zads-host: cannot set up its events: %u (%s)\n", err, PL_ErrorMeaning(err));
    return 1;
  }

  bool console = zads_host::StartDebugConsole();
  int exitCode = 0;
  int32_t rc = start();
  if (rc != 0) {
    Say("zads-host: the engine did not start%s: %u (%s)\n", "", static_cast<uint32_t>(rc));
    exitCode = 1;
  } else {
    Say("zads-host: engine running on port 9465 (store %sZormADSPath); Ctrl-C stops it\n", folder);
    for (;;) {
      if (PL_WaitForSingleObject(stopEvent, kPollMs) == 0) break;
      if (PL_WaitForSingleObject(restartEvent, 0) != 0) continue;
      Say("zads-host: restart requested%s\n");
      stop();
      rc = start();
      if (rc != 0) {
        Say("zads-host: the engine did not start again%s: %u (%s)\n", "", static_cast<uint32_t>(rc));
        exitCode = 1;
        break;
      }
    }
    Say("zads-host: stopping%s\n");
    stop();
  }
  if (console) zads_host::StopDebugConsole();
  PL_CloseHandle(restartEvent);
  PL_CloseHandle(stopEvent);
  PL_NetCleanup();
  PL_FreeLibrary(library);
  return exitCode;
}
