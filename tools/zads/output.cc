#include "output.h"

#include <cstdio>

#include <nlohmann/json.hpp>

#include "platform/host_support.h"
#include "platform/platform.h"

namespace zads_tool {

std::string JsonText(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Columns a UTF-8 text takes on a terminal: East Asian wide characters
// take two.
size_t DisplayWidth(const std::string& text) {
  size_t width = 0;
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    uint32_t cp = c;
    size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    // A sequence cut off at the end of the text is not decoded: cp stays the lead byte, and the
    // step past the end stops the loop.
    if (n > 1 && i + n <= text.size()) {
      // The mask keeps the payload bits of the lead byte. For E4 B8 AD, n is 3 and the mask 0x0F,
      // giving 4, then 0x138, then 0x4E2D, which is in a wide range and counts two columns.
      cp = c & (0xFF >> (n + 1));
      for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    }
    i += n;
    bool wide = (cp >= 0x1100 && cp <= 0x115F) || (cp >= 0x2E80 && cp <= 0xA4CF) ||
                (cp >= 0xAC00 && cp <= 0xD7A3) || (cp >= 0xF900 && cp <= 0xFAFF) ||
                (cp >= 0xFE30 && cp <= 0xFE4F) || (cp >= 0xFF00 && cp <= 0xFF60) ||
                (cp >= 0xFFE0 && cp <= 0xFFE6) || (cp >= 0x20000 && cp <= 0x3FFFD);
    width += wide ? 2 : 1;
  }
  return width;
}

void PrintTable(const std::vector<std::vector<std::string>>& rows) {
  std::vector<size_t> width;
  for (const auto& row : rows) {
    for (size_t i = 0; i < row.size(); ++i) {
      // Rows may differ in length; a column is added when the first row that reaches it appears.
      if (width.size() <= i) width.push_back(0);
      if (DisplayWidth(row[i]) > width[i]) width[i] = DisplayWidth(row[i]);
    }
  }
  for (const auto& row : rows) {
    std::string line;
    for (size_t i = 0; i < row.size(); ++i) {
      line += row[i];
      // Padding counts columns, not bytes, plus a gap of two. width[i] is the maximum over the
      // rows, so the subtraction cannot go below zero. The last cell gets no trailing spaces.
      if (i + 1 < row.size()) line += std::string(width[i] - DisplayWidth(row[i]) + 2, ' ');
    }
    std::printf("%s\n", line.c_str());
  }
}

int Fail(const Options& o, int exitCode, uint32_t code, const std::string& message,
         const Json* extra) {
  std::fprintf(stderr, "zads: %s\n", message.c_str());
  if (o.json) {
    Json top = {{"ok", false}, {"exit", exitCode}};
    if (extra != nullptr) top.update(*extra);
    top["error"] = {{"code", code}, {"name", PL_ErrorName(code)}, {"message", message}};
    std::FILE* to = o.jsonToStderr ? stderr : stdout;
    std::fprintf(to, "%s\n", JsonText(top).c_str());
    std::fflush(to);
  }
  return exitCode;
}

int Fail(const zads_client::Status& status, const Options& o) {
  int exitCode = status.kind == zads_client::Status::kReply ? kExitReply : kExitConnection;
  if (status.kind == zads_client::Status::kClosed && status.detail.empty()) {
    // The engine closes a connection it will not serve before it reads a
    // request: nothing in the stream says why, so name what it may be.
    return Fail(o, exitCode, PL_ERROR_GRACEFUL_DISCONNECT,
                "the engine closed the connection without a reply: this client's address may be "
                "outside the host's allowed networks (ZADS_ALLOWED_CLIENTS), or the engine's "
                "table of 900 clients is full");
  }
  return Fail(o, exitCode, status.code, status.Describe());
}

int FailUsage(const Options& o, const std::string& message) {
  return Fail(o, kExitUsage, PL_ERROR_INVALID_PARAMETER, message + " (see zads --help)");
}

int FailFile(const Options& o, uint32_t code, const std::string& message) {
  return Fail(o, kExitFile, code, message);
}

void Warn(const std::string& message) { std::fprintf(stderr, "zads: warning: %s\n", message.c_str()); }

bool StderrIsTerminal() { return PL_IsTerminal(2); }

static std::string Size(double bytes) {
  char text[32];
  if (bytes >= 1048576.0) {
    std::snprintf(text, sizeof text, "%.1f MiB", bytes / 1048576.0);
  } else if (bytes >= 1024.0) {
    std::snprintf(text, sizeof text, "%.1f KiB", bytes / 1024.0);
  } else {
    std::snprintf(text, sizeof text, "%.0f B", bytes);
  }
  return text;
}

// Timing starts at construction, so the rate shown is the average since then.
ProgressBar::ProgressBar(std::string label, bool enabled)
    : label_(std::move(label)), enabled_(enabled), startMs_(PL_GetTickCount()) {}

void ProgressBar::Update(uint64_t done, uint64_t total) {
  if (!enabled_) return;
  uint32_t now = PL_GetTickCount();
  // The first and the final update are drawn regardless of the interval. Unsigned subtraction
  // stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x10 is 32.
  if (drawn_ && done < total && now - lastMs_ < 100) return;  // at most 10 redraws a second
  lastMs_ = now;
  double seconds = (now - startMs_) / 1000.0;
  // No rate is worked out in the first 50 ms, which avoids a division by zero or a wild estimate.
  double rate = seconds > 0.05 ? done / seconds : 0.0;
  // An empty transfer counts as complete, which also avoids dividing by zero.
  unsigned percent = total ? static_cast<unsigned>(done * 100 / total) : 100;
  char left[32] = "";
  if (rate > 0 && done < total) {
    // done < total was checked above, so the difference cannot wrap. 125 seconds print as 2:05.
    unsigned s = static_cast<unsigned>((total - done) / rate);
    std::snprintf(left, sizeof left, "  %u:%02u left", s / 60, s % 60);
  }
  // The carriage return redraws over the same line, and the trailing spaces cover remains of a
  // slightly longer one.
  std::fprintf(stderr, "\r%s  %3u%%  %s / %s  %s/s%s   ", label_.c_str(), percent,
               Size(static_cast<double>(done)).c_str(), Size(static_cast<double>(total)).c_str(),
               Size(rate).c_str(), left);
  std::fflush(stderr);
  drawn_ = true;
}

void ProgressBar::Finish() {
  // Ends the line only if one was drawn; a second call prints nothing.
  if (enabled_ && drawn_) std::fprintf(stderr, "\n");
  drawn_ = false;
}

}  // namespace zads_tool
