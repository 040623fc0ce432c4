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

// The last `records` whole lines of `bytes`, without their line ends. When
// the bytes do not begin at the file's start, the first byte is the one
// before the window: what comes before the first line end there is a cut
// line (or, when that byte is itself "\n", nothing).
std::deque<std::string> LastLines(const std::string& bytes, bool fromStart, size_t records) {
  std::deque<std::string> lines;
  size_t begin = 0;
  if (!fromStart) {
    const size_t end = bytes.find('\n');
    if (end == std::string::npos) return lines;  // one line longer than the window
    begin = end + 1;
  }
  while (begin < bytes.size()) {
    const size_t end = bytes.find('\n', begin);
    if (end == std::string::npos) break;  // a record still being written
    size_t stop = end;
    if (stop > begin && bytes[stop - 1] == '\r') --stop;
    lines.push_back(bytes.substr(begin, stop - begin));
    if (lines.size() > records) lines.pop_front();
    begin = end + 1;
  }
  return lines;
}

}  // namespace

nlohmann::json HOST_LogSection(const std::string& logPath, size_t records) {
  nlohmann::json section = nlohmann::json::object();
  section["file"] = BaseName(logPath);

  // The window and the byte before it, to tell a whole first line from a cut one.
  std::string bytes;
  uint64_t size = 0;
  if (PL_ReadFileTail(logPath.c_str(), static_cast<uint32_t>(kLogViewWindowBytes + 1), &bytes, &size) != 0) {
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
  for (const std::string& line : LastLines(bytes, bytes.size() == size, records)) tail.push_back(PL_GbkToUtf8(line));
  section["tail"] = std::move(tail);
  return section;
}
