// The log view: one short, fully shared open of the live file for its last
// records (PL_ReadFileTail), and a look by name at each rotated file
// (PL_GetFileInfo), so that the engine's appends and its rotation never
// find the file held.
#include "log_view.h"

#include <cstdint>
#include <deque>
#include <string>

#include "base/log.h"
#include "platform/host_support.h"

namespace {

// The file's name without its folder: the engine's own ASCII name
// (LOG_FILE_NAME), so it needs no conversion.
std::string BaseName(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The end of every record the engine writes: LOG_Write's format is
// "ADS1.0 [time] [message]" and this, where the message may hold line
// ends of its own (most end in one, just before the closing bracket).
constexpr char kRecordEnd[] = "\r\n\r\n";
constexpr size_t kRecordEndSize = sizeof kRecordEnd - 1;

// One record on one line: the line end before its closing bracket goes,
// any other line end becomes a space.
std::string OneLine(const std::string& record) {
  std::string out;
  out.reserve(record.size());
  for (size_t i = 0; i < record.size(); ++i) {
    const char c = record[i];
    if (c == '\r') continue;
    if (c == '\n') {
      if (i + 1 == record.size() - 1 && record.back() == ']') continue;
      if (!out.empty() && out.back() != ' ') out += ' ';
      continue;
    }
    out += c;
  }
  return out;
}

// The last `records` whole records of `bytes`. When the bytes do not begin
// at the file's start, they begin with the kRecordEndSize bytes before the
// window: a record is whole only when a record end comes before it, so
// what comes before the first record end is a cut record (or nothing, when
// the window begins right after one).
std::deque<std::string> LastRecords(const std::string& bytes, bool fromStart, size_t records) {
  std::deque<std::string> found;
  size_t begin = 0;
  if (!fromStart) {
    const size_t end = bytes.find(kRecordEnd);
    if (end == std::string::npos) return found;  // one record longer than the window
    begin = end + kRecordEndSize;
  }
  while (begin < bytes.size()) {
    const size_t end = bytes.find(kRecordEnd, begin);
    if (end == std::string::npos) break;  // a record still being written
    found.push_back(OneLine(bytes.substr(begin, end - begin)));
    if (found.size() > records) found.pop_front();
    begin = end + kRecordEndSize;
  }
  return found;
}

}  // namespace

nlohmann::json HOST_LogSection(const std::string& logPath, size_t records) {
  nlohmann::json section = nlohmann::json::object();
  section["file"] = BaseName(logPath);

  // The window and the record end's bytes before it, to tell a whole first
  // record from a cut one.
  std::string bytes;
  uint64_t size = 0;
  if (PL_ReadFileTail(logPath.c_str(), static_cast<uint32_t>(kLogViewWindowBytes + kRecordEndSize), &bytes, &size) != 0) {
    bytes.clear();
    size = 0;
  }
  section["size"] = size;

  nlohmann::json rotated = nlohmann::json::array();
  for (int n = 1; n <= kLogKeptFiles; ++n) {
    const std::string path = logPath + "." + std::to_string(n);
    const PL_FileInfo info = PL_GetFileInfo(path.c_str());
    if (!info.exists) continue;  // the numbers may have gaps
    rotated.push_back({{"file", BaseName(path)}, {"size", info.size}, {"lastWrite", info.lastWrite}});
  }
  section["rotated"] = std::move(rotated);

  nlohmann::json tail = nlohmann::json::array();
  for (const std::string& record : LastRecords(bytes, bytes.size() == size, records)) {
    tail.push_back(PL_GbkToUtf8(record));
  }
  section["tail"] = std::move(tail);
  return section;
}
