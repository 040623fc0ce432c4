// The diagnostic log: debugger output plus one time-stamped record per
// message in "c:\zadslog.log".
//
// While the engine runs the file stays open, and each caller appends its
// records with one write of its own on the shared handle: the system
// appends each write whole (writes on one open file are serialised by the
// system, on Linux by the file's position lock and on Windows for a
// synchronous handle), so records never mix and no caller waits for
// another in the engine. Outside a run each write opens, appends and closes
// the file. The file rotates by size between two writes.
#include "base/log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <string_view>

#include "base/counters.h"
#include "base/mutex.h"
#include "platform/platform.h"

namespace {

constexpr size_t kMessageBuffer = 256;  // 255 characters + NUL
constexpr size_t kLineBuffer = 512;     // room for the frame around the longest message
constexpr size_t kKeptCapacity = 256 * 1024;  // larger batch buffers are given back
constexpr size_t kFolderBuffer = 4096;        // drive C:'s folder

class LogFile {
 public:
  // Appends the records; returns once they are written (or dropped because
  // the file cannot be opened: they have reached the debugger output).
  void Append(std::string_view records) EXCLUDES(mutex_);
  void Open(uint64_t rotateBytes) EXCLUDES(mutex_);
  uint64_t Size() const { return size_.load(std::memory_order_relaxed); }
  void Close() EXCLUDES(mutex_);

 private:
  bool EnsureOpenLocked() REQUIRES(mutex_);
  void CloseLocked() REQUIRES(mutex_);
  void RotateLocked() REQUIRES(mutex_);
  uint32_t WriteOn(PL_HANDLE file, std::string_view records);

