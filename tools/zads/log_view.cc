// zads log: the engine's log file, one line per record, decoded from GBK;
// the last N records, and following the file across a rotation as tail -F
// does.
#include <cstdio>
#include <deque>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "commands.h"
#include "output.h"
#include "platform/host_support.h"
#include "platform/platform.h"

namespace zads_tool {

namespace {

constexpr uint32_t kFollowPollMs = 250;
constexpr size_t kReadChunk = 65536;
constexpr char kRecordStart[] = "ADS1.0 [";
constexpr char kRecordEnd[] = "]\r\n\r\n";  // a record: ADS1.0 [time] [message]\r\n\r\n

// Where the host writes c:\zadslog.log: $ZADS_DRIVE_C, else the folder of
// the host, which is installed (and built) beside this program.
std::string DefaultLogPath() {
  char folder[1024];
  if (PL_LogFolder(folder, sizeof folder)) return std::string(folder) + "zadslog.log";
  return "zadslog.log";
}

std::string OneLine(std::string text) {
  std::string out;
  for (char c : text) {
    if (c == '\r') continue;
    if (c == '\n') {
      if (!out.empty() && out.back() != ' ') out.push_back(' ');
      continue;
    }
    out.push_back(c);
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// Turns records into lines ("TIME  MESSAGE", or JSON).
class Printer {
 public:
  Printer(bool json, bool keepLast, uint32_t last) : json_(json), keepLast_(keepLast), last_(last) {}

  // Takes bytes of the file; complete records are printed (or kept for -n).
  void Feed(const std::string& bytes) {
    pending_ += bytes;
    for (;;) {
      size_t end = pending_.find(kRecordEnd);
      if (end == std::string::npos) break;
      Emit(pending_.substr(0, end + 1));
      pending_.erase(0, end + sizeof kRecordEnd - 1);
    }
  }
  // The rest, a record cut short (at the end of a file that is not followed
  // further, or of a rotated file).
  void FlushPartial() {
    if (pending_.find_first_not_of("\r\n") != std::string::npos) Emit(pending_);
    pending_.clear();
  }
  void Reset() { pending_.clear(); }
  // Prints the records kept for -n; from now on records go out at once.
  void Release() {
    for (const auto& line : kept_) Print(line);
    kept_.clear();
    keepLast_ = false;
  }

 private:
  void Emit(const std::string& gbk) {
    std::string record = PL_GbkToUtf8(gbk);
    std::string time, message = record;
    size_t close = record.find("] [");
    if (record.rfind(kRecordStart, 0) == 0 && close != std::string::npos) {
      time = record.substr(sizeof kRecordStart - 1, close - (sizeof kRecordStart - 1));
      message = record.substr(close + 3);
      if (!message.empty() && message.back() == ']') message.pop_back();
    }
    message = OneLine(message);
    std::string line;
    if (json_) {
      line = JsonText({{"time", time}, {"message", message}});
    } else {
      line = time.empty() ? message : time + "  " + message;
    }
    if (keepLast_) {
      if (last_ == 0) return;
      kept_.push_back(line);
      if (kept_.size() > last_) kept_.pop_front();
      return;
    }
    Print(line);
  }
  void Print(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
  }

  bool json_, keepLast_;
  uint32_t last_;
  std::string pending_;
  std::deque<std::string> kept_;
};

// Feeds the file from offset to its end; the new offset. False when it
// cannot be opened.
bool ReadFrom(const std::string& path, uint64_t* offset, Printer* printer) {
  std::ifstream in(PL_NativePathFromUtf8(path), std::ios::binary);
  if (!in) return false;
  in.seekg(static_cast<std::streamoff>(*offset));
  if (!in) return true;
  std::string chunk(kReadChunk, '\0');
  for (;;) {
    in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    std::streamsize n = in.gcount();
    if (n <= 0) break;
    printer->Feed(chunk.substr(0, static_cast<size_t>(n)));
    *offset += static_cast<uint64_t>(n);
  }
  return true;
}

// False when the file holds bytes and they do not begin as a record does
// (a file that is not the engine's log).
bool LooksLikeLog(const std::string& path) {
  std::ifstream in(PL_NativePathFromUtf8(path), std::ios::binary);
  char head[sizeof kRecordStart - 1] = {};
  in.read(head, sizeof head);
  std::streamsize n = in.gcount();
  return n <= 0 || std::string(head, static_cast<size_t>(n)) == std::string(kRecordStart, static_cast<size_t>(n));
}

}  // namespace

int RunLog(const Options& o) {
  std::string path = o.args.empty() ? DefaultLogPath() : o.args[0];
  if (PL_IsFolder(PL_NativePathFromUtf8(path).c_str())) {
    return FailFile(o, PL_ERROR_ACCESS_DENIED,
                    "cannot read the log " + path + ": it is a folder (give the log file, e.g. " +
                        (path.empty() || path.back() == '/' || path.back() == '\\' ? path : path + "/") +
                        "zadslog.log)");
  }
  // --follow starts with the last 10 records, as tail -F does; -n says how many.
  const uint32_t last = o.haveLines ? o.lines : 10;
  Printer printer(o.json, o.haveLines || o.follow, last);
  uint64_t offset = 0;
  PL_FileIdentity current = PL_GetFileIdentity(path.c_str());
  if (current.exists && !LooksLikeLog(path)) {
    return FailFile(o, PL_ERROR_INVALID_PARAMETER,
                    "cannot read the log " + path + ": it is not an engine log (its records begin with \"" +
                        std::string(kRecordStart) + "\")");
  }
  if (!current.exists && !o.follow) {
    return FailFile(o, PL_ERROR_FILE_NOT_FOUND,
                    "cannot read the log " + path + ": no such file" +
                        (o.args.empty() ? " (set ZADS_DRIVE_C to the host's, or give the file)" : ""));
  }
  if (!o.follow) {
    if (!ReadFrom(path, &offset, &printer)) {
      return FailFile(o, PL_ERROR_ACCESS_DENIED, "cannot read the log " + path);
    }
    printer.FlushPartial();
    printer.Release();
    std::fflush(stdout);
    return 0;
  }
  bool waiting = false, first = true;
  for (;;) {
    PL_FileIdentity now = PL_GetFileIdentity(path.c_str());
    if (!now.exists) {
      if (!waiting) std::fprintf(stderr, "zads: waiting for %s\n", path.c_str());
      waiting = true;
    } else {
      waiting = false;
      if (current.exists && !PL_SameFile(now, current)) {
        // Rotated (renamed to path.1) or replaced: the rest of the old file,
        // then the new one from its start.
        if (PL_SameFile(PL_GetFileIdentity((path + ".1").c_str()), current)) ReadFrom(path + ".1", &offset, &printer);
        printer.FlushPartial();
        offset = 0;
      } else if (now.size < offset) {
        printer.Reset();  // truncated: start again
        offset = 0;
      }
      current = now;
      ReadFrom(path, &offset, &printer);
      if (first) printer.Release();
      first = false;
      std::fflush(stdout);
    }
    PL_Sleep(kFollowPollMs);
  }
}

}  // namespace zads_tool
