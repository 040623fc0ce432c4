// The diagnostic log: debugger output plus one time-stamped record per
// message in "c:\zadslog.log".
//
// Writers hand their text to a queue, and the first of them that finds no
// write in progress writes everything queued in one go (debugger output
// first, then the file) while the others wait for it: several workers
// logging at once cost one write of each kind, not one each, no record is
// dropped or split, and each caller returns once its own records are
// written. A waiting caller spins briefly first (a write takes microseconds)
// and only then sleeps. While the engine runs the file stays open; outside a
// run each write opens, appends and closes it. The file rotates by size
// between two writes.
#include "engine/log.h"

#include <atomic>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "platform/platform.h"

namespace {

constexpr size_t kMessageBuffer = 256;  // 255 characters + NUL
constexpr size_t kLineBuffer = 512;     // room for the frame around the longest message
constexpr size_t kKeptCapacity = 256 * 1024;  // larger buffers are given back after a write
constexpr int kSpinRounds = 2000;             // about 20 to 50 microseconds before sleeping

class LogWriter {
 public:
  // Queues the text and returns once it has been written (the file part
  // dropped when the file cannot be opened: it has reached the debugger
  // output).
  void Submit(std::string_view debug, std::string_view records);
  void Open(uint64_t rotateBytes);
  void Close();

 private:
  // Takes the writing turn: returns with it held and the lock held.
  void TakeTurn(std::unique_lock<std::mutex>& lock);
  void GiveTurn(std::unique_lock<std::mutex>& lock);
  // Only the thread with the writing turn calls these.
  void WriteBatch(const std::string& debug, const std::string& records);
  bool EnsureOpen();
  void CloseFile();
  void Rotate();

  std::mutex mutex_;
  std::condition_variable turnFree_;
  std::string queuedDebug_;           // guarded by mutex_
  std::string queuedFile_;            // guarded by mutex_
  uint64_t queued_ = 0;               // batches queued so far; guarded by mutex_
  std::atomic<uint64_t> done_{0};     // batches written so far; changed under mutex_
  std::atomic<bool> writing_{false};  // the writing turn is taken; changed under mutex_
  int sleepers_ = 0;                  // guarded by mutex_

