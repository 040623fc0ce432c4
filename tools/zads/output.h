// Output of the zads tool: aligned tables for people, JSON for scripts, the
// one-line failure message and the transfer progress bar.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "client/client.h"
#include "options.h"

namespace zads_tool {

// The --json output is nlohmann::json's: objects keep their keys in the
// order they are set, as the documented output lists them.
using Json = nlohmann::ordered_json;
// One line of JSON text: non-ASCII as UTF-8, a byte that is not UTF-8 (a
// POSIX command line may carry any) as U+FFFD, so the line always parses.
std::string JsonText(const Json& value);

// Prints rows with columns padded to their widest cell; the first row is
// the heading.
void PrintTable(const std::vector<std::vector<std::string>>& rows);

// Exit codes of the tool.
enum ExitCode : int {
  kExitOk = 0,
  kExitReply = 1,       // the engine answered with a nonzero result
  kExitUsage = 2,       // the command line (or a batch line) is wrong
  kExitConnection = 3,  // refused, timed out, closed, or a broken reply
  kExitFile = 4,        // a local file could not be read or written
  kExitInterrupted = 130,  // Ctrl-C, SIGINT, SIGTERM (128 + SIGINT, as shells report it)
};

// Reports a failure: one line "zads: message" on stderr and, with --json,
// {"ok":false,"exit":N,"error":{"code":C,"name":"...","message":"..."}}
// on stdout, or on stderr when the data goes to stdout (get -o -); extra
// fields of the object *extra come first. Returns the exit code.
int Fail(const Options& o, int exitCode, uint32_t code, const std::string& message,
         const Json* extra = nullptr);
// A failed call: a reply gives 1, a transport failure or a closed
// connection 3, a refusal by the client library 3 (a broken stream).
int Fail(const zads_client::Status& status, const Options& o);
int FailUsage(const Options& o, const std::string& message);
int FailFile(const Options& o, uint32_t code, const std::string& message);
// Prints a warning line on stderr ("zads: warning: ...").
void Warn(const std::string& message);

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
