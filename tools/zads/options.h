// Command line of the zads tool: global options, the subcommand and its
// arguments.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zads_tool {

struct Options {
  std::string server = "127.0.0.1";
  uint16_t port = 9465;
  std::string from;          // local address to connect from
  uint32_t timeoutMs = 10000;
  bool json = false;
  bool help = false;
  bool follow = false;       // log
  bool tripleDes = false;    // report
  bool withHeader = false;   // put: prepend the 64-byte ad file header
  bool haveSeed = false;
  uint32_t seed = 0;         // report
  std::string output;        // get, get-pack: -o FILE
  std::string version;       // put, put-pack: --version H-L
  std::string command;
  std::vector<std::string> args;
};

// Parses argv; false with a message in *error for a malformed line.
bool ParseOptions(int argc, char** argv, Options* options, std::string* error);

}  // namespace zads_tool
