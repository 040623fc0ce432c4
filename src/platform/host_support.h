// The host program's and the zads tool's part of the platform contract:
// what they need from the system beyond platform.h (whose host-support
// section has the library loading, the executable's folder, the stop and
// reload handlers and the environment). The engine uses none of this.
//
// Text in the café's code page, GBK (code page 936), the console, the
// system's socket table, descriptor limits and file identity. Native paths
// are the system's own (POSIX paths; on Win32 paths in the ANSI code page).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/platform.h"

// ---------------------------------------------------------------- GBK text
// The one conversion between GBK and UTF-8 (POSIX: glibc iconv "GBK", not
// GB18030; Win32: code page 936 through MultiByteToWideChar and
// WideCharToMultiByte).

// UTF-8 text as GBK bytes; false when the text is not UTF-8 or holds a
// character GBK has no code for (Win32: no best-fit substitutes). *gbk is
// unspecified then.
bool PL_Utf8ToGbk(const std::string& utf8, std::string* gbk);
// GBK bytes as UTF-8. POSIX: a byte that does not start a GBK character
// becomes '?' and the conversion goes on at the next byte; Win32: such bytes
// become what code page 936 maps them to (U+FFFD, '?' or a private-use
// character). When the system has no GBK converter the bytes are returned
// unchanged.
std::string PL_GbkToUtf8(const std::string& gbk);

// ---------------------------------------------------------------- command line and console
// The command line as UTF-8: on Win32 it arrives in the ANSI code page (an
// argument that does not convert stays as it came); on POSIX as it is.
std::vector<std::string> PL_Utf8Arguments(int argc, char** argv);
// A UTF-8 path as the C library's file functions take it: the ANSI code page
// on Win32 (unchanged when it does not convert), the same bytes on POSIX.
std::string PL_NativePathFromUtf8(const std::string& utf8);
// Makes a console show UTF-8 output (Win32: its output code page; harmless
// when the output is not a console). Nothing on POSIX.
void PL_SetConsoleUtf8();
// Standard input and output in binary mode (Win32: no CR LF translation).
// Nothing on POSIX.
void PL_SetBinaryStdio();
// True when the descriptor (0, 1 or 2) is a terminal.
bool PL_IsTerminal(int fd);

// The engine's debug output (PL_OutputDebugString) as the console shows it.
// POSIX: the output is GBK on standard error; while the debug console runs,
// standard error is a pipe read by a thread of its own, which writes whole
// lines (or 4 KiB without a line end) to the original standard error as
// UTF-8 (PL_GbkToUtf8). Win32: the output goes to the debugger and nothing
// is converted; the calls do nothing.
// Starts it; false when it could not (then standard error stays as it was).
bool PL_StartDebugConsole();
// Writes what is pending and puts standard error back (waiting at most 2 s
// for the thread).
void PL_StopDebugConsole();

// ---------------------------------------------------------------- process
// A shared library's file name from its base name: "zads" gives libzads.so
// on POSIX, zads.dll on Win32.
std::string PL_SharedLibraryFileName(const char* baseName);
uint32_t PL_GetCurrentProcessId();
// Raises the soft limit of open descriptors to the hard limit. True with the
// limits before and after when it changed; false when it was already at the
// hard limit, could not be changed, or the system has no such limit (Win32).
bool PL_RaiseOpenFileLimit(uint64_t* before, uint64_t* after);

// ---------------------------------------------------------------- ports
// Binds a TCP socket to the address (network byte order; 0 every interface)
// and port, as the engine binds its listener, and closes it at once: 0 when
// the port is free (also when no socket could be made), else the bind's
// Winsock error: 10048 address in use, 10049 not an address of this
// machine, 10013 access denied (POSIX: 10022 for anything else).
uint32_t PL_ProbePort(uint32_t address, uint16_t port);

// Who listens on a TCP port, read from the system's socket tables (no
// connection is made). POSIX: the listening sockets of /proc/self/net/tcp
// and tcp6 against the descriptors of /proc/self/fd. Win32:
// GetExtendedTcpTable (the IP helper, loaded at run time), where a listener
// of another process id gives PL_LISTENER_UNKNOWN, since under Wine the
// table names processes by ids that are not the Windows ones.
enum PL_PortListener {
  PL_LISTENER_NONE,          // nobody
  PL_LISTENER_THIS_PROCESS,  // a listening socket of this process
  PL_LISTENER_OTHER,         // only sockets of other processes
  PL_LISTENER_UNKNOWN,       // the system does not say
};
PL_PortListener PL_WhoListens(uint16_t port);

// ---------------------------------------------------------------- files
// True when the native path names an existing folder.
bool PL_IsFolder(const char* nativePath);

// Which file a native path names now: a file renamed keeps its identity, a
// file made anew under the old name has another (POSIX: device and inode;
// Win32: volume serial number and file index). Only regular files exist
// here: a folder gives exists == false.
struct PL_FileIdentity {
  bool exists = false;
  uint64_t volume = 0, index = 0, size = 0;
};
PL_FileIdentity PL_GetFileIdentity(const char* nativePath);
inline bool PL_SameFile(const PL_FileIdentity& a, const PL_FileIdentity& b) {
  return a.exists && b.exists && a.volume == b.volume && a.index == b.index;
}

// ---------------------------------------------------------------- downloads
// What the tool needs to replace a file only with a whole, checked one: a
// new file beside it, written, then renamed over it.

// Creates the file and opens it for writing in binary mode; never opens a
// file that exists (80, ERROR_FILE_EXISTS, then). POSIX: open with O_CREAT
// and O_EXCL, mode 0666 less the umask; Win32: CreateFileA with CREATE_NEW,
// sharing reading and deletion (so that PL_RemoveFile takes it while it is
// open). 0 with *file set, or the Win32 code of the failure with *why the
// system's text for it (POSIX: strerror; Win32: the code's meaning).
uint32_t PL_CreateNewFile(const char* nativePath, std::FILE** file, std::string* why);
// Renames `from` over `to` in one step, replacing a file `to` that exists
// (POSIX rename; Win32 MoveFileExA with MOVEFILE_REPLACE_EXISTING and
// MOVEFILE_WRITE_THROUGH, never a copy: the two are in one folder). 0 or
// the Win32 code, with *why as above.
uint32_t PL_ReplaceFile(const char* from, const char* to, std::string* why);
// Removes a file, also one this process still holds open from
// PL_CreateNewFile (Win32: the name goes at once or when its last handle
// closes, at the latest when the process ends). 0 or the Win32 code.
uint32_t PL_RemoveFile(const char* nativePath);
// True when the path names a device or a pipe, which a download writes
// directly instead of replacing. POSIX: an existing character or block
// device, FIFO or socket. Win32: a last component that is a device name
// (NUL, CON, COM1, ... in any case, with any extension: platform/names.h) or
// a path of the \\.\ device namespace.
bool PL_IsDeviceOrPipe(const char* nativePath);
// For a command-line tool: an event that Ctrl-C, SIGINT and SIGTERM signal
// instead of ending the process. POSIX: the stop handler's signals
// (PL_InstallStopHandler), and also SIGHUP (its terminal closed), which a
// host takes for a reload instead. Win32: a console control handler of its
// own (Ctrl-C, Ctrl-Break, the console closed, the session ending), without
// the stop handler's session window; for the console's close it holds the
// process up to 4.5 s, so the event's waiter must end the process.
uint32_t PL_InstallInterruptHandler(PL_HANDLE* event);
