// The subcommands of the zads tool. Each returns the process exit code:
// 0 success, 1 the engine refused (a nonzero result), 2 a usage error,
// 3 the connection failed or was closed.
#pragma once

#include "options.h"

namespace zads_tool {

struct Command {
  const char* name;
  const char* usage;
  const char* help;
  int (*run)(const Options& o);
};

// Every subcommand, ending with a null name.
const Command* Commands();

int RunLog(const Options& o);  // log_view.cc

}  // namespace zads_tool
