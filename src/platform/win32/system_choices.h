// Win32 backend: the flags and values handed to Windows where what they buy
// shows only on a real Windows server (NTFS, the Microsoft TCP/IP provider),
// not under Wine, and the conversions the backend does by hand. The
// backend's tests check them.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <cstdint>

// MoveFileEx for a commit: the upload file replaces the live one, and the
// call returns only once the rename is on the disk (NTFS otherwise writes
// its journal lazily, and a power cut can undo a commit that answered 0).
// Never MOVEFILE_COPY_ALLOWED: a copy is not atomic.
constexpr DWORD kWin32RenameFlags = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;

// A negative backlog asks the Microsoft TCP/IP provider for that many
// pending connections (clipped to 200..65535); a positive one above
// SOMAXCONN is clipped to the provider's default, 200 on many versions.
// The macro is in the Windows 8 SDK, not in every mingw-w64 winsock2.h.
#ifndef SOMAXCONN_HINT
#define SOMAXCONN_HINT(b) (-(b))
#endif
constexpr int Win32ListenBacklog(int requested) {
  return requested > 0 ? SOMAXCONN_HINT(requested) : requested;
}

// Seconds since 1970-01-01 UTC from a FILETIME (100 ns units since
// 1601-01-01 UTC); 0 for a time before 1970.
constexpr uint64_t kFileTimeOf1970 = 116444736000000000ull;
constexpr uint64_t Win32UnixSecondsOf(uint64_t fileTime) {
  return fileTime < kFileTimeOf1970 ? 0 : (fileTime - kFileTimeOf1970) / 10000000ull;
}
