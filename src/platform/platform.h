// The platform layer: the only code of zads that calls the operating system.
//
// The contract has Win32 semantics, so that the Win32 backend
// (src/platform/win32) is a thin layer over the real API and the POSIX
// backend (src/platform/posix) imitates what the engine relies on. Every
// operation that can fail returns a Win32 error code (0 for success, see
// errors.h) instead of a BOOL plus GetLastError; out-parameters are written
// only on success unless a comment says otherwise. Nothing in this layer
// aborts the process on a failed system call.
//
// Paths are Windows paths: drive letter, backslashes, names compared without
// regard to case. On POSIX, Z:\ is the root of the file system and C:\ is the
// folder named by the environment variable ZADS_DRIVE_C (default: the folder
// of the host executable).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/errors.h"
#include "platform_types.h"  // backend's own: PL_HANDLE, PL_OVERLAPPED, ...

// ---------------------------------------------------------------- memory
// Heap allocation used by every manager, so that tests can inject failures.
void* PL_HeapAlloc(size_t bytes);  // null on failure; memory is not cleared
void PL_HeapFree(void* p);         // null is harmless

// ---------------------------------------------------------------- handles
// Closes a thread, event, port, file or find handle. A null handle gives 6;
// PL_INVALID_HANDLE_VALUE is accepted and does nothing (it is the current
// process on Win32).
uint32_t PL_CloseHandle(PL_HANDLE h);

// ---------------------------------------------------------------- threads
typedef uint32_t(PL_CALLBACK* PL_ThreadRoutine)(void* param);

// Creates a running thread with the default stack size.
uint32_t PL_CreateThread(PL_ThreadRoutine routine, void* param, PL_HANDLE* thread);

// Waits until every one of the n threads or events is signalled (a thread
// when it has ended). Returns 0, PL_WAIT_TIMEOUT (258) or 6 when one of the
// handles is null or closed (checked before waiting). n is at most 64.
uint32_t PL_WaitForAll(const PL_HANDLE* handles, uint32_t n, uint32_t timeoutMs);

// Waits for one thread or event. Returns 0, 258 or 6.
uint32_t PL_WaitForSingleObject(PL_HANDLE h, uint32_t timeoutMs);

// Waits until one of the n threads or events is signalled; *index is the
// lowest such handle (an auto-reset event among them is consumed). Returns
// 0, 258 or 6, as PL_WaitForAll.
uint32_t PL_WaitForAny(const PL_HANDLE* handles, uint32_t n, uint32_t timeoutMs, uint32_t* index);
#define PL_INFINITE 0xFFFFFFFFu

// Last resort for a thread that does not end by itself: its handle counts as
// ended at once, so that callers go on. On Win32 the thread is killed
// (TerminateThread). On POSIX a thread cannot be killed safely: it is
// abandoned, left to run on, unchecked, until it returns by itself or the
// process ends, so whatever it uses must stay alive for it.
uint32_t PL_TerminateThread(PL_HANDLE thread, uint32_t exitCode);

void PL_Sleep(uint32_t ms);

// ---------------------------------------------------------------- sync
// Critical sections are not recursive: a thread must not enter one that it
// holds (Win32's would let it, POSIX's deadlock).
void PL_InitializeCriticalSection(PL_CRITICAL_SECTION* cs);
void PL_DeleteCriticalSection(PL_CRITICAL_SECTION* cs);
void PL_EnterCriticalSection(PL_CRITICAL_SECTION* cs);
void PL_LeaveCriticalSection(PL_CRITICAL_SECTION* cs);

// Atomic variables are std::atomic; the layer has no interlocked calls.

// ---------------------------------------------------------------- events
// Creates an event; with a name, an existing event of that name is opened
// instead (still success). Names are case-sensitive, the "Global\\" prefix
// included. Named events are shared by the whole process, reference-counted
// by their handles: on POSIX by both copies of the layer (the host
// program's and the engine library's, see posix/waitable.h), on Win32 by the
// whole machine.
uint32_t PL_CreateEvent(bool manualReset, bool initialState, const char* name,
                        PL_HANDLE* event);
// Opens an existing named event: 2 when no event has that name.
uint32_t PL_OpenEvent(const char* name, PL_HANDLE* event);
uint32_t PL_SetEvent(PL_HANDLE event);
uint32_t PL_ResetEvent(PL_HANDLE event);

// ---------------------------------------------------------------- time
struct PL_SYSTEMTIME {
  uint16_t wYear, wMonth, wDayOfWeek, wDay, wHour, wMinute, wSecond,
      wMilliseconds;
};
struct PL_FILETIME {
  uint32_t dwLowDateTime;   // 100-ns intervals since 1601-01-01 UTC, low part
  uint32_t dwHighDateTime;  // high part
};

