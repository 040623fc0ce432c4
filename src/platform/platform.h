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
// Files live in two folders, the store and drive C: (see files below); paths
// are native paths.
#pragma once

#include <cstddef>
#include <cstdint>
#include <thread>

#include "platform/errors.h"
#include "platform_types.h"  // backend's own: PL_HANDLE, PL_OVERLAPPED, ...

// ---------------------------------------------------------------- memory
// Heap allocation used by every manager, so that tests can inject failures.
void* PL_HeapAlloc(size_t bytes);  // null on failure; memory is not cleared
// Memory that reads as zero, for a large block most of which may stay
// unused: the system's fresh pages are not written to clear them (POSIX
// calloc; Win32 HEAP_ZERO_MEMORY), so what is never used costs no memory.
void* PL_HeapAllocZeroed(size_t bytes);
void PL_HeapFree(void* p);         // null is harmless

// ---------------------------------------------------------------- handles
// Closes an event, port or file handle. A null handle gives 6;
// PL_INVALID_HANDLE_VALUE is accepted and does nothing (it is the current
// process on Win32).
uint32_t PL_CloseHandle(PL_HANDLE h);

// ---------------------------------------------------------------- threads
// Threads, locks and atomic variables are the standard library's
// (std::thread, std::mutex, std::atomic); the layer only waits on events
// and gives up a thread that hangs.

// Waits for one event. Returns 0, PL_WAIT_TIMEOUT (258) or 6 when the
// handle is null or closed.
uint32_t PL_WaitForSingleObject(PL_HANDLE h, uint32_t timeoutMs);

// Waits until one of the n events is signalled; *index is the lowest such
// handle (an auto-reset event among them is consumed). Returns 0, 258 or 6
// when one of the handles is null or closed (checked before waiting). n is
// at most 64.
uint32_t PL_WaitForAny(const PL_HANDLE* handles, uint32_t n, uint32_t timeoutMs, uint32_t* index);
#define PL_INFINITE 0xFFFFFFFFu

// The stop's last resort for a std::thread that does not end by itself: it
// is detached and left to run on, unchecked, so whatever it uses must stay
// alive for it (it is never killed: a thread ended inside a lock leaves the
// lock held). The module that holds the caller's copy of the layer (the
// engine library) is pinned, so that an unload leaves its code mapped for
// the thread. The caller logs which thread it gave up. Returns at once.
void PL_AbandonThread(std::thread* thread);

void PL_Sleep(uint32_t ms);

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
// Tests only (zads_platform_testing): the engine never resets an event.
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
// Periodic timer: the callback runs on another thread than the caller's
// (POSIX: the timer's own; Win32: the system's thread pool) every delayMs
// milliseconds with (id, 0, user, 0, 0); callbacks of one timer never
// overlap (a tick that comes while the last callback still runs is
// skipped). The resolution is not used. Returns the timer id, 0 when no
// timer could be made (delay 0 or above 1000000 ms included).
typedef void(PL_CALLBACK* PL_TimerCallback)(uint32_t id, uint32_t msg,
                                            uintptr_t user, uintptr_t dw1,
                                            uintptr_t dw2);
uint32_t PL_TimeSetEvent(uint32_t delayMs, uint32_t resolution,
                         PL_TimerCallback callback, uintptr_t user);
// 0 on success; 97 for an unknown id (0 included). Returns only when no
// callback of the timer runs and none can start any more, so what the
// callback uses may be freed right after. Called from the timer's own
// callback, it cannot wait for itself: no further callback starts, and the
// calling one finishes after the kill returned. From another timer's
// callback it waits as from any thread (two callbacks that kill each
// other's timers deadlock).
uint32_t PL_TimeKillEvent(uint32_t id);

// ---------------------------------------------------------------- diagnostics
// The debugger output (on POSIX: standard error, bytes as given).
void PL_OutputDebugString(const char* text);

// ---------------------------------------------------------------- module
// Full Windows path of the host executable (not of the engine library), as
// GetModuleFileNameA(NULL) gives it: on POSIX "Z:\...\zads-host". Returns the
// length copied; the result is always NUL-terminated (cut to size - 1).
// Tests only (zads_platform_testing): the engine asks for the folder
// (PL_ExecutableFolder).
uint32_t PL_GetModuleFileName(char* buffer, uint32_t size);

// ---------------------------------------------------------------- files
// The engine keeps files in two folders: the store (ZormADSPath beside the
// host executable) and drive C:, which holds the log. A folder is named by
// its native path ending in a separator (PL_StoreFolderOf, PL_LogFolder); a
// file by its folder and a plain file name that the engine has validated
// (no separator, no wildcard). Names compare without regard to ASCII case
// as on Windows (platform/names.h): on POSIX an entry that differs from the
// name only in case is the file of that name, so "a.dat" and "A.DAT" are
// one file. Device names (CON, NUL, COM1, ...) are never opened: 2.
//
// A file is open for reading (any number of readers, who share reading and
// writing) or for writing (one writer per name, who shares reading only: a
// second write open of the name fails with 32 and changes nothing). No open
// shares deletion: a delete or a rename of an open file fails with 32, a
// rename onto an open file with 5. On Win32 these rules are the system's
// share modes; on POSIX they hold between the handles of the process.
// A file handle is closed with PL_CloseHandle.

// Opens an existing file read only: 2 when it is missing, 3 when the folder
// is.
uint32_t PL_FileOpenRead(const char* folder, const char* name, PL_HANDLE* file);
enum PL_WriteOpen {
  PL_WRITE_TRUNCATE,  // created, or emptied when it exists (an upload)
  PL_WRITE_APPEND,    // created when missing; PL_FileAppend adds at the end (the log)
  PL_WRITE_EXISTING,  // an existing file, unchanged (2 when missing)
};
// Opens a file for reading and writing, sharing reading only.
uint32_t PL_FileOpenWrite(const char* folder, const char* name, PL_WriteOpen how,
                          PL_HANDLE* file);

