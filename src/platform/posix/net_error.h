// POSIX backend: the one translation of socket errno values to Winsock codes.
#pragma once

#include <cstdint>

uint32_t PosixNetError(int err);
