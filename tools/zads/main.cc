// zads: the command-line client of the ad server engine.
#include <cstdio>
#include <cstring>

#include "commands.h"
#include "platform/platform.h"

namespace {

void PrintHelp() {
  std::printf(
      "usage: zads [options] COMMAND [ARGS]\n"
      "\n"
      "Talks to the ad server engine on TCP port 9465, as a cafe client machine does.\n"
      "\n"
      "commands:\n");
  for (const zads_tool::Command* c = zads_tool::Commands(); c->name; ++c) {
    std::printf("  %s\n      %s\n", c->usage, c->help);
  }
  std::printf(
      "\n"
      "options:\n"
      "  --server ADDR   engine address (default 127.0.0.1)\n"
      "  --port N        engine port (default 9465)\n"
      "  --from ADDR     local address to connect from (the engine keeps one\n"
      "                  context per client address)\n"
      "  --timeout MS    receive timeout (default 10000)\n"
      "  --json          machine-readable output\n"
      "  --help          this text, or with a command its own help\n"
      "\n"
      "exit status: 0 done, 1 the engine answered with a nonzero result, 2 usage,\n"
      "3 the connection was refused, timed out or closed.\n");
}

}  // namespace

int main(int argc, char** argv) {
  zads_tool::Options o;
  std::string error;
  if (!zads_tool::ParseOptions(argc, argv, &o, &error)) {
    std::fprintf(stderr, "zads: %s (see zads --help)\n", error.c_str());
    return 2;
  }
  if (o.command.empty() || o.command == "help") {
    PrintHelp();
    return o.command.empty() && !o.help ? 2 : 0;
  }
  for (const zads_tool::Command* c = zads_tool::Commands(); c->name; ++c) {
    if (o.command != c->name) continue;
    if (o.help) {
      std::printf("usage: zads [options] %s\n\n%s\n", c->usage, c->help);
      return 0;
    }
    if (PL_NetStartup() != 0) {
      std::fprintf(stderr, "zads: sockets are not available\n");
      return 3;
    }
    int rc = c->run(o);
    PL_NetCleanup();
    return rc;
  }
  std::fprintf(stderr, "zads: unknown command %s (see zads --help)\n", o.command.c_str());
  return 2;
}
