// POSIX backend, a test hook (built with ZADS_TEST_HOOKS only, see
// platform.h): the local port a socket is bound to (host byte
// order), 0 when unknown. Lets tests bind port 0 and connect to what the
// system chose.
#pragma once

#include <cstdint>

#include "platform/platform.h"

uint16_t PosixSocketLocalPort(PL_SOCKET socket);
