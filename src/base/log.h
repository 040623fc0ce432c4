// The diagnostic log: every message of the engine goes through LOG_Write.
#pragma once

#include <cstdint>

// Formats the message (printf conventions, at most 255 characters: longer
// messages are cut), sends it to the debugger output and appends one
// time-stamped record to "c:\zadslog.log". When the call returns the record
// has been handed to the operating system (written, not necessarily synced),
// unless the calling thread is inside a LogBatch: then it is handed over
// when the outermost batch ends. Always returns 0.
int LOG_Write(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// Sends text to the debugger output only, as it stands (no formatting, no
// record in the log file): what the debugger shows beside the log's
// records. Inside a LogBatch it goes out with the batch's debugger text.
void LOG_DebugOnly(const char* text);

// The log file's name in drive C: (PL_LogFolder), "c:\zadslog.log", and how
// it rotates: once the live file has passed kLogRotateBytes it is renamed to
// "c:\zadslog.log.1" (the older ones move up to .2, .3, .4; the oldest is
// dropped) and a new live file begins. A rename that fails (another program
// holds the file) leaves the live file in use; rotation is tried again after
// another kLogRetryBytes.
#define LOG_FILE_NAME "zadslog.log"
constexpr uint64_t kLogRotateBytes = 64ull << 20;
constexpr uint64_t kLogRetryBytes = 1ull << 20;
constexpr int kLogKeptFiles = 4;

// Keeps the log file open between records while the engine runs (start opens
// it, stop closes it). Outside, each record opens, appends and closes the
// file, so nothing is left open while no engine runs. The file is shared for
// reading either way, so it can be read and followed while the engine runs.
// `rotateBytes` is the size past which the live file rotates.
void LOG_Open(uint64_t rotateBytes = kLogRotateBytes);
void LOG_Close();
// The live file's size as the engine last saw it (0 before its first write).
uint64_t LOG_FileSize();

// Every record the calling thread logs while a LogBatch lives is collected
// and handed over in one write when the outermost batch ends, so the records
// of one request (a catalogue reply, a click table dump) stay together in
// the file and cost one write. Batches nest.
class LogBatch {
 public:
  LogBatch();
  ~LogBatch();
  LogBatch(const LogBatch&) = delete;
  LogBatch& operator=(const LogBatch&) = delete;
};
