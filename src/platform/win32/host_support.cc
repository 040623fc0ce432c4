// Win32 backend: what the host program and the tool need besides the
// engine: DLLs, the console stop keys and the session's end, the process id
// and file identity. (The environment and the executable's folder, which
// the engine uses too, are process.cc: the engine's DLL links nothing of
// this file, so it carries no window code and imports no user32.)
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "platform/host_support.h"
#include "platform/names.h"
#include "platform/platform.h"
#include "service_stop.h"
#include "system_choices.h"

namespace {

// How long the console close, log-off and shut-down notifications hold the
// process after signalling, so that the host can stop the engine: Windows
// ends the process when the handler returns (and after 5 s in any case).
const DWORD kCloseGraceMs = 4500;

// The one manual-reset event that the console handler sets; every caller of
// PL_InstallStopHandler gets its own handle to it.
HANDLE gStopEvent = nullptr;

BOOL WINAPI OnConsoleControl(DWORD type) {
  switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      SetEvent(gStopEvent);
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      SetEvent(gStopEvent);
      Sleep(kCloseGraceMs);
      return TRUE;
    default:
      return FALSE;
  }
}

// Log-off and shut-down reach a console process that has user32 loaded
// (winmm, which the engine uses, loads it) as window messages only: Windows
// then sends it no CTRL_LOGOFF_EVENT or CTRL_SHUTDOWN_EVENT. So a hidden
// top-level window (a message-only window gets no broadcast, these
// included) on a thread of its own answers them: it agrees to end the
// session and, once the session ends, signals the stop and holds the
// message (Windows may end the process once it returns) until the host has
// stopped the engine and exited, kEndSessionHoldMs at most.
const DWORD kEndSessionHoldMs = 20000;

LRESULT CALLBACK OnSessionMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_QUERYENDSESSION:
      return TRUE;  // the host stops at once: nothing to ask the user
    case WM_ENDSESSION:
      if (wParam) {
        SetEvent(gStopEvent);
        Sleep(kEndSessionHoldMs);  // the host's exit ends this wait
      }
      return 0;
    default:
      return DefWindowProcA(window, message, wParam, lParam);
  }
}

