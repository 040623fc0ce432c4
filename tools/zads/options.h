// Command line of the zads tool (parsed with CLI11): the options that hold
// for every command, the subcommand, its arguments and its own options.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zads_tool {

constexpr char kToolVersion[] = "1.1.0";

struct Options {
  // every command
  std::string server = "127.0.0.1";
  uint16_t port = 9465;
  std::string source;        // --source / --from: local address to connect from
  uint32_t timeoutMs = 10000;
  bool json = false;
  // the command
  std::string command;
  std::vector<std::string> args;
  std::string output;        // get, get-pack: -o FILE
  bool forceBinary = false;  // get, get-pack: --force-binary (-o - to a terminal)
  bool jsonToStderr = false; // set by get -o -: the data is standard output
  std::string version;       // put, put-pack: --version H-L
  bool addHeader = false;    // put, put-pack: --add-header (alias --with-header)
  bool raw = false;          // put, put-pack: --raw
  bool force = false;        // put: --force (version 0-0)
  bool follow = false;       // log
  bool haveLines = false;    // log -n N
  uint32_t lines = 0;
  bool tripleDes = false;    // report
  bool haveSeed = false;
  uint32_t seed = 0;         // report
  bool yes = false;          // clear
};

// Parses a command line (args[0] is the program name). Returns -1 when a
// command is to run; otherwise the exit code after printing the help, the
// version or the usage error (with --json, as a JSON error object).
// A batch line is read as a command line (`batch` excepted): its options may
// stand anywhere, also before the command.
int ParseCommandLine(const std::vector<std::string>& args, Options* o, bool batchLine = false);

// Decimal numbers only ("011" is eleven); false with a message.
bool ParseDecimal(const std::string& text, uint64_t max, uint64_t* value);

}  // namespace zads_tool