// Milliseconds since the system started; 32 bits, wraps after 49.7 days.
uint32_t PL_GetTickCount();
void PL_GetLocalTime(PL_SYSTEMTIME* st);
// Seconds since 1970-01-01 UTC.
uint32_t PL_GetUnixTime();

// ---------------------------------------------------------------- timer
// Periodic multimedia timer: the callback runs on the timer's own thread
// every delayMs milliseconds with (id, 0, user, 0, 0). Returns the timer id,
// 0 when no timer could be made (delay 0 or above 1000000 ms included).
typedef void(PL_CALLBACK* PL_TimerCallback)(uint32_t id, uint32_t msg,
                                            uintptr_t user, uintptr_t dw1,
                                            uintptr_t dw2);
uint32_t PL_TimeSetEvent(uint32_t delayMs, uint32_t resolution,
                         PL_TimerCallback callback, uintptr_t user);
// 0 on success; non-zero for an unknown id. Does not wait for a callback
// that is running.
uint32_t PL_TimeKillEvent(uint32_t id);

// ---------------------------------------------------------------- diagnostics
// The debugger output (on POSIX: standard error, bytes as given).
void PL_OutputDebugString(const char* text);

// ---------------------------------------------------------------- module
// Full Windows path of the host executable (not of the engine library), as
// GetModuleFileNameA(NULL) gives it: on POSIX "Z:\...\zads-host". Returns the
// length copied; the result is always NUL-terminated (cut to size - 1).
uint32_t PL_GetModuleFileName(char* buffer, uint32_t size);

// ---------------------------------------------------------------- files
#define PL_GENERIC_READ 0x80000000u
#define PL_GENERIC_WRITE 0x40000000u
#define PL_FILE_SHARE_READ 0x1u
#define PL_FILE_SHARE_WRITE 0x2u
#define PL_FILE_SHARE_DELETE 0x4u
#define PL_CREATE_NEW 1u
#define PL_CREATE_ALWAYS 2u
#define PL_OPEN_EXISTING 3u
#define PL_OPEN_ALWAYS 4u
#define PL_FILE_ATTRIBUTE_DIRECTORY 0x10u
#define PL_FILE_ATTRIBUTE_NORMAL 0x80u
#define PL_FILE_FLAG_WRITE_THROUGH 0x80000000u
#define PL_FILE_FLAG_OVERLAPPED 0x40000000u
#define PL_MOVEFILE_REPLACE_EXISTING 0x1u
#define PL_FILE_BEGIN 0u
#define PL_FILE_END 2u

// CreateFileA: access, share mode, disposition, flags and attributes as
// Win32. The share modes of every open handle hold inside the process: an
// open, delete or rename that conflicts fails with 32 (or 5 for a rename onto
// an open destination). Reserved device names (CON, NUL, COM1, ...) never
// reach the disk: the open fails with 2.
uint32_t PL_CreateFile(const char* path, uint32_t access, uint32_t shareMode,
                       uint32_t disposition, uint32_t flagsAndAttributes,
                       PL_HANDLE* file);

// ReadFile / WriteFile. Without an overlapped record the operation uses and
// moves the file pointer; with one it is positioned at Offset/OffsetHigh and
// leaves the pointer alone. Returns 0 when it completed at once (count in
// *transferred, and the record's event set), PL_ERROR_IO_PENDING (997) when
// it completes later (then PL_GetOverlappedResult gives the outcome; the
// POSIX backend does the I/O at once but reports 997 on overlapped handles,
// as Wine does), or an error (38 for a positioned read at or past the end).
// A read that crosses the end completes with the shorter count and no error.
uint32_t PL_ReadFile(PL_HANDLE file, void* buffer, uint32_t length,
                     uint32_t* transferred, PL_OVERLAPPED* overlapped);
uint32_t PL_WriteFile(PL_HANDLE file, const void* buffer, uint32_t length,
                      uint32_t* transferred, PL_OVERLAPPED* overlapped);
// Outcome of an overlapped file operation: 0 with the count, or its error.
uint32_t PL_GetOverlappedResult(PL_HANDLE file, PL_OVERLAPPED* overlapped,
                                uint32_t* transferred, bool wait);

// Low 32 bits of the size. On failure *sizeLow is 0xFFFFFFFF and the error
// is returned; *sizeLow is written in every case.
uint32_t PL_GetFileSize(PL_HANDLE file, uint32_t* sizeLow);
uint32_t PL_GetFileLastWriteTime(PL_HANDLE file, PL_FILETIME* lastWrite);
// SetFilePointer with a 32-bit distance; the new position in *newPos if given.
uint32_t PL_SetFilePointer(PL_HANDLE file, int32_t distance, uint32_t method,
                           uint32_t* newPos);

