#include "options.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>

#include "client/client.h"
#include "output.h"

namespace zads_tool {

// Leaves *value untouched on failure. The length limit of 20 is the digit count of the largest
// uint64_t, 18446744073709551615, so longer text is refused even when it is only zero padding.
// Signs, spaces and hex prefixes fail the digit test.
bool ParseDecimal(const std::string& text, uint64_t max, uint64_t* value) {
  if (text.empty() || text.size() > 20) return false;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    uint64_t next = v * 10 + static_cast<uint64_t>(c - '0');
    // Unsigned arithmetic wraps silently, and a wrapped result no longer divides back to v. For
    // 18446744073709551616 the last step starts from v = 1844674407370955161, next wraps to 0, and
    // 0 / 10 differs from v.
    if (next / 10 != v) return false;
    v = next;
  }
  if (v > max) return false;
  *value = v;
  return true;
}

namespace {

// What `zads --help` ends with.
constexpr char kFooter[] =
    "Names are UTF-8 here and GBK (the cafe's code page 936) on the wire. A name\n"
    "the engine would refuse is refused before anything is sent, with the rule it\n"
    "breaks: 1 to 31 bytes in GBK, none of \\ / : * ? \" < > | ~ or a control\n"
    "character, not . or .., not a device (CON, NUL, COM1, ...), and for an ad not\n"
    "ClnUpdatePak or SrvUpdatePak in any case.\n"
    "\n"
    "Source address: the engine keeps one context per client address, so two\n"
    "commands run at once from one address take over each other's connection.\n"
    "When the server is a loopback address (127.x.y.z), each invocation\n"
    "connects from its own loopback address 127.A.B.C derived from its process\n"
    "id; --source ADDR chooses the address. `zads batch` runs several commands\n"
    "over one connection (elect, put, finish-upload keep the upload lock).\n"
    "\n"
    "Exit status: 0 done; 1 the engine answered with a nonzero result or said no\n"
    "(elect not granted, may-send-clicks not now, rm of an ad that is not there);\n"
    "2 usage, or a name or version refused before connecting; 3 connection\n"
    "refused, timed out or closed; 4 a local file error; 130 interrupted (Ctrl-C,\n"
    "SIGINT, SIGTERM; a download then leaves its file as it was).\n"
    "With --json every command prints one JSON object on standard output, also\n"
    "for errors: {\"ok\":false,\"exit\":N,\"error\":{\"code\":C,\"name\":\"...\",\"message\":\"...\"}};\n"
    "get and get-pack with -o - print it on standard error (standard output is the data).\n"
    "\n"
    "Environment:\n"
    "  ZADS_DRIVE_C  the folder that stands for drive C: on the host, where zads log\n"
    "                finds zadslog.log; default the folder of this program\n";

// Numbers are held as text so that ParseDecimal, not CLI11's own conversion, decides what counts
// as a number and words the error. An empty string means the option keeps its default.
struct Raw {
  std::string port, timeout, seed, lines;
};

void AddGlobals(CLI::App* app, Options* o, Raw* raw) {
  app->add_option("--server", o->server, "engine address, dotted IPv4 (default 127.0.0.1)")
      ->type_name("ADDR");
  app->add_option("--port", raw->port, "engine port, decimal (default 9465)")->type_name("N");
  app->add_option("--source,--from", o->source,
                  "local address to connect from (default: the system's, or a loopback "
                  "address of this process when the server is on loopback)")
      ->type_name("ADDR");
  app->add_option("--timeout", raw->timeout, "receive timeout in milliseconds (default 10000)")
      ->type_name("MS");
  app->add_flag("--json", o->json, "machine-readable output: one JSON object per result");
}

// CLI11's help without its parser's notes: the usage line names each
// argument once ("NAME FILE", not "NAME FILE(2x)"), an argument's row shows
// no type ("TEXT x 2 REQUIRED"), and what an option needs or excludes is
// said in words after its description.
class HelpFormatter : public CLI::Formatter {
 public:
  std::string make_option_opts(const CLI::Option* opt) const override {
    if (opt->get_positional() || opt->get_type_size() == 0 || opt->get_type_name().empty()) return "";
    return " " + opt->get_type_name();
  }
  std::string make_option_desc(const CLI::Option* opt) const override {
    std::string text = opt->get_description();
    if (!opt->get_positional() && opt->get_required()) text += " (required)";
    std::string excluded;
    for (const CLI::Option* other : opt->get_excludes()) {
      excluded += (excluded.empty() ? "" : ", ") + other->get_name();
    }
    if (!excluded.empty()) text += " (not with " + excluded + ")";
    return text;
  }
  std::string make_option_usage(const CLI::Option* opt) const override {
    std::string text = make_option_name(opt, true);
    if (opt->get_expected_max() >= CLI::detail::expected_max_vector_size) text += "...";
    return opt->get_required() ? text : "[" + text + "]";
  }
};

}  // namespace

