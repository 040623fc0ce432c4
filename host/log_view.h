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
// with their size and last write) and the last `records` records, one line
// each without its line end ("\n" or "\r\n"), decoded from GBK, oldest
// first. Only the last kLogViewWindowBytes are read: a line cut by the
// window's start is left out, and so is a last line that has no line end
// yet (a record still being written). A missing file gives size 0 and no
// records. logPath is a native path (PL_NativePathFromUtf8).
nlohmann::json HOST_LogSection(const std::string& logPath, size_t records = kLogViewRecords);
