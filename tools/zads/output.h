// Output of the zads tool: aligned tables for people, JSON for scripts, the
// one-line failure message and the transfer progress bar.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "client/client.h"

namespace zads_tool {

// A JSON object built field by field; values are already encoded.
class JsonObject {
 public:
  JsonObject& Str(const std::string& key, const std::string& value);
  JsonObject& Num(const std::string& key, uint64_t value);
  JsonObject& Bool(const std::string& key, bool value);
  JsonObject& Raw(const std::string& key, const std::string& json);
  std::string Text() const { return "{" + body_ + "}"; }

 private:
  void Key(const std::string& key);
  std::string body_;
};
std::string JsonString(const std::string& s);
std::string JsonArray(const std::vector<std::string>& items);

// Prints rows with columns padded to their widest cell; the first row is
// the heading.
void PrintTable(const std::vector<std::vector<std::string>>& rows);

// Reports a failed command: one line on stderr and, with --json, an object
// on stdout. Returns the exit code (1 for a reply, 3 for the connection).
int Fail(const zads_client::Status& status, bool json);

// True when standard error is a terminal (the progress bar is drawn there).
bool StderrIsTerminal();

// Draws "label  42%  1.3 MiB / 3.0 MiB  2.1 MiB/s  0:03 left" on stderr.
class ProgressBar {
 public:
  ProgressBar(std::string label, bool enabled);
  void Update(uint64_t done, uint64_t total);
  void Finish();

 private:
  std::string label_;
  bool enabled_;
  bool drawn_ = false;
  uint32_t startMs_;
  uint32_t lastMs_ = 0;
};

}  // namespace zads_tool
