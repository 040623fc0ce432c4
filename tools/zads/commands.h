// The subcommands of the zads tool. Each returns the process exit code (see
// ExitCode in output.h).
#pragma once

#include "client/client.h"
#include "options.h"

namespace zads_tool {

// The connection of one invocation: opened at the first command that needs
// it and kept for the next ones (zads batch).
class Session {
 public:
  explicit Session(const Options& global) : global_(global) {}
  // Connects unless connected; 0 or the exit code after the failure is shown.
  int Open(const Options& o);
  zads_client::Client& client() { return client_; }
  bool batch = false;

 private:
  const Options& global_;
  zads_client::Client client_;
};

// Runs the command o.command; batch runs commands from standard input.
int RunCommand(const Options& o, Session* session);
int RunBatch(const Options& o);

int RunLog(const Options& o);  // log_view.cc

// The source address for a server on loopback: 127.A.B.C from the process
// id (A 1..254, C 1..254), so that two invocations at once get different
// engine contexts. Empty when the server is not on loopback.
std::string LoopbackSource(const std::string& server, uint32_t processId);

}  // namespace zads_tool
