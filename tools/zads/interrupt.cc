#include "interrupt.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>

#include <nlohmann/json.hpp>

#include "output.h"
#include "platform/host_support.h"
#include "platform/platform.h"

namespace zads_tool {

namespace {

std::mutex gMutex;
bool gJson = false;                 // guarded by gMutex
bool gJsonToStderr = false;         // guarded by gMutex
std::string gPartFile, gTarget;     // guarded by gMutex; empty: no download

// The watcher: waits for the interrupt, then cleans up and ends the process
// while holding the lock, so that the main thread cannot rename the part
// file, nor print more, after the decision.
void Watch(PL_HANDLE event) {
  if (PL_WaitForSingleObject(event, PL_INFINITE) != 0) return;
  std::lock_guard<std::mutex> lock(gMutex);
  std::string message = "interrupted";
  if (!gPartFile.empty()) {
    PL_RemoveFile(gPartFile.c_str());
    message += ": the partial download was removed and " + gTarget + " is as it was";
  }
  std::fflush(stdout);
  std::fprintf(stderr, "\nzads: %s\n", message.c_str());
  if (gJson) {
    Json top = {{"ok", false},
                {"exit", kExitInterrupted},
                {"error",
                 {{"code", PL_ERROR_OPERATION_ABORTED},
                  {"name", PL_ErrorName(PL_ERROR_OPERATION_ABORTED)},
                  {"message", message}}}};
    std::fprintf(gJsonToStderr ? stderr : stdout, "%s\n", JsonText(top).c_str());
  }
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(kExitInterrupted);
}

}  // namespace

bool InstallInterruptHandler(bool json) {
  {
    std::lock_guard<std::mutex> lock(gMutex);
    gJson = json;
  }
  PL_HANDLE event = nullptr;
  if (PL_InstallInterruptHandler(&event) != 0) return false;
  try {
    std::thread(Watch, event).detach();
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void SetInterruptJsonToStderr(bool toStderr) {
  std::lock_guard<std::mutex> lock(gMutex);
  gJsonToStderr = toStderr;
}

void RegisterPartFile(const std::string& nativeTemp, const std::string& target) {
  std::lock_guard<std::mutex> lock(gMutex);
  gPartFile = nativeTemp;
  gTarget = target;
}

void ReleasePartFile(const std::function<void()>& step) {
  std::lock_guard<std::mutex> lock(gMutex);
  step();
  gPartFile.clear();
  gTarget.clear();
}

}  // namespace zads_tool
