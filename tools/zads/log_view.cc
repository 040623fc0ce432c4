// zads log: the engine's log file decoded from GBK, whole or followed.
#include <cstdio>
#include <fstream>
#include <string>

#include "commands.h"
#include "gbk.h"
#include "platform/platform.h"

namespace zads_tool {

namespace {

constexpr uint32_t kFollowPollMs = 250;
constexpr const char kRecordEnd[] = "\r\n\r\n";

// Where the engine writes c:\zadslog.log on this machine.
std::string DefaultLogPath() {
  char native[1024];
  if (PL_ToNativePath("C:\\zadslog.log", native, sizeof native)) return native;
  char folder[1024];
  if (PL_ExecutableFolder(folder, sizeof folder)) return std::string(folder) + "zadslog.log";
  return "zadslog.log";
}

// Prints text as UTF-8 with CR LF line ends turned into LF.
void Show(const std::string& gbk) {
  std::string utf8 = GbkToUtf8(gbk);
  std::string out;
  out.reserve(utf8.size());
  for (char c : utf8) {
    if (c != '\r') out.push_back(c);
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
}

// Reads the file from offset to its end into *text; the size of the file.
bool ReadFrom(const std::string& path, uint64_t offset, std::string* text, uint64_t* size) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  in.seekg(0, std::ios::end);
  *size = static_cast<uint64_t>(in.tellg());
  text->clear();
  if (*size <= offset) return true;
  in.seekg(static_cast<std::streamoff>(offset));
  text->resize(*size - offset);
  in.read(text->data(), static_cast<std::streamsize>(text->size()));
  text->resize(static_cast<size_t>(in.gcount()));
  return true;
}

}  // namespace

int RunLog(const Options& o) {
  if (o.args.size() > 1) {
    std::fprintf(stderr, "zads: log [FILE] [--follow]\n");
    return 2;
  }
  std::string path = o.args.empty() ? DefaultLogPath() : o.args[0];
  uint64_t shown = 0;
  bool reported = false;
  for (;;) {
    std::string text;
    uint64_t size = 0;
    if (!ReadFrom(path, shown, &text, &size)) {
      if (!o.follow) {
        std::fprintf(stderr, "zads: cannot read the log %s\n", path.c_str());
        return 1;
      }
      if (!reported) std::fprintf(stderr, "zads: waiting for %s\n", path.c_str());
      reported = true;
    } else if (size < shown) {
      shown = 0;  // the file was replaced or truncated: start again
      continue;
    } else {
      // Show whole records only, so that a record being written is not cut
      // in the middle of a two-byte character.
      size_t end = o.follow ? text.rfind(kRecordEnd) : std::string::npos;
      size_t take = end == std::string::npos ? (o.follow ? 0 : text.size()) : end + 4;
      if (take > 0) Show(text.substr(0, take));
      shown += take;
    }
    if (!o.follow) return 0;
    PL_Sleep(kFollowPollMs);
  }
}

}  // namespace zads_tool
