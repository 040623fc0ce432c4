// The diagnostic log: every message of the engine goes through LOG_Write.
#pragma once

// Formats the message (printf conventions, at most 255 characters: longer
// messages are cut), sends it to the debugger output and appends one
// time-stamped record to "c:\zadslog.log". Always returns 0.
int LOG_Write(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// Appends one record "ADS1.0 [Y-MM-DD hh:mm:ss] [message]\r\n\r\n" to the log
// file. Appends are serialised inside the process, so no record is lost to
// another thread of the engine. Always returns 0.
int LOG_AppendFile(const char* message);

// The log file's Windows path.
#define LOG_FILE_PATH "c:\\zadslog.log"
