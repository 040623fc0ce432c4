// POSIX backend: services are Windows-only (the host runs under systemd
// here, see dist/systemd): every call answers ERROR_NOT_SUPPORTED.
#include "platform/errors.h"
#include "platform/host_support.h"

namespace {
const uint32_t kNotSupported = 50;  // ERROR_NOT_SUPPORTED
}

uint32_t PL_InstallService(const PL_ServiceConfig&, PL_ServiceInstall* result) {
  if (result != nullptr) {
    *result = PL_ServiceInstall();
    result->step = "the service";
  }
  return kNotSupported;
}

uint32_t PL_UninstallService(const char*, uint32_t, bool* wasRunning) {
  if (wasRunning != nullptr) *wasRunning = false;
  return kNotSupported;
}

uint32_t PL_RunService(const char*, const char*, const char*, int (*)(), int*) { return kNotSupported; }

FILE* PL_HostStream(bool error) { return error ? stderr : stdout; }

void PL_ServiceRunning() {}
