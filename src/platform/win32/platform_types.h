// Win32 backend: the platform layer's types are the system's own, so the
// engine's records hand the real OVERLAPPED and WSABUF to Winsock.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <cstddef>
#include <cstdint>

#define PL_CALLBACK CALLBACK

typedef HANDLE PL_HANDLE;
typedef SOCKET PL_SOCKET;

#define PL_INVALID_HANDLE_VALUE INVALID_HANDLE_VALUE
#define PL_INVALID_SOCKET INVALID_SOCKET
// Ends the folder paths of the file calls.
#define PL_PATH_SEPARATOR '\\'

typedef OVERLAPPED PL_OVERLAPPED;
typedef WSABUF PL_WSABUF;
