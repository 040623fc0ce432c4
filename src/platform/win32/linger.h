// Win32 backend: lingering close of accepted connections (see linger.cc).
#pragma once

#include <winsock2.h>

// Takes ownership of a connected socket whose sending side is shut.
void Win32Linger(SOCKET s);
