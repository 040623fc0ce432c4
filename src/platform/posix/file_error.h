// POSIX backend: the Win32 code of a file operation's errno.
#pragma once

#include <cstdint>

uint32_t PosixFileError(int err);