  // Shared by the writers of records while the file is open; exclusive for
  // opening, closing and rotating it. The last lock of the engine: it is
  // taken under any other, and nothing is taken under it.
  SharedMutex mutex_;
  PL_HANDLE file_ GUARDED_BY(mutex_) = nullptr;  // read shared, changed exclusive
  bool keepOpen_ GUARDED_BY(mutex_) = false;
  std::atomic<uint64_t> size_{0};  // of the live file, while open
  std::atomic<uint64_t> rotateAt_{kLogRotateBytes};
  uint64_t rotateBytes_ GUARDED_BY(mutex_) = kLogRotateBytes;
};

// Never destroyed: the log works before start, after stop and while the
// library's other static objects are being torn down.
LogFile& TheFile() {
  static LogFile* file = new LogFile;
  return *file;
}

// The records and debugger text of the calling thread's open batch.
struct ThreadBatch {
  int depth = 0;
  std::string debug;
  std::string records;
};
thread_local ThreadBatch tBatch;

uint32_t LogFile::WriteOn(PL_HANDLE file, std::string_view records) {
  uint32_t count = 0;
  // A failed or short write is not looked at.
  PL_FileAppend(file, records.data(), static_cast<uint32_t>(records.size()), &count);
  CNT_Add(counters::kLogBytes, count);
  return count;
}

void LogFile::Append(std::string_view records) {
  if (records.empty()) return;
  mutex_.LockShared();
  if (file_ != nullptr) {
    const uint32_t written = WriteOn(file_, records);
    const uint64_t size = size_.fetch_add(written) + written;
    const bool rotate = size >= rotateAt_.load(std::memory_order_relaxed);
    mutex_.UnlockShared();
    if (!rotate) return;
    WriterMutexLock exclusive(&mutex_);
    if (size_.load() >= rotateAt_.load()) RotateLocked();
    return;
  }
  mutex_.UnlockShared();
  WriterMutexLock exclusive(&mutex_);
  if (file_ == nullptr && !EnsureOpenLocked()) return;  // dropped from the file
  size_.fetch_add(WriteOn(file_, records));
  if (size_.load() >= rotateAt_.load()) RotateLocked();
  if (!keepOpen_) CloseLocked();
}

bool LogFile::EnsureOpenLocked() {
  if (file_ != nullptr) return true;
  char folder[kFolderBuffer];
  PL_HANDLE h = nullptr;
  if (!PL_LogFolder(folder, sizeof folder) ||
      PL_FileOpenWrite(folder, LOG_FILE_NAME, PL_WRITE_APPEND, &h) != 0) {
    return false;
  }
  uint32_t end = 0;
  PL_FileSize(h, &end);
  file_ = h;
  size_.store(end);
  if (end < rotateBytes_) rotateAt_.store(rotateBytes_);  // a new live file
  return true;
}

void LogFile::CloseLocked() {
  if (file_ == nullptr) return;
  PL_CloseHandle(file_);
  file_ = nullptr;
}

// Between two writes, so no record is split between two files.
void LogFile::RotateLocked() {
  CloseLocked();
  char folder[kFolderBuffer];
  if (!PL_LogFolder(folder, sizeof folder)) folder[0] = '\0';
  char from[32];
  char to[32];
  for (int n = kLogKeptFiles - 1; n >= 1; --n) {
    std::snprintf(from, sizeof from, "%s.%d", LOG_FILE_NAME, n);
    std::snprintf(to, sizeof to, "%s.%d", LOG_FILE_NAME, n + 1);
    PL_FileRename(folder, from, to);  // a gap in the numbers is fine
  }
  std::snprintf(to, sizeof to, "%s.1", LOG_FILE_NAME);
  if (PL_FileRename(folder, LOG_FILE_NAME, to) == 0) {
    CNT_Add(counters::kLogRotations);
    rotateAt_.store(rotateBytes_);
  } else {
    // Held by another program: keep appending to the live file.
    rotateAt_.store(size_.load() + kLogRetryBytes);
  }
  if (keepOpen_) EnsureOpenLocked();
}

void LogFile::Open(uint64_t rotateBytes) {
  WriterMutexLock exclusive(&mutex_);
  rotateBytes_ = rotateBytes == 0 ? kLogRotateBytes : rotateBytes;
  rotateAt_.store(rotateBytes_);
  keepOpen_ = true;
  EnsureOpenLocked();
}

void LogFile::Close() {
  WriterMutexLock exclusive(&mutex_);
  keepOpen_ = false;
  CloseLocked();
}

// The record of one message, appended to out.
void FrameRecord(const char* message, std::string* out) {
  PL_SYSTEMTIME now;
  PL_GetLocalTime(&now);
  char line[kLineBuffer];
  int n = std::snprintf(line, sizeof line, "ADS1.0 [%d-%.2d-%.2d %.2d:%.2d:%.2d] [%s]\r\n\r\n",
                        now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond,
                        message);
  if (n < 0) return;
  size_t length = static_cast<size_t>(n) < kLineBuffer ? static_cast<size_t>(n) : kLineBuffer - 1;
  out->append(line, length);
}

void Emit(const char* debug, const char* message) {
  ThreadBatch& batch = tBatch;
  if (batch.depth > 0) {
    if (debug != nullptr) batch.debug += debug;
    FrameRecord(message, &batch.records);
    return;
  }
  if (debug != nullptr) PL_OutputDebugString(debug);
  thread_local std::string records;
  records.clear();
  FrameRecord(message, &records);
  TheFile().Append(records);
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
  Emit(message, message);
  return 0;
}

void LOG_DebugOnly(const char* text) {
  if (text == nullptr) return;
  ThreadBatch& batch = tBatch;
  if (batch.depth > 0) {
    batch.debug += text;
    return;
  }
  PL_OutputDebugString(text);
}

void LOG_Open(uint64_t rotateBytes) { TheFile().Open(rotateBytes); }

void LOG_Close() { TheFile().Close(); }

uint64_t LOG_FileSize() { return TheFile().Size(); }

LogBatch::LogBatch() { ++tBatch.depth; }

LogBatch::~LogBatch() {
  ThreadBatch& batch = tBatch;
  if (--batch.depth > 0) return;
  if (!batch.debug.empty()) PL_OutputDebugString(batch.debug.c_str());
  TheFile().Append(batch.records);
  for (std::string* s : {&batch.debug, &batch.records}) {
    if (s->capacity() > kKeptCapacity) std::string().swap(*s);
    s->clear();
  }
}