// FlushFileBuffers: the file's data and size reach the disk. The handle
// needs write access.
uint32_t PL_FlushFileBuffers(PL_HANDLE file);
// Makes the creations, renames and deletes of entries in a folder durable.
// On POSIX the folder is synced (fsync); on Win32 it is 0 at once, since
// NTFS journals the changes to its folders.
uint32_t PL_FlushFolder(const char* folderPath);

uint32_t PL_MoveFileEx(const char* from, const char* to, uint32_t flags);
uint32_t PL_DeleteFile(const char* path);
uint32_t PL_CreateDirectory(const char* path);  // 183 when it exists

struct PL_FIND_DATA {
  uint32_t attributes;  // PL_FILE_ATTRIBUTE_DIRECTORY for folders
  char fileName[260];
};
// FindFirstFileA / FindNextFileA / FindClose. The listing starts with "."
// and ".."; FindNext gives 18 at the end. A missing folder gives 3, a pattern
// that matches nothing in an existing folder 2. Patterns: "*", "*.*" and
// simple '*' / '?' wildcards on the last component.
uint32_t PL_FindFirstFile(const char* pattern, PL_FIND_DATA* data,
                          PL_HANDLE* find);
uint32_t PL_FindNextFile(PL_HANDLE find, PL_FIND_DATA* data);
uint32_t PL_FindClose(PL_HANDLE find);

// The POSIX path a Windows path stands for (tests and tools only):
// "C:\zadslog.log" -> "$ZADS_DRIVE_C/zadslog.log". Returns false when the
// path has no drive. The existing entry is used when it differs only in case.
bool PL_ToNativePath(const char* windowsPath, char* native, size_t size);
// The Windows path of a native path (Z:\ + path with backslashes on POSIX).
bool PL_FromNativePath(const char* nativePath, char* windowsPath, size_t size);

// ---------------------------------------------------------------- completion port
// A new port, not associated with anything, concurrency 0 (system default).
uint32_t PL_CreateIoCompletionPort(PL_HANDLE* port);
// Associates a socket with the port; its completions carry the key.
uint32_t PL_AssociateSocket(PL_HANDLE port, PL_SOCKET socket, uintptr_t key);
uint32_t PL_PostQueuedCompletionStatus(PL_HANDLE port, uint32_t bytes,
                                       uintptr_t key, PL_OVERLAPPED* overlapped);
// GetQueuedCompletionStatus. Returns 0 for a successful packet; otherwise the
// error: 258 on a timeout (*overlapped = null, *bytes and *key untouched); for
// a failed operation the error of that operation with *overlapped, *bytes and
// *key set (64 for a connection reset, 676 or 995 for a socket closed or
// cancelled locally, ...). The engine treats every failed packet with an
// overlapped record as the end of that operation.
uint32_t PL_GetQueuedCompletionStatus(PL_HANDLE port, uint32_t* bytes,
                                      uintptr_t* key, PL_OVERLAPPED** overlapped,
                                      uint32_t timeoutMs);

// ---------------------------------------------------------------- sockets
// Addresses are IPv4 in network byte order (as sockaddr_in.sin_addr); ports
// are in host byte order unless a name says otherwise.

// A TCP socket for overlapped I/O.
uint32_t PL_SocketCreate(PL_SOCKET* socket);
// Closes a socket; the caller must not use the value again. Every overlapped
// operation still outstanding on it completes through the port with an
// error (never silently vanishes); a thread blocked in PL_SocketAccept on it
// returns. An accepted connection ends in order: the FIN follows everything
// sent, and the connection lingers for at most 2 s, its input read and
// discarded, until the peer closes too (a close with unread input would
// reset it and could take the last replies with it). Nothing waits for it.
uint32_t PL_CloseSocket(PL_SOCKET socket);
// Binds to the address and port; a listening socket can be bound again at
// once after a stop while old connections linger in TIME_WAIT. A port with a
// live listener gives 10048.
uint32_t PL_SocketBind(PL_SOCKET socket, uint32_t address, uint16_t port);
uint32_t PL_SocketListen(PL_SOCKET socket, int backlog);
// Blocking accept. *address and *portNetOrder exactly as the system gives
// them (network byte order).
uint32_t PL_SocketAccept(PL_SOCKET listener, PL_SOCKET* accepted,
                         uint32_t* address, uint16_t* portNetOrder);
uint32_t PL_SocketSetNoDelay(PL_SOCKET socket, bool on);