// Reads exactly `length` bytes at `offset`: 38 when the file ends before
// (the bytes before the end are in the buffer). A read of 0 bytes is 0.
uint32_t PL_FileReadAt(PL_HANDLE file, void* buffer, uint32_t length, uint32_t offset);
// Writes at `offset`; a write past the end leaves a zero-filled hole.
uint32_t PL_FileWriteAt(PL_HANDLE file, const void* buffer, uint32_t length, uint32_t offset);
// One write at the end of a file opened with PL_WRITE_APPEND: the records
// of concurrent callers on one handle never mix. *written is the count
// written (0 on failure).
uint32_t PL_FileAppend(PL_HANDLE file, const void* buffer, uint32_t length, uint32_t* written);
// Size (low 32 bits), and last-write time.
uint32_t PL_FileSize(PL_HANDLE file, uint32_t* size);
uint32_t PL_FileLastWriteTime(PL_HANDLE file, PL_FILETIME* lastWrite);
// The file's data and size reach the disk (a write open).
uint32_t PL_FileFlush(PL_HANDLE file);
// A file's size and last write (Unix seconds) by folder and name, read
// from the folder without opening the file, so that it never holds a file
// a rename or delete is about to meet: 2 when it is missing (or a folder),
// 3 when the folder is.
struct PL_FileFacts {
  uint64_t size;
  uint32_t lastWrite;
};
uint32_t PL_FileFactsOf(const char* folder, const char* name, PL_FileFacts* facts);

// Renames `from` over `to` in one folder, replacing it (on Win32 written
// through to the disk before it returns).
uint32_t PL_FileRename(const char* folder, const char* from, const char* to);
uint32_t PL_FileDelete(const char* folder, const char* name);

// The names of the folder's files (folders left out), in no set order: 0,
// or 3 when the folder is missing. The names are collected first, so the
// callback may delete them.
typedef void (*PL_FileNameCallback)(const char* name, void* user);
uint32_t PL_FolderList(const char* folder, PL_FileNameCallback callback, void* user);
// Creates the folder (its parent must exist): 183 when it exists.
uint32_t PL_FolderCreate(const char* folder);
// Makes the creations, renames and deletes in the folder durable: an fsync
// of the folder on POSIX; on Win32 a flush of the folder (the renames are
// written through by PL_FileRename already). 3 when the folder is missing.
uint32_t PL_FolderSync(const char* folder);

// The folder `name` beside the host executable, with a trailing separator
// (the store: "ZormADSPath"); on POSIX the folder named by ZADS_STORE_FOLDER
// instead when it is set and not empty (read on every call; `name` is not
// added). False when it does not fit.
bool PL_StoreFolderOf(const char* name, char* out, size_t size);
// Drive C:, the log's folder, with a trailing separator: "c:\" on Win32;
// on POSIX the folder named by ZADS_DRIVE_C (read on every call), else the
// folder of the host executable.
bool PL_LogFolder(char* out, size_t size);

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
// One buffer; tests only (zads_platform_testing): the engine's sends are
// PL_WSASendGather.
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
// The system's own words for the last PL_Client* call of this thread that
// failed: strerror of its errno on POSIX (whose code above is a Winsock code
// translated from it, and not every errno has one), FormatMessage of its
// Winsock code on Win32. "" when that call failed with no system error (a
// timeout of the wait, an unknown socket) or when the last call succeeded.
const char* PL_ClientErrorText();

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
// signal the returned event instead of ending the process. On Win32 also
// the closing of the console and, through a hidden top-level window of the
// class PL_SESSION_WINDOW_CLASS, the end of the session (log-off, shut-down).
uint32_t PL_InstallStopHandler(PL_HANDLE* stopEvent);
#define PL_SESSION_WINDOW_CLASS "ZadsHostSession"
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
  PL_FAULT_FILE_WRITE,     // PL_FileWriteAt, PL_FileAppend
  PL_FAULT_FILE_READ,      // PL_FileReadAt
  PL_FAULT_FILE_OPEN,      // PL_FileOpenRead, PL_FileOpenWrite
  PL_FAULT_MOVE,           // PL_FileRename
  // PL_CloseSocket (POSIX backend) ends the socket's outstanding operations
  // `error` milliseconds later, from another thread, as Windows may finish
  // a cancel after the close returned; 0xFFFFFFFF: never, as a layered
  // service provider that ignores the cancel would.
  PL_FAULT_LATE_CANCEL,
  PL_FAULT_ACCEPT,         // PL_SocketAccept, before it takes a connection (POSIX: also
                           // a call already waiting, when the next connection comes)
  PL_FAULT_DELETE,         // PL_FileDelete
  PL_FAULT_KIND_COUNT
};
void PL_TestFault_Arm(PL_FaultKind kind, uint32_t nth, uint32_t error);
// Every call of that kind fails with the error until the kind is armed
// again (PL_TestFault_Arm(kind, 0, 0) disarms it) or reset.
void PL_TestFault_Hold(PL_FaultKind kind, uint32_t error);
void PL_TestFault_Reset();
// Used by the backends: true when this call of that kind must fail (*error
// set). Without the hooks it is a constant false, which leaves no symbol.
#ifdef ZADS_TEST_HOOKS
bool PL_TestFault_Hit(PL_FaultKind kind, uint32_t* error);
#else
#define PL_TestFault_Hit(kind, error) (static_cast<void>(kind), static_cast<void>(error), false)
#endif
