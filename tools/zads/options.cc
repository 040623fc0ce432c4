#include "options.h"

#include <cstdlib>

namespace zads_tool {

static bool ParseNumber(const std::string& text, uint64_t max, uint64_t* value) {
  if (text.empty()) return false;
  char* end = nullptr;
  unsigned long long v = std::strtoull(text.c_str(), &end, 0);
  if (*end != '\0' || v > max) return false;
  *value = v;
  return true;
}

bool ParseOptions(int argc, char** argv, Options* o, std::string* error) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](std::string* out) {
      if (i + 1 >= argc) {
        *error = a + " needs a value";
        return false;
      }
      *out = argv[++i];
      return true;
    };
    std::string v;
    uint64_t n = 0;
    if (a == "--help" || a == "-h") {
      o->help = true;
    } else if (a == "--json") {
      o->json = true;
    } else if (a == "--follow" || a == "-f") {
      o->follow = true;
    } else if (a == "--3des") {
      o->tripleDes = true;
    } else if (a == "--with-header") {
      o->withHeader = true;
    } else if (a == "--server") {
      if (!value(&o->server)) return false;
    } else if (a == "--from") {
      if (!value(&o->from)) return false;
    } else if (a == "--port") {
      if (!value(&v)) return false;
      if (!ParseNumber(v, 65535, &n) || n == 0) {
        *error = "bad port: " + v;
        return false;
      }
      o->port = static_cast<uint16_t>(n);
    } else if (a == "--timeout") {
      if (!value(&v)) return false;
      if (!ParseNumber(v, 3600000, &n)) {
        *error = "bad timeout (milliseconds): " + v;
        return false;
      }
      o->timeoutMs = static_cast<uint32_t>(n);
    } else if (a == "--seed") {
      if (!value(&v)) return false;
      if (!ParseNumber(v, 0xFFFFFFFFull, &n)) {
        *error = "bad seed: " + v;
        return false;
      }
      o->seed = static_cast<uint32_t>(n);
      o->haveSeed = true;
    } else if (a == "-o" || a == "--output") {
      if (!value(&o->output)) return false;
    } else if (a == "--version") {
      if (!value(&o->version)) return false;
    } else if (a.size() > 1 && a[0] == '-' && a != "-") {
      *error = "unknown option " + a;
      return false;
    } else if (o->command.empty()) {
      o->command = a;
    } else {
      o->args.push_back(a);
    }
  }
  return true;
}

}  // namespace zads_tool