// WSARecv / WSASend with one buffer, flags 0 and no completion routine. The
// result: 0 when the operation completed at once, PL_ERROR_IO_PENDING (997)
// when it is outstanding, any other code when it failed at once. In the
// first two cases exactly one packet is queued on the socket's port when it
// ends (also for an immediate success); a failure at once queues nothing.
// A receive that finds the peer closed completes with 0 bytes; a receive cut
// by a reset completes with 64. A zero-length send completes at once with 0
// bytes; a zero-length receive completes with 0 bytes when data or the end
// of the stream is there, without consuming anything.
uint32_t PL_WSARecv(PL_SOCKET socket, PL_WSABUF* buffer, PL_OVERLAPPED* overlapped);
uint32_t PL_WSASend(PL_SOCKET socket, PL_WSABUF* buffer, PL_OVERLAPPED* overlapped);
// WSASend of `count` buffers (1 or 2) in one gathered send: one operation,
// one completion for all their bytes.
uint32_t PL_WSASendGather(PL_SOCKET socket, PL_WSABUF* buffers, uint32_t count,
                          PL_OVERLAPPED* overlapped);

// Dotted decimal form of an address ("127.0.0.2"); out has room for 16.
void PL_InetNtoa(uint32_t address, char out[16]);
// Parses a dotted address; false when it is not one.
bool PL_InetAddr(const char* text, uint32_t* address);

// Blocking client sockets, for the protocol client, the tools and the tests.
// Connects to address:port from localAddress (0: any), port chosen by the
// system.
uint32_t PL_ClientConnect(uint32_t address, uint16_t port,
                          uint32_t localAddress, uint32_t timeoutMs,
                          PL_SOCKET* socket);
// Sends all bytes, or fails.
uint32_t PL_ClientSend(PL_SOCKET socket, const void* data, size_t length);
// Receives up to length bytes within the timeout: *received 0 means the peer
// closed the connection; 10060 on a timeout.
uint32_t PL_ClientRecv(PL_SOCKET socket, void* data, size_t length,
                       size_t* received, uint32_t timeoutMs);
// Closes with a reset instead of a graceful close (SO_LINGER 0), for tests.
uint32_t PL_ClientAbort(PL_SOCKET socket);
uint32_t PL_ClientClose(PL_SOCKET socket);

// Process set-up for programs that use sockets (WSAStartup on Win32).
uint32_t PL_NetStartup();
void PL_NetCleanup();

// ---------------------------------------------------------------- host support
// (What only the host program and the zads tool use is in
// platform/host_support.h.)
// Loads a shared library and finds a symbol (dlopen / LoadLibraryA).
uint32_t PL_LoadLibrary(const char* nativePath, void** library);
void* PL_GetProcAddress(void* library, const char* name);
void PL_FreeLibrary(void* library);
// Folder of the running executable, as a native path with a trailing
// separator.
bool PL_ExecutableFolder(char* out, size_t size);
// Installs handlers so that Ctrl-C / SIGINT / SIGTERM (Ctrl-Break on Win32)
// signal the returned event instead of ending the process.
uint32_t PL_InstallStopHandler(PL_HANDLE* stopEvent);
// An auto-reset event that SIGHUP (a hang-up of the terminal, or a
// "reload" from a service manager) signals on POSIX; on Win32 nothing
// signals it.
uint32_t PL_InstallReloadHandler(PL_HANDLE* reloadEvent);
// Environment variable, null when unset.
const char* PL_GetEnv(const char* name);

// ---------------------------------------------------------------- test hooks
// Tests only. The product's library (zads_platform) neither defines nor
// calls these: the tests link zads_platform_testing, the same sources built
// with ZADS_TEST_HOOKS plus fault_injection.cc and test_clock.cc, so the
// shipped engine holds no test hook.

// Test clock: while set, PL_GetTickCount / PL_GetLocalTime / PL_GetUnixTime
// return the given values instead of the system's.
void PL_TestClock_SetTicks(uint32_t ticks);
void PL_TestClock_SetLocalTime(const PL_SYSTEMTIME* st);
void PL_TestClock_Reset();  // back to the system clock

// Fault injection: each makes the n-th next call (1 = the very next) of that
// kind fail with the given error; 0 disarms it.
enum PL_FaultKind {
  PL_FAULT_ALLOC,          // PL_HeapAlloc returns null
  PL_FAULT_POST,           // PL_PostQueuedCompletionStatus, PL_WSARecv, PL_WSASend fail at once
  PL_FAULT_FILE_WRITE,     // PL_WriteFile
  PL_FAULT_FILE_READ,      // PL_ReadFile
  PL_FAULT_FILE_OPEN,      // PL_CreateFile
  PL_FAULT_MOVE,           // PL_MoveFileEx
  PL_FAULT_KIND_COUNT
};
void PL_TestFault_Arm(PL_FaultKind kind, uint32_t nth, uint32_t error);
void PL_TestFault_Reset();
// Used by the backends: true when this call of that kind must fail (*error
// set). Without the hooks it is a constant false, which leaves no symbol.
#ifdef ZADS_TEST_HOOKS
bool PL_TestFault_Hit(PL_FaultKind kind, uint32_t* error);
#else
#define PL_TestFault_Hit(kind, error) (static_cast<void>(kind), static_cast<void>(error), false)
#endif
