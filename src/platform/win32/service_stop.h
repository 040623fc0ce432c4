// Win32 backend, between service.cc and host_support.cc: the stop event of
// the running service, null when the process is no service.
#pragma once

#include "platform/platform.h"

HANDLE Win32ServiceStopEvent();