int ParseCommandLine(const std::vector<std::string>& args, Options* o, bool batchLine) {
  CLI::App app("Talks to the ad server engine on TCP port 9465, as a cafe client machine does.",
               "zads");
  app.allow_windows_style_options(false);
  app.require_subcommand(1);
  app.set_version_flag("--version", std::string("zads ") + kToolVersion);
  auto formatter = std::make_shared<HelpFormatter>();
  formatter->label("SUBCOMMAND", "COMMAND");
  formatter->label("Subcommands", "Commands");
  formatter->label("Positionals", "Arguments");
  app.formatter(formatter);  // before the subcommands, which copy it
  Raw raw;
  AddGlobals(&app, o, &raw);

  auto sub = [&](const char* name, const char* help) {
    CLI::App* s = app.add_subcommand(name, help);
    s->group("Commands");
    s->fallthrough();
    s->allow_windows_style_options(false);
    s->footer("Options of every command: --server ADDR, --port N, --source ADDR, --timeout MS,\n"
              "--json (see zads --help).");
    return s;
  };
  auto name = [&](CLI::App* s, const char* what) {
    s->add_option("NAME", o->args, what)->required()->expected(1);
  };
  auto putOptions = [&](CLI::App* s) {
    s->add_option("--version", o->version, "the version to commit, HIGH-LOW (decimal)")
        ->type_name("H-L")->required();
    CLI::Option* add = s->add_flag("--add-header,--with-header", o->addHeader,
                                   "write a 64-byte header (name and version) in front of the data");
    s->add_flag("--raw", o->raw,
                "send the bytes untouched (the version then does not survive a restart)")
        ->excludes(add);
  };

  sub("versions", "the versions of the two packages and the ad catalogue");
  sub("ls", "the ad catalogue with the size and last-write time of each file");
  CLI::App* stat = sub("stat", "size and last-write time of the ad NAME (from the file information)");
  name(stat, "the ad");
  sub("status", "whether the engine answers, its round-trip time, the package versions, the number of ads");
  // What get and get-pack write, and where their JSON goes.
  auto getOptions = [&](CLI::App* s) {
    s->add_option("-o,--output", o->output,
                  "where to write it; - for standard output (then --json prints its object on "
                  "standard error)")
        ->type_name("FILE");
    s->add_flag("--force-binary", o->forceBinary, "with -o -, write even when standard output is a terminal");
    s->footer("The file is written as FILE.zads-PID-N.part beside FILE and renamed over it only once the\n"
              "whole transfer arrived with the size the engine reported: a failure, a closed\n"
              "connection or an interrupt (Ctrl-C, SIGINT, SIGTERM: exit 130) removes it and leaves an\n"
              "existing FILE as it was. -o - refuses a terminal unless --force-binary; with -o -, a\n"
              "transfer that fails midway has written part of the data.\n"
              "Options of every command: --server ADDR, --port N, --source ADDR, --timeout MS,\n"
              "--json (see zads --help).");
  };
  CLI::App* get = sub("get", "download the ad NAME (default file NAME.dat in this folder; -o - for standard "
                             "output); an existing file is replaced only by a whole download");
  name(get, "the ad");
  getOptions(get);
  CLI::App* getPack = sub("get-pack", "download the client update package (default ClnUpdatePak.dat); an "
                                      "existing file is replaced only by a whole download");
  getPack->add_option("PACKAGE", o->args, "client")->required()->expected(1)->check(CLI::IsMember({"client"}));
  getOptions(getPack);
  CLI::App* put = sub("put",
                      "upload FILE (- for standard input) as the ad NAME and commit it with the "
                      "version. The file must begin with the ad header naming NAME (its version "
                      "is set to --version in what is sent), or give --add-header or --raw");
  put->add_option("NAME FILE", o->args, "the ad and the file")->required()->expected(2);
  putOptions(put);
  put->add_flag("--force", o->force, "upload also with --version 0-0, which the catalogue never lists");
  CLI::App* putPack = sub("put-pack",
                          "upload and commit an update package; its header is the ad header "
                          "naming ClnUpdatePak or SrvUpdatePak (as --add-header writes it)");
  putPack->add_option("PACKAGE FILE", o->args, "client or server, and the file")->required()->expected(2);
  putOptions(putPack);
  CLI::App* rm = sub("rm", "delete the ad NAME from the store and the catalogue");
  name(rm, "the ad");
  CLI::App* clear = sub("clear", "delete every store file except the client package and empty the "
                                 "catalogue (asks first on a terminal)");
  clear->add_flag("-y,--yes", o->yes, "do not ask");
  sub("elect", "ask for this hour's external download permit: a grant uses up the hour's permit "
               "and takes the upload lock for this connection (see batch)");
  sub("finish-upload", "end an upload and give back the upload lock");
  sub("may-send-clicks", "ask for this hour's permit to fetch the click table (exit 1 for 'not now')");
  sub("clicks", "drain the click table and show it (the engine forgets what it shows)");
  CLI::App* report = sub("report", "send an encrypted click report (DES, or triple DES with --3des)");
  report->add_option("AD:CLICKS:SHOWS", o->args, "records")->required();
  report->add_flag("--3des", o->tripleDes, "triple DES instead of DES");
  report->add_option("--seed", raw.seed, "key seed (default from the clock)")->type_name("N");
  sub("keepalive", "send a keep-alive");
  sub("reboot", "ask the host to restart the engine");
  CLI::App* log = sub("log", "show the engine's log, one line per record (default: where the host "
                             "writes it, $ZADS_DRIVE_C/zadslog.log or beside the host)");
  log->add_option("FILE", o->args, "the log file")->expected(0, 1);
  log->add_flag("-f,--follow", o->follow, "keep showing new records, across a rotation (tail -F)");
  log->add_option("-n,--lines", raw.lines, "show only the last N records")->type_name("N");
  // Listed with the commands; `zads help CMD` is read before the parser
  // sees it (below).
  std::string helpTopic;  // shown in its usage line only
  sub("help", "show the help of the command CMD (zads help CMD), or of zads")
      ->add_option("CMD", helpTopic, "a command");
  if (!batchLine) {
    sub("batch", "run commands read from standard input, one per line, over one connection; stops "
                 "at the first that fails");
  }

  app.footer(kFooter);  // after the subcommands, which would inherit it

  // zads help [CMD]: the help of zads, or CMD's as `zads CMD --help` gives it.
  std::vector<std::string> line = args;
  for (size_t i = 1; i < line.size(); ++i) {
    const std::string& a = line[i];
    if (a == "--server" || a == "--port" || a == "--source" || a == "--from" || a == "--timeout") {
      ++i;
      continue;
    }
    if (a == "--") break;
    if (a.empty() || a[0] == '-') continue;
    if (a != "help") break;
    std::vector<std::string> words(line.begin() + static_cast<std::ptrdiff_t>(i) + 1, line.end());
    std::vector<std::string> topics;
    for (const auto& w : words) {
      if (w != "--json") topics.push_back(w);
    }
    if (topics.empty() || topics[0] == "help") {
      const CLI::App* shown = topics.empty() ? &app : app.get_subcommand("help");
      std::printf("%s", app.get_formatter()->make_help(shown, topics.empty() ? "zads" : "zads help",
                                                       CLI::AppFormatMode::Normal).c_str());
      return 0;
    }
    if (topics.size() > 1) {
      o->json = o->json || std::find(args.begin(), args.end(), "--json") != args.end();
      return FailUsage(*o, "zads help takes one command, not " + std::to_string(topics.size()) + " words");
    }
    bool known = false;
    for (const CLI::App* s : app.get_subcommands({})) known |= s->get_name() == topics[0];
    if (!known) {
      o->json = o->json || std::find(args.begin(), args.end(), "--json") != args.end();
      return FailUsage(*o, "zads help " + topics[0] + ": unknown command " + topics[0]);
    }
    line.erase(line.begin() + static_cast<std::ptrdiff_t>(i), line.end());
    line.push_back(topics[0]);
    line.push_back("--help");
    break;
  }
  std::vector<std::string> reversed(line.rbegin(), line.rend() - 1);  // CLI11 wants them reversed
  bool wantJson = false;
  for (size_t i = 1; i < args.size() && args[i] != "--"; ++i) wantJson |= args[i] == "--json";
  try {
    app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    std::printf("%s", (app.get_subcommands().empty() ? app.help()
                                                     : app.get_subcommands()[0]->help("zads")).c_str());
    std::fflush(stdout);
    return 0;
  } catch (const CLI::CallForVersion&) {
    std::printf("zads %s\n", kToolVersion);
    return 0;
  } catch (const CLI::ParseError& e) {
    o->json = o->json || wantJson;
    std::string what = e.what();
    if (what == "A subcommand is required") {
      what = "a command is required";
      // CLI11 says so for an unknown word too: name it.
      for (size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--server" || a == "--port" || a == "--source" || a == "--from" || a == "--timeout") {
          ++i;
        } else if (a == "--") {
          if (i + 1 < args.size()) what = "unknown command " + args[i + 1];
          break;
        } else if (a.empty() || a[0] != '-') {
          what = "unknown command " + a;
          break;
        }
      }
    }
    return FailUsage(*o, what);
  }
  o->command = app.get_subcommands()[0]->get_name();
  uint64_t n = 0;
  if (!raw.port.empty()) {
    if (!ParseDecimal(raw.port, 65535, &n) || n == 0) {
      return FailUsage(*o, "bad port '" + raw.port + "': a decimal number from 1 to 65535");
    }
    o->port = static_cast<uint16_t>(n);
  }
  if (!raw.timeout.empty()) {
    if (!ParseDecimal(raw.timeout, 3600000, &n) || n == 0) {
      return FailUsage(*o, "bad timeout '" + raw.timeout + "': milliseconds from 1 to 3600000");
    }
    o->timeoutMs = static_cast<uint32_t>(n);
  }
  if (!raw.seed.empty()) {
    if (!ParseDecimal(raw.seed, 0xFFFFFFFFull, &n)) {
      return FailUsage(*o, "bad seed '" + raw.seed + "': a decimal number from 0 to 4294967295");
    }
    o->seed = static_cast<uint32_t>(n);
    o->haveSeed = true;
  }
  if (!raw.lines.empty()) {
    if (!ParseDecimal(raw.lines, 100000000, &n)) {
      return FailUsage(*o, "bad -n '" + raw.lines + "': a number of records");
    }
    o->lines = static_cast<uint32_t>(n);
    o->haveLines = true;
  }
  return -1;
}

}  // namespace zads_tool
