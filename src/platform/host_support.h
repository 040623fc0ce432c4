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

#include "platform/counter_block.h"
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
// POSIX: the output is GBK; while the debug console runs, it goes into a
// pipe read by a thread of its own, which writes whole lines (or 4 KiB
// without a line end) to standard error as UTF-8 (PL_GbkToUtf8). The
// engine never waits for the pipe: what does not fit is dropped, and the
// thread shows the count it was told in a line of its own. Win32: the
// output goes to the debugger and nothing is converted; the calls do
// nothing. Either is called before the engine's first record.
// Starts it; false when it could not (then the output goes to standard
// error as it did).
bool PL_StartDebugConsole();
// No copy at all (POSIX): nobody reads it.
void PL_DiscardDebugOutput();
// Writes what is pending (waiting at most 2 s for the thread) and stops.
// Returns the records the engine reported dropped.
uint64_t PL_StopDebugConsole();

// ---------------------------------------------------------------- process
// A shared library's file name from its base name: "zads" gives libzads.so
// on POSIX, zads.dll on Win32.
std::string PL_SharedLibraryFileName(const char* baseName);
uint32_t PL_GetCurrentProcessId();
// Raises the soft limit of open descriptors to the hard limit. True with the
// limits before and after when it changed; false when it was already at the
// hard limit, could not be changed, or the system has no such limit (Win32).
bool PL_RaiseOpenFileLimit(uint64_t* before, uint64_t* after);

// The host's counter block, which the engine library counts into
// (platform/counter_block.h): POSIX, the one in the process state the host
// exports; Win32, the one its executable exports as ZadsHostCounterBlock
// (linked into a program that calls this).
PL_CounterBlock* PL_HostCounterBlock();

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
// Whether this process may make, write, rename and delete files in the
// folder: an empty string, or why not in the system's words (POSIX: the
// folder's permissions and the file system as the effective user meets
// them; Win32: the right to add files, which the folder's security grants).
// *missing is set when the folder does not exist. Nothing is created.
std::string PL_FolderWritable(const char* nativePath, bool* missing);
// Whether the file can be opened to append (it is created when missing, as
// the engine's log is): an empty string, or why not.
std::string PL_FileAppendable(const char* nativePath);
// The name of the user this process runs as (its effective user on POSIX).
std::string PL_UserName();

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

// A regular file's size and last write (Unix time, seconds, UTC), read by
// path without holding the file (POSIX: stat; Win32: GetFileAttributesExA,
// which opens nothing that a rename could meet). A missing file or a folder
// gives exists == false.
struct PL_FileInfo {
  bool exists = false;
  uint64_t size = 0;
  uint32_t lastWrite = 0;
};
PL_FileInfo PL_GetFileInfo(const char* nativePath);

// The last bytes of a file that another process appends to and renames
// away: it is opened for reading only, sharing reading, writing and
// deletion (Win32: FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
// so that the writer's appends and a rename of the file succeed while it
// is open), sized, its last maxBytes read (fewer when it is shorter) and
// closed at once. *size is the file's size when it was opened; *tail the
// bytes from max(0, size - maxBytes). 0, or the Win32 code of the failure
// (2 when the file does not exist); *tail is empty and *size 0 then.
uint32_t PL_ReadFileTail(const char* nativePath, uint32_t maxBytes, std::string* tail, uint64_t* size);

// ---------------------------------------------------------------- Windows service
// The host as a service of the Windows service control manager (SCM). Win32
// only: on POSIX every call answers 50 (ERROR_NOT_SUPPORTED), since there
// the host runs under systemd, and PL_ServiceRunning does nothing.
//
// The service's settings are the string values of its key's Parameters
// subkey (HKLM\SYSTEM\CurrentControlSet\Services\<name>\Parameters), one
// value per environment variable. When the service starts, every variable
// of the process's environment that begins with the settings prefix is
// removed and those values are put in its place, so that the service reads
// what was recorded and nothing else; the host then reads them as it reads
// its environment in the console.
struct PL_ServiceConfig {
  const char* name = nullptr;            // the service's name for sc.exe
  const char* displayName = nullptr;     // what the Services console lists
  const char* description = nullptr;
  const char* arguments = nullptr;       // after the quoted executable path
  const char* settingsPrefix = nullptr;  // e.g. "ZADS_"
};

// Registers this executable as an own-process service under LocalSystem
// that starts with Windows (SERVICE_AUTO_START) and is restarted by the SCM
// when it fails (5 s, 5 s, then every 60 s; the count is forgotten after a
// day without a failure), also when it stops with an exit code other than
// 0; it has 20 s to stop at shut-down (pre-shutdown). A service of that
// name that exists already is updated (command line, start type, display
// name, failure actions; its account is kept). The Parameters subkey is
// made anew from the variables of the present environment that begin with
// the settings prefix. 0, or the Win32 error of the step that failed (5:
// not run as an administrator); a service this call made is deleted again
// then.
struct PL_ServiceInstall {
  bool updated = false;                // the service existed
  std::vector<std::string> recorded;   // the settings recorded, by name
  const char* step = "";               // what it was making when it failed
  std::vector<std::string> missing;    // what this service manager does not take (Wine's)
};
uint32_t PL_InstallService(const PL_ServiceConfig& config, PL_ServiceInstall* result);
// Stops the service when it runs (SERVICE_CONTROL_STOP, then waits for it
// to report it stopped, at most timeoutMs) and deletes it, its key and
// Parameters with it. 0; 1060 when no such service exists; 1053 when it did
// not stop in time (it is then marked for deletion, which happens once it
// stops); else the Win32 error. *wasRunning tells whether it had to stop it.
uint32_t PL_UninstallService(const char* name, uint32_t timeoutMs, bool* wasRunning);
// Runs body() as the service `name`, when the SCM started this process:
// StartServiceCtrlDispatcher on the calling (main) thread, and in the
// service's own thread: the control handler, SERVICE_START_PENDING, the
// settings of Parameters in the environment (see above), standard output
// and standard error (PL_HostStream) appended to outputPath (a copy of more than 1 MiB is
// moved to outputPath.old first), then body(); its result ends the service
// (SERVICE_STOPPED with exit code 0, or ERROR_SERVICE_SPECIFIC_ERROR with
// the result as the service-specific code). While the service runs,
// PL_InstallStopHandler hands out the service's stop event, which the SCM's
// stop, shut-down and pre-shutdown controls set (reporting
// SERVICE_STOP_PENDING), and installs no console handler and makes no
// session window: a log-off does not end a service.
// 0 once the service has stopped (*exitCode is body's result); 1063 when
// the process was not started by the SCM; else the Win32 error.
uint32_t PL_RunService(const char* name, const char* settingsPrefix, const char* outputPath, int (*body)(),
                       int* exitCode);
// Where the host writes its own lines: standard output (error false) or
// standard error, or in a service the service's output file (both).
FILE* PL_HostStream(bool error);
// Reports SERVICE_RUNNING, accepting the stop, shut-down and pre-shutdown
// controls: the host calls it once the engine listens. Nothing outside a
// service.
void PL_ServiceRunning();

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
