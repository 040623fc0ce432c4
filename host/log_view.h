// The log section of the status page: what the engine's log file holds now,
// read by the host without ever holding the file (the engine appends to it
// and renames it away when it rotates, src/base/log.h).
#pragma once

#include <cstddef>
#include <string>

#include <nlohmann/json.hpp>

// How much of the live file's end is read for its last records.
constexpr size_t kLogViewWindowBytes = 64 * 1024;
constexpr size_t kLogViewRecords = 20;

// The `log` section of /status.json (docs/status.md): the live file's name
// and size, the rotated files (logPath + ".1" .. ".4", those that exist,
// with their size and last write) and the last `records` records, oldest
// first, decoded from GBK, each on one line: a record is what LOG_Write
// wrote, "ADS1.0 [time] [message]" up to its "\r\n\r\n", and the line ends
// inside it become spaces (the one before the closing bracket goes). Only
// the last kLogViewWindowBytes are read: a record cut by the window's start
// is left out, and so is a last record without its end yet (still being
// written). A missing file gives size 0 and no
// records. logPath is a native path (PL_NativePathFromUtf8).
nlohmann::json HOST_LogSection(const std::string& logPath, size_t records = kLogViewRecords);