  // The writer's own buffers (swapped with the queue) and the file: only
  // the thread with the writing turn touches them.
  std::string batchDebug_;
  std::string batchFile_;
  bool keepOpen_ = false;
  PL_HANDLE file_ = nullptr;
  uint64_t size_ = 0;  // of the live file, while open
  uint64_t rotateAt_ = kLogRotateBytes;
  uint64_t rotateBytes_ = kLogRotateBytes;
};

// Never destroyed: the log works before start, after stop and while the
// library's other static objects are being torn down.
LogWriter& Writer() {
  static LogWriter* writer = new LogWriter;
  return *writer;
}

// The records and debugger text of the calling thread's open batch.
struct ThreadBatch {
  int depth = 0;
  std::string debug;
  std::string records;
};
thread_local ThreadBatch tBatch;

void GiveBack(std::string* s) {
  if (s->capacity() > kKeptCapacity) std::string().swap(*s);
  s->clear();
}

void LogWriter::Submit(std::string_view debug, std::string_view records) {
  std::unique_lock<std::mutex> lock(mutex_);
  queuedDebug_.append(debug);
  queuedFile_.append(records);
  const uint64_t mine = ++queued_;
  for (;;) {
    if (done_.load() >= mine) return;
    if (!writing_.load()) {
      // This thread writes everything queued, its own text included.
      writing_.store(true);
      const uint64_t upTo = queued_;
      batchDebug_.swap(queuedDebug_);
      batchFile_.swap(queuedFile_);
      lock.unlock();
      WriteBatch(batchDebug_, batchFile_);
      GiveBack(&batchDebug_);
      GiveBack(&batchFile_);
      lock.lock();
      done_.store(upTo);
      GiveTurn(lock);
      continue;
    }
    // Another thread is writing, perhaps this text with it.
    lock.unlock();
    for (int i = 0; i < kSpinRounds && done_.load() < mine && writing_.load(); ++i) {
      if (i % 64 == 63) std::this_thread::yield();
    }
    lock.lock();
    if (done_.load() < mine && writing_.load()) {
      ++sleepers_;
      turnFree_.wait(lock, [&] { return done_.load() >= mine || !writing_.load(); });
      --sleepers_;
    }
  }
}

void LogWriter::TakeTurn(std::unique_lock<std::mutex>& lock) {
  ++sleepers_;
  turnFree_.wait(lock, [this] { return !writing_.load(); });
  --sleepers_;
  writing_.store(true);
}

void LogWriter::GiveTurn(std::unique_lock<std::mutex>& lock) {
  writing_.store(false);
  if (sleepers_ > 0) turnFree_.notify_all();
  (void)lock;
}

void LogWriter::WriteBatch(const std::string& debug, const std::string& records) {
  if (!debug.empty()) PL_OutputDebugString(debug.c_str());
  if (records.empty() || !EnsureOpen()) return;
  uint32_t count = 0;
  // A failed or short write is not looked at.
  PL_WriteFile(file_, records.data(), static_cast<uint32_t>(records.size()), &count, nullptr);
  size_ += records.size();
  if (size_ >= rotateAt_) Rotate();
  if (!keepOpen_) CloseFile();
}

bool LogWriter::EnsureOpen() {
  if (file_ != nullptr) return true;
  PL_HANDLE h = nullptr;
  if (PL_CreateFile(LOG_FILE_PATH, PL_GENERIC_WRITE, PL_FILE_SHARE_READ, PL_OPEN_ALWAYS, 0, &h) !=
      0) {
    return false;
  }
  uint32_t end = 0;
  PL_SetFilePointer(h, 0, PL_FILE_END, &end);
  file_ = h;
  size_ = end;
  if (size_ < rotateBytes_) rotateAt_ = rotateBytes_;  // a new live file
  return true;
}

void LogWriter::CloseFile() {
  if (file_ == nullptr) return;
  PL_CloseHandle(file_);
  file_ = nullptr;
}

// Between two writes, so no record is split between two files.
void LogWriter::Rotate() {
  CloseFile();
  char from[32];
  char to[32];
  for (int n = kLogKeptFiles - 1; n >= 1; --n) {
    std::snprintf(from, sizeof from, "%s.%d", LOG_FILE_PATH, n);
    std::snprintf(to, sizeof to, "%s.%d", LOG_FILE_PATH, n + 1);
    PL_MoveFileEx(from, to, PL_MOVEFILE_REPLACE_EXISTING);  // a gap in the numbers is fine
  }
  std::snprintf(to, sizeof to, "%s.1", LOG_FILE_PATH);
  if (PL_MoveFileEx(LOG_FILE_PATH, to, PL_MOVEFILE_REPLACE_EXISTING) == 0) {
    rotateAt_ = rotateBytes_;
  } else {
    // Held by another program: keep appending to the live file.
    rotateAt_ = size_ + kLogRetryBytes;
  }
  if (keepOpen_) EnsureOpen();
}

void LogWriter::Open(uint64_t rotateBytes) {
  std::unique_lock<std::mutex> lock(mutex_);
  TakeTurn(lock);
  lock.unlock();
  rotateBytes_ = rotateBytes == 0 ? kLogRotateBytes : rotateBytes;
  rotateAt_ = rotateBytes_;
  keepOpen_ = true;
  EnsureOpen();
  lock.lock();
  GiveTurn(lock);
}

void LogWriter::Close() {
  std::unique_lock<std::mutex> lock(mutex_);
  TakeTurn(lock);
  lock.unlock();
  keepOpen_ = false;
  CloseFile();
  lock.lock();
  GiveTurn(lock);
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
  thread_local std::string records;
  records.clear();
  FrameRecord(message, &records);
  Writer().Submit(debug == nullptr ? std::string_view() : std::string_view(debug), records);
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

int LOG_AppendFile(const char* message) {
  Emit(nullptr, message);
  return 0;
}

void LOG_Open(uint64_t rotateBytes) { Writer().Open(rotateBytes); }

void LOG_Close() { Writer().Close(); }

LogBatch::LogBatch() { ++tBatch.depth; }

LogBatch::~LogBatch() {
  ThreadBatch& batch = tBatch;
  if (--batch.depth > 0) return;
  if (!batch.debug.empty() || !batch.records.empty()) Writer().Submit(batch.debug, batch.records);
  GiveBack(&batch.debug);
  GiveBack(&batch.records);
}
