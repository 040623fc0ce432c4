// The diagnostic log: debugger output plus one time-stamped record per
// message in "c:\zadslog.log".
#include "engine/log.h"

#include <cstdarg>
#include <cstdio>

#include "platform/platform.h"

namespace {

constexpr size_t kMessageBuffer = 256;  // 255 characters + NUL
constexpr size_t kLineBuffer = 512;     // room for the frame around the longest message

// Each record opens, appends and closes the file; the file is opened with
// read sharing only, so two threads appending at once would make one open
// fail and its record be lost. One lock per process serialises the appends.
// It is never deleted: the log works before start and after stop.
PL_CRITICAL_SECTION* AppendLock() {
  static PL_CRITICAL_SECTION lock;
  static const bool initialised = [] {
    PL_InitializeCriticalSection(&lock);
    return true;
  }();
  (void)initialised;
  return &lock;
}

}  // namespace

int LOG_Write(const char* format, ...) {
  char message[kMessageBuffer];
  va_list args;
  va_start(args, format);
  // A message longer than 255 characters is cut at 255.
  int n = std::vsnprintf(message, sizeof message, format, args);
  va_end(args);
  if (n < 0) message[0] = '\0';
  PL_OutputDebugString(message);
  LOG_AppendFile(message);
  return 0;
}

int LOG_AppendFile(const char* message) {
  PL_SYSTEMTIME now;
  PL_GetLocalTime(&now);
  char line[kLineBuffer];
  int n = std::snprintf(line, sizeof line,
                        "ADS1.0 [%d-%.2d-%.2d %.2d:%.2d:%.2d] [%s]\r\n\r\n",
                        now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute,
                        now.wSecond, message);
  if (n < 0) return 0;
  uint32_t length = static_cast<uint32_t>(n) < kLineBuffer
                        ? static_cast<uint32_t>(n)
                        : static_cast<uint32_t>(kLineBuffer - 1);

  PL_CRITICAL_SECTION* lock = AppendLock();
  PL_EnterCriticalSection(lock);
  PL_HANDLE file = nullptr;
  if (PL_CreateFile(LOG_FILE_PATH, PL_GENERIC_READ | PL_GENERIC_WRITE,
                    PL_FILE_SHARE_READ, PL_OPEN_ALWAYS, 0, &file) == 0) {
    PL_SetFilePointer(file, 0, PL_FILE_END, nullptr);
    uint32_t written = 0;
    PL_WriteFile(file, line, length, &written, nullptr);  // a short write is not looked at
    PL_CloseHandle(file);
  }
  // An open that fails drops the record: it has reached the debugger output.
  PL_LeaveCriticalSection(lock);
  return 0;
}