void RunSessionWindow() {
  WNDCLASSA windowClass{};
  windowClass.lpfnWndProc = OnSessionMessage;
  windowClass.hInstance = GetModuleHandleA(nullptr);
  windowClass.lpszClassName = PL_SESSION_WINDOW_CLASS;
  if (RegisterClassA(&windowClass) == 0) return;
  // Not shown, and with no parent: a top-level window gets the broadcasts.
  HWND window = CreateWindowExA(0, PL_SESSION_WINDOW_CLASS, "zads-host", WS_OVERLAPPED, 0, 0, 0, 0,
                                nullptr, nullptr, windowClass.hInstance, nullptr);
  if (window == nullptr) return;
  MSG message;
  while (GetMessageA(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
}

uint32_t StartStopHandler() {
  gStopEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (gStopEvent == nullptr) return GetLastError();
  if (!SetConsoleCtrlHandler(OnConsoleControl, TRUE)) return GetLastError();
  // Without the window (no desktop to make it on) the console events still
  // stop the host; the thread runs until the process ends.
  try {
    std::thread(RunSessionWindow).detach();
  } catch (const std::system_error&) {
  }
  return 0;
}

}  // namespace

uint32_t PL_LoadLibrary(const char* nativePath, void** library) {
  if (nativePath == nullptr || library == nullptr) return ERROR_INVALID_PARAMETER;
  HMODULE module = LoadLibraryA(nativePath);
  if (module == nullptr) return GetLastError();
  *library = reinterpret_cast<void*>(module);
  return 0;
}

void* PL_GetProcAddress(void* library, const char* name) {
  if (library == nullptr || name == nullptr) return nullptr;
  FARPROC proc = GetProcAddress(static_cast<HMODULE>(library), name);
  return reinterpret_cast<void*>(proc);
}

void PL_FreeLibrary(void* library) {
  if (library != nullptr) FreeLibrary(static_cast<HMODULE>(library));
}

// Windows has no hang-up signal: an event nothing signals.
uint32_t PL_InstallReloadHandler(PL_HANDLE* reloadEvent) {
  if (reloadEvent == nullptr) return ERROR_INVALID_PARAMETER;
  HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  if (event == nullptr) return GetLastError();
  *reloadEvent = event;
  return 0;
}

uint32_t PL_InstallStopHandler(PL_HANDLE* stopEvent) {
  if (stopEvent == nullptr) return ERROR_INVALID_PARAMETER;
  HANDLE self = GetCurrentProcess();
  HANDLE copy = nullptr;
  // A service is stopped by the service control manager only: no console
  // handler, and no session window (a log-off does not end a service).
  if (HANDLE service = Win32ServiceStopEvent()) {
    if (!DuplicateHandle(self, service, self, &copy, 0, FALSE, DUPLICATE_SAME_ACCESS)) return GetLastError();
    *stopEvent = copy;
    return 0;
  }
  static std::once_flag once;
  static uint32_t started = 0;
  std::call_once(once, [] { started = StartStopHandler(); });
  if (started != 0) return started;
  if (!DuplicateHandle(self, gStopEvent, self, &copy, 0, FALSE, DUPLICATE_SAME_ACCESS))
    return GetLastError();
  *stopEvent = copy;
  return 0;
}

std::string PL_SharedLibraryFileName(const char* baseName) { return std::string(baseName) + ".dll"; }

uint32_t PL_GetCurrentProcessId() { return static_cast<uint32_t>(GetCurrentProcessId()); }

// Windows has no per-process limit of open handles to raise.
bool PL_RaiseOpenFileLimit(uint64_t*, uint64_t*) { return false; }

bool PL_IsFolder(const char* nativePath) {
  if (nativePath == nullptr) return false;
  DWORD a = GetFileAttributesA(nativePath);
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

namespace {

// The system's own words for an error code, with the code.
std::string SystemText(DWORD err) {
  char text[256] = "";
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, err, 0, text,
                           sizeof text, nullptr);
  while (n > 0 && (text[n - 1] == '\r' || text[n - 1] == '\n' || text[n - 1] == ' ' || text[n - 1] == '.'))
    text[--n] = '\0';
  return n > 0 ? std::string(text) + " (" + std::to_string(err) + ")" : "error " + std::to_string(err);
}

}  // namespace

std::string PL_FolderWritable(const char* nativePath, bool* missing) {
  *missing = false;
  if (nativePath == nullptr) return SystemText(ERROR_INVALID_PARAMETER);
  DWORD a = GetFileAttributesA(nativePath);
  if (a == INVALID_FILE_ATTRIBUTES) {
    DWORD err = GetLastError();
    *missing = err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND;
    return SystemText(err);
  }
  if ((a & FILE_ATTRIBUTE_DIRECTORY) == 0) return "not a folder";
  // The folder opened for the right to add files: the system checks it
  // against the folder's security and creates nothing.
  HANDLE h = CreateFileA(nativePath, FILE_ADD_FILE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return SystemText(GetLastError());
  CloseHandle(h);
  return "";
}

std::string PL_FileAppendable(const char* nativePath) {
  if (nativePath == nullptr) return SystemText(ERROR_INVALID_PARAMETER);
  HANDLE h = CreateFileA(nativePath, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return SystemText(GetLastError());
  CloseHandle(h);
  return "";
}

std::string PL_UserName() {
  char name[257] = "";
  DWORD size = sizeof name;
  if (GetUserNameA(name, &size)) return name;
  const char* env = std::getenv("USERNAME");
  return env != nullptr ? env : "(unknown)";
}

PL_FileIdentity PL_GetFileIdentity(const char* nativePath) {
  PL_FileIdentity id;
  if (nativePath == nullptr) return id;
  HANDLE h = CreateFileA(nativePath, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return id;
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileInformationByHandle(h, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    id.exists = true;
    id.volume = info.dwVolumeSerialNumber;
    id.index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    id.size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  }
  CloseHandle(h);
  return id;
}

namespace {

// 100-ns intervals since 1601-01-01 as Unix seconds (0 before 1970).
uint32_t UnixSeconds(const FILETIME& t) {
  const uint64_t ticks = (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
  const uint64_t kUnixEpoch = 116444736000000000ull;
  return ticks > kUnixEpoch ? static_cast<uint32_t>((ticks - kUnixEpoch) / 10000000ull) : 0;
}

}  // namespace

PL_FileInfo PL_GetFileInfo(const char* nativePath) {
  PL_FileInfo info;
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (nativePath == nullptr || !GetFileAttributesExA(nativePath, GetFileExInfoStandard, &data) ||
      (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    return info;
  info.exists = true;
  info.size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  info.lastWrite = UnixSeconds(data.ftLastWriteTime);
  return info;
}

uint32_t PL_ReadFileTail(const char* nativePath, uint32_t maxBytes, std::string* tail, uint64_t* size) {
  if (nativePath == nullptr || tail == nullptr || size == nullptr) return ERROR_INVALID_PARAMETER;
  tail->clear();
  *size = 0;
  // Every sharing right: the engine's appends (FILE_APPEND_DATA) and its
  // rotation (MoveFileA of the live file, a delete access) go on while this
  // handle is open.
  HANDLE h = CreateFileA(nativePath, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) return GetLastError();
  LARGE_INTEGER length;
  if (!GetFileSizeEx(h, &length)) {
    const DWORD error = GetLastError();
    CloseHandle(h);
    return error;
  }
  const uint64_t end = static_cast<uint64_t>(length.QuadPart);
  const uint64_t from = end > maxBytes ? end - maxBytes : 0;
  LARGE_INTEGER at;
  at.QuadPart = static_cast<LONGLONG>(from);
  if (!SetFilePointerEx(h, at, nullptr, FILE_BEGIN)) {
    const DWORD error = GetLastError();
    CloseHandle(h);
    return error;
  }
  tail->resize(static_cast<size_t>(end - from));
  size_t got = 0;
  while (got < tail->size()) {
    DWORD n = 0;
    // A synchronous read at the end of the file succeeds with 0 bytes: the
    // file was cut short meanwhile, and what was there is kept.
    if (!ReadFile(h, &(*tail)[got], static_cast<DWORD>(tail->size() - got), &n, nullptr) || n == 0) break;
    got += n;
  }
  CloseHandle(h);
  tail->resize(got);
  *size = end;
  return 0;
}

// A console control handler of its own, without the stop handler's session
// window: a command-line tool has no engine to stop at a log-off, and a
// thread left in GetMessageA makes Wine report "wine client error" at the
// process's exit. Windows has no hang-up apart from the console's close.
static HANDLE gInterruptEvent = nullptr;

static BOOL WINAPI OnInterrupt(DWORD type) {
  switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      SetEvent(gInterruptEvent);
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      SetEvent(gInterruptEvent);
      Sleep(kCloseGraceMs);  // the tool ends the process before this returns
      return TRUE;
    default:
      return FALSE;
  }
}

uint32_t PL_InstallInterruptHandler(PL_HANDLE* event) {
  if (event == nullptr) return ERROR_INVALID_PARAMETER;
  static std::once_flag once;
  static uint32_t started = 0;
  std::call_once(once, [] {
    gInterruptEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (gInterruptEvent == nullptr) {
      started = GetLastError();
    } else if (!SetConsoleCtrlHandler(OnInterrupt, TRUE)) {
      started = GetLastError();
    }
  });
  if (started != 0) return started;
  *event = gInterruptEvent;
  return 0;
}

uint32_t PL_CreateNewFile(const char* nativePath, std::FILE** file, std::string* why) {
  if (nativePath == nullptr || file == nullptr) return ERROR_INVALID_PARAMETER;
  HANDLE h = CreateFileA(nativePath, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (why) *why = PL_ErrorMeaning(error);
    return error;
  }
  // The C runtime's descriptor and stream own the handle from here.
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY);
  if (fd < 0) {
    CloseHandle(h);
    DeleteFileA(nativePath);
    if (why) *why = PL_ErrorMeaning(ERROR_TOO_MANY_OPEN_FILES);
    return ERROR_TOO_MANY_OPEN_FILES;
  }
  std::FILE* f = _fdopen(fd, "wb");
  if (f == nullptr) {
    _close(fd);
    DeleteFileA(nativePath);
    if (why) *why = PL_ErrorMeaning(ERROR_NOT_ENOUGH_MEMORY);
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  *file = f;
  return 0;
}

uint32_t PL_ReplaceFile(const char* from, const char* to, std::string* why) {
  if (from == nullptr || to == nullptr) return ERROR_INVALID_PARAMETER;
  if (MoveFileExA(from, to, kWin32RenameFlags)) return 0;
  const DWORD error = GetLastError();
  if (why) *why = PL_ErrorMeaning(error);
  return error;
}

uint32_t PL_RemoveFile(const char* nativePath) {
  if (nativePath == nullptr) return ERROR_INVALID_PARAMETER;
  return DeleteFileA(nativePath) ? 0 : GetLastError();
}

bool PL_IsDeviceOrPipe(const char* nativePath) {
  if (nativePath == nullptr) return false;
  if (std::strncmp(nativePath, "\\\\.\\", 4) == 0) return true;
  // the last component: after the last separator or drive colon (a trail
  // byte 0x5C before a device-like tail at worst has a file written
  // directly instead of through a part file)
  const char* last = nativePath;
  for (const char* p = nativePath; *p != '\0'; ++p) {
    if (*p == '\\' || *p == '/' || *p == ':') last = p + 1;
  }
  return PL_NameIsDevice(last, std::strlen(last));
}
