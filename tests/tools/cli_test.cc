// The zads command-line client and the zads-host program against a host
// started for each test.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "client/client.h"
#include "platform/host_support.h"
#include "platform/platform.h"
#include "support/host_process.h"
#include "support/test_env.h"

namespace {

// Drives the built zads and zads-host programs through a shell and checks exit codes, printed
// text, stored files and the engine log. The fixture starts a host before each test and stops it
// afterwards, so the catalogue, the hourly permit and the log carry over between commands of one
// test but not between tests. A command goes through Zads or Shell, which redirect its output into
// the test's temporary folder and return it as an Outcome. Order matters inside a test: later
// commands often rely on what earlier ones uploaded, used up or deleted. One test needs no host
// and checks the client's error descriptions directly.
constexpr char kStopLine[] = "[20070315]: Closing ADS Io Data-Service....\n";
// Start and stop lines are matched against the host's log; the restart test also counts the start
// lines, the first of which comes from SetUp.
constexpr char kStartLine[] = "[20070315]: Starting ADS Io Data-Service....\n";
constexpr char kSpring[] = "\xE6\x98\xA5\xE5\xA4\xA9";  // 春天 in UTF-8

// What one command left behind. An exitCode of -1 stands for a command that has not run or did not
// exit normally, and a test that expects a code of 0 or more fails on it.
struct Outcome {
  int exitCode = -1;
  std::string out, err;
  // The first line of standard output when the command succeeded, else of
  // standard error.
  std::string FirstLine() const {
    // A failing command is judged by its standard error, so text it printed to standard output
    // before failing does not show up here. Without a newline, find gives npos and the whole text
    // is returned; empty output gives an empty string.
    const std::string& text = exitCode == 0 ? out : err;
    return text.substr(0, text.find('\n'));
  }
};

// Between single quotes the shell leaves $, tabs, backslashes and spaces alone, so names and paths
// reach the program byte for byte. The string itself must hold no single quote, which would end
// the quoting early.
std::string Quote(const std::string& s) { return "'" + s + "'"; }

// Every code of the error list, the engine's replies among them, is told by
// its meaning in the client's messages and by its name in --json output.
TEST(CliMessages, EveryListedCodeHasItsNameAndMeaning) {
  struct Listed {
    uint32_t value;
    const char* name;
    const char* meaning;
  };
  // PL_ERROR_LIST calls the macro it is given once per entry, so the table is filled from the list
  // itself and a newly added code is tested without touching this test.
  const Listed codes[] = {
#define ZADS_LISTED(value, name, meaning) {value, #name, meaning},
      PL_ERROR_LIST(ZADS_LISTED)
#undef ZADS_LISTED
  };
  std::set<std::string> names;
  for (const Listed& c : codes) {
    SCOPED_TRACE(c.name);
    // insert reports false in .second when the name is already in the set, which is how a name
    // used for two values is caught.
    EXPECT_TRUE(names.insert(c.name).second) << "named twice";
    // The lookup goes from value to name and can give one answer per value. If two entries shared
    // a value, at least one of them would get the other's name back and fail here.
    EXPECT_STREQ(PL_ErrorName(c.value), c.name) << "a value listed twice";
    EXPECT_STRNE(c.meaning, "");
    // The expected text is the decimal value with the meaning in brackets, for example "2 (file
    // not found)".
    EXPECT_EQ(zads_client::Status::Reply(c.value).Describe(),
              std::to_string(c.value) + " (" + c.meaning + ")");
  }
  // A value outside the list must still be described: 0x7FFFFFFF is 2147483647 in decimal, and the
  // number stays visible beside the fallback text.
  EXPECT_EQ(zads_client::Status::Reply(0x7FFFFFFF).Describe(), "2147483647 (unknown error)");
}

// Owns the host and the temporary folder of one test. Both members are built anew for each test,
// so files and uploads of one test cannot be seen by the next through them.
class Cli : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping happens before the host is started, so TearDown finds it not running and has
    // nothing to check.
    if (zads_test::HostProcess::External()) GTEST_SKIP() << "runs the native tool and host";
    std::string error;
    ASSERT_TRUE(host_.Start(&error)) << error;
  }

  void TearDown() override {
    // The host is not running after a skip, a failed start or a Stop in the test body that was not
    // followed by a successful Start. The shutdown checks would then report a second, misleading
    // failure.
    if (!host_.running()) return;
    int code = -1;
    std::string error;
    // Each test that leaves the host running thus also tests a clean shutdown: exit code 0 and the
    // engine's closing line in the log.
    EXPECT_TRUE(host_.Stop(&code, &error)) << error;
    EXPECT_EQ(code, 0) << host_.ReadOutput();
    EXPECT_NE(host_.ReadLog().find(kStopLine), std::string::npos);
  }

  // Stops and starts the same host_ object, so what the engine wrote to its store is what it has
  // to begin from. The ASSERT macros leave this helper but not the calling test, which goes on
  // after a failure here.
  void Restart() {
    int code = -1;
    std::string error;
    ASSERT_TRUE(host_.Stop(&code, &error)) << error;
    ASSERT_EQ(code, 0);
    ASSERT_TRUE(host_.Start(&error)) << error;
  }

  // Runs a shell command line, ended after the given seconds.
  Outcome Shell(const std::string& line, int seconds = 60, const std::string& input = "/dev/null") {
    // Both files are overwritten by the next command, so results must be taken from the Outcome
    // and not from the files.
    std::string out = tmp_.path() + "/out", err = tmp_.path() + "/err";
    // env stands in front so that a line may begin with settings such as ZADS_DRIVE_C=...; it also
    // means the line must name a program, not shell syntax. timeout ends a command that hangs and
    // exits with 124 itself. The input name is inserted without quotes, so a caller passes it
    // already quoted.
    std::string cmd = "timeout " + std::to_string(seconds) + " env " + line + " >'" + out + "' 2>'" + err +
                      "' <" + input;
    int status = std::system(cmd.c_str());
    Outcome r;
    // system returns a wait status, not an exit code. WEXITSTATUS has a meaning just when the
    // shell exited normally, hence the test before it.
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = zads_test::ReadFile(out);
    r.err = zads_test::ReadFile(err);
    return r;
  }

  std::string Tool() { return Quote(zads_test::BuildDir() + "zads"); }

  // Runs build/zads with the arguments (already quoted for the shell), from
  // the loopback address of this test.
  Outcome Zads(const std::string& args, int seconds = 60, const std::string& input = "/dev/null") {
    // The fixed source address lets tests find or count this client's lines in the host log. The
    // arguments come last, so a row can put its own global options, such as --port 9, in front of
    // the command.
    return Shell(Tool() + " --from 127.0.0.20 --timeout 5000 " + args, seconds, input);
  }

  // True when python3 parses every line of text as JSON (skips the check
  // without python3).
  bool IsJson(const std::string& text) {
    // Without python3 the result is true, so the JSON syntax goes unchecked on such a machine
    // while the tests' text comparisons still apply.
    if (std::system("command -v python3 >/dev/null 2>&1") != 0) return true;
    std::string file = tmp_.path() + "/json";
    zads_test::WriteFile(file, text);
    // Blank lines are dropped and each remaining line is parsed on its own, so several objects on
    // separate lines pass. A text with no object at all gives an empty list, which Python treats
    // as false, so sys.exit(1) makes empty output fail.
    std::string cmd = "python3 -c 'import json,sys; [json.loads(l) for l in open(sys.argv[1]) if l.strip()] "
                      "or sys.exit(1)' '" + file + "' 2>/dev/null";
    return std::system(cmd.c_str()) == 0;
  }

  // An empty name gives the temporary folder itself with a trailing slash, which the tests use as
  // a path that is a folder and not a file.
  std::string Path(const std::string& name) { return tmp_.path() + "/" + name; }
  std::string QPath(const std::string& name) { return Quote(Path(name)); }

  zads_test::HostProcess host_;
  zads_test::TempDir tmp_;
};

// Makes repeatable test data, so an expected file can be computed again instead of kept. The term
// i / 977 shifts the pattern every 977 bytes; without it the data would repeat every 256 bytes and
// a block lost or moved by a multiple of 256 could go unnoticed. Byte 1 is 131, byte 2 is 262 &
// 0xFF = 6.
std::string Bytes(size_t n, unsigned salt = 0) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 977 + salt) & 0xFF);
  return s;
}

// A 64-byte ad header: version at 16 (low, high), name at 32.
std::string Header(const std::string& name, uint32_t high, uint32_t low) {
  // Starting from zeros leaves the bytes not set below at zero, including those after a short
  // name.
  std::string h(64, '\0');
  for (int i = 0; i < 4; ++i) {
    // Both halves are stored lowest byte first. For version 2-5, high is 2 and low is 5, so byte
    // 16 is 5, byte 20 is 2 and the other six version bytes are 0.
    h[16 + i] = static_cast<char>((low >> (8 * i)) & 0xFF);
    h[20 + i] = static_cast<char>((high >> (8 * i)) & 0xFF);
  }
  // Replaces as many bytes as the name has, so the header stays 64 bytes long for names of up to
  // 32 bytes; a longer one would make it grow. The name is copied as given, so a Chinese name must
  // be passed in GBK.
  h.replace(32, name.size(), name);
  return h;
}

// One command line and its expected result. A firstLine that ends in a space is compared as a
// prefix, for output that goes on with something the test cannot know, such as a time.
struct Row {
  std::string args;
  int exitCode;
  std::string firstLine;
};

// The rows share one host and run from top to bottom, so they cannot be reordered freely: stat
// Summer needs the earlier put, rm raw comes after Raw is deleted, and the second elect fails
// because the first used up the permit.
TEST_F(Cli, InvocationsGiveTheirExitCodeAndFirstLine) {
  zads_test::WriteFile(Path("plain.bin"), Bytes(5000));
  // This header names Autumn with version 1-0, so one file serves both the upload sent as it is
  // and the one whose header version has to be changed to 1-7.
  zads_test::WriteFile(Path("headed.bin"), Header("Autumn", 1, 0) + Bytes(5000));
  // Exit codes fall into groups: 1 when the request was refused or found nothing, 2 for a wrong
  // command line, 3 when no connection could be used, 4 for a local file that cannot be read or
  // written. Sizes of 5064 are the 5000 data bytes plus the 64-byte header. Ports are read as
  // decimal even with a leading zero, so 011 is port 11 and not octal 9.
  const std::vector<Row> table = {
      {"--version", 0, "zads 1.1.0"},
      {"", 2, "zads: a command is required (see zads --help)"},
      {"frobnicate", 2, "zads: unknown command frobnicate (see zads --help)"},
      {"put X " + QPath("plain.bin"), 2, "zads: --version is required (see zads --help)"},
      {"put X " + QPath("plain.bin") + " --version 1", 2,
       "zads: bad --version '1': it has no '-' (the form is HIGH-LOW, e.g. 3-1) (see zads --help)"},
      {"put X " + QPath("plain.bin") + " --version 1-x", 2,
       "zads: bad --version '1-x': LOW is not a decimal number from 0 to 4294967295 (the form is HIGH-LOW, e.g. 3-1) (see zads --help)"},
      {"--port 011 versions", 3, "zads: Connection refused (10061): connect to 127.0.0.1:11"},
      {"--port=09465 versions", 0, "client package  0-0"},
      {"--port 0x10 versions", 2, "zads: bad port '0x10': a decimal number from 1 to 65535 (see zads --help)"},
      {"--port 70000 versions", 2, "zads: bad port '70000': a decimal number from 1 to 65535 (see zads --help)"},
      {"--server nowhere versions", 2, "zads: bad --server 'nowhere': a dotted IPv4 address (see zads --help)"},
      {"put X " + QPath("") + " --version 1-0", 4, "zads: cannot read " + Path("") + ": it is a folder, not a file"},
      {"put X " + QPath("missing") + " --version 1-0", 4, "zads: cannot read " + Path("missing") + ": no such file"},
      {"put X " + QPath("plain.bin") + " --version 1-0", 2,
       "zads: " + Path("plain.bin") + " does not begin with a header naming X: --add-header writes one in front "
       "of the data, --raw sends the bytes untouched (the version then does not survive a restart) (see zads --help)"},
      {"put X " + QPath("plain.bin") + " --version 1-0 --raw --add-header", 2,
       "zads: --add-header excludes --raw (see zads --help)"},
      {"put Summer " + QPath("plain.bin") + " --version=2-5 --add-header", 0,
       "Summer: 5064 bytes committed as version 2-5, with a header added"},
      {"put Autumn " + QPath("headed.bin") + " --version 1-0", 0,
       "Autumn: 5064 bytes committed as version 1-0, as it is (its header names it)"},
      {"put Autumn " + QPath("headed.bin") + " --version 1-7", 0,
       "Autumn: 5064 bytes committed as version 1-7, its header's version 1-0 set to 1-7 in what was sent (" +
           Path("headed.bin") + " is unchanged)"},
      {"put Raw " + QPath("plain.bin") + " --version 3-3 --raw", 0, "Raw: 5000 bytes committed as version 3-3, as it is (--raw)"},
      {"put 'a/b' " + QPath("plain.bin") + " --version 1-0 --add-header", 2,
       "zads: the engine refuses the name 'a/b': it holds '/', and no name may hold \\ / : * ? \" < > | or a "
       "control character (see zads --help)"},
      {"put Zero " + QPath("plain.bin") + " --version 0-0 --add-header", 2,
       "zads: --version 0-0: an ad of version 0-0 is never listed in the catalogue (the engine's scan skips it), "
       "so no client would fetch it; give --force to upload it anyway (see zads --help)"},
      {"put Zero " + QPath("plain.bin") + " --version 0-0 --add-header --force", 0,
       "Zero: 5064 bytes committed as version 0-0, with a header added"},
      {"put '\xF0\x9F\x98\x80' " + QPath("plain.bin") + " --version 1-0 --add-header", 2,
       "zads: the name '\xF0\x9F\x98\x80' has a character that GBK (code page 936, the cafe's) cannot hold (see zads --help)"},
      {"put ABCDEFGHIJKLMNOPQRSTUVWXYZ012345 " + QPath("plain.bin") + " --version 1-0 --add-header", 2,
       "zads: the name 'ABCDEFGHIJKLMNOPQRSTUVWXYZ012345' is 32 bytes in GBK; a name has 1 to 31 (see zads --help)"},
      {"get Nothing -o " + QPath("n.dat"), 1, "zads: 2 (file not found): no file Nothing in the store"},
      {"get Summer -o " + QPath(""), 4, "zads: cannot write " + Path("") + ": it is a folder (give a file name with -o)"},
      {"get Summer -o " + QPath("s.dat"), 0, "Summer: 5064 bytes -> " + Path("s.dat")},
      {"stat Summer", 0, "Summer  5064 bytes  "},
      {"stat Nothing", 1, "zads: 2 (file not found): no file Nothing in the store"},
      {"versions", 0, "client package  0-0"},
      {"ls", 0, "AD      VERSION  SIZE  LAST WRITE"},
      {"status", 0, "engine answers on 127.0.0.1:9465 "},
      {"get-pack server", 2, "zads: PACKAGE: server not in {client} (see zads --help)"},
      {"put-pack client " + QPath("plain.bin") + " --version 4-2", 2,
       "zads: " + Path("plain.bin") + " does not begin with a header naming ClnUpdatePak: --add-header writes one "
       "in front of the data, --raw sends the bytes untouched (the version then does not survive a restart) (see zads --help)"},
      {"rm -- Raw", 0, "deleted Raw"},
      {"rm raw", 1, "zads: no ad raw in the catalogue or the store: nothing deleted"},
      {"rm Zero", 0, "deleted Zero (a store file the catalogue did not list)"},
      {"help get", 0,
       "download the ad NAME (default file NAME.dat in this folder; -o - for standard output); an existing file "
       "is replaced only by a whole download"},
      {"help nope", 2, "zads: zads help nope: unknown command nope (see zads --help)"},
      {"help", 0, "Talks to the ad server engine on TCP port 9465, as a cafe client machine does."},
      {"clear", 2, "zads: clear deletes every ad of the store: give --yes to confirm (see zads --help)"},
      {"report 7:x:1", 2, "zads: not AD:CLICKS:SHOWS (decimal numbers): 7:x:1 (see zads --help)"},
      {"report 7:3:10 8:1:2", 0, "sent 2 records in 1 report(s), DES"},
      {"may-send-clicks", 1, "zads: not now (5): the click table may not be fetched this hour"},
      {"clicks", 0, "AD  CLICKS  SHOWS  RECORDS"},
      {"elect", 0, "granted: this address won this hour's external download permit (now used up) and holds the "
                   "upload lock until finish-upload or the end of this connection; this connection ends now, so "
                   "run elect, put and finish-upload in one `zads batch`"},
      {"elect", 1, "zads: not granted: this hour's permit is used up or another client holds the upload lock"},
      {"keepalive", 0, "alive"},
      {"log " + QPath("missing"), 4, "zads: cannot read the log " + Path("missing") + ": no such file"},
      {"log " + QPath("plain.bin"), 4, "zads: cannot read the log " + Path("plain.bin") +
                                           ": it is not an engine log (its records begin with \"ADS1.0 [\")"},
      {"log -f " + QPath(""), 4, "zads: cannot read the log " + Path("") + ": it is a folder (give the log file, e.g. " +
                                     Path("zadslog.log") + ")"},
      {"--port 9 log " + Quote(host_.LogPath()) + " -n 0", 0, ""},
  };
  for (const Row& row : table) {
    SCOPED_TRACE(row.args);
    Outcome r = Zads(row.args);
    EXPECT_EQ(r.exitCode, row.exitCode) << r.out << r.err;
    // The size test comes first because back() must not be called on an empty string. An empty
    // firstLine goes to the exact comparison and so demands an empty first line.
    if (row.firstLine.size() > 0 && row.firstLine.back() == ' ') {
      EXPECT_EQ(r.FirstLine().substr(0, row.firstLine.size()), row.firstLine);
    } else {
      EXPECT_EQ(r.FirstLine(), row.firstLine);
    }
  }
  // The upload that was refused for its size or header left nothing behind.
  EXPECT_FALSE(zads_test::FileExists(host_.StoreDir() + "X.dat"));
  EXPECT_FALSE(zads_test::FileExists(host_.StoreDir() + "X~.dat"));
  // Fetching Summer must give the header that --add-header put in front, holding version 2-5,
  // followed by the untouched data. EXPECT_TRUE with == keeps binary content out of the failure
  // message.
  EXPECT_TRUE(zads_test::ReadFile(Path("s.dat")) == Header("Summer", 2, 5) + Bytes(5000));
}

// A name the engine would refuse is refused before connecting, with exit 2
// and the rule it breaks, by every command that takes an ad name.
TEST_F(Cli, NamesTheEngineRefusesAreRefusedBeforeConnecting) {
  zads_test::WriteFile(Path("in.bin"), Bytes(100));
  // The names are already quoted for the shell. The \t is turned into a real tab by C++, so the
  // tab reaches the tool whether or not the shell understands $'...'.
  const std::vector<std::pair<std::string, std::string>> names = {
      {"'a\\b'", "it holds '\\'"},
      {"..", "'.' and '..' name folders, not files"},
      {"Con", "it names a device"},
      {"'lpt1.dat'", "it names a device"},
      {"$'a\tb'", "it holds a tab"},
      {"'a~'", "it holds '~'"},
      {"'~1'", "it holds '~'"},
      {"clnupdatepak", "it is the name of the client update package"},
      {"SrvUpdatePAK", "it is the name of the server update package"},
  };
  for (const auto& [name, rule] : names) {
    // Four commands are tried for each name. The file for put exists and its options are valid, so
    // the name is the one thing left to refuse.
    for (const std::string& command :
         {"get " + name + " -o " + QPath("o"), "rm " + name, "stat " + name,
          "put " + name + " " + QPath("in.bin") + " --version 1-0 --add-header"}) {
      SCOPED_TRACE(command);
      Outcome r = Zads("--port 9 " + command);  // nothing listens there: refused before connecting
      EXPECT_EQ(r.exitCode, 2) << r.err;
      EXPECT_EQ(r.err.find("zads: the engine refuses the name '"), 0u) << r.err;
      // The rule must follow the closing quote of the name and a colon, so the reason is checked
      // as well as the fact of a refusal.
      EXPECT_NE(r.err.find("': " + rule), std::string::npos) << r.err;
    }
  }
  // What the engine takes goes through: Chinese, dots inside, spaces.
  for (const std::string& name : {std::string(kSpring), std::string("a.b c"), std::string("CONSOLE")}) {
    // Exit 3 is the failed connection to port 9, which can come about just when the name passed
    // the local check. CONSOLE shows that a name beginning with a device name is not taken for
    // one.
    EXPECT_EQ(Zads("--port 9 rm " + Quote(name)).exitCode, 3) << name;
  }
}

TEST_F(Cli, EveryCommandAndEveryErrorPrintsOneJsonObject) {
  zads_test::WriteFile(Path("in.bin"), Bytes(5000));
  // The list mixes successes with failures of several kinds: bad usage, a missing ad, no
  // connection and an unreadable log. It also puts --json before, between and after the other
  // arguments.
  for (const std::string& args :
       {"put Autumn " + QPath("in.bin") + " --version 1-2 --add-header --json", std::string("versions --json"),
        std::string("ls --json"), std::string("stat Autumn --json"), std::string("status --json"),
        std::string("report 5:1:2 6:3:4 --json"), std::string("report 5:1:1 --3des --json"),
        std::string("clicks --json"), std::string("elect --json"), std::string("may-send-clicks --json"),
        "get Missing --json -o " + QPath("m"), std::string("keepalive --json"), std::string("--json"),
        std::string("--json frobnicate"), std::string("put X /dev/null --json"),
        "put X " + QPath("in.bin") + " --version 1-0 --json", std::string("--port 9 --json versions"),
        "--json log " + Quote(host_.LogPath()), std::string("--json log /nonexistent")}) {
    SCOPED_TRACE(args);
    Outcome r = Zads(args);
    EXPECT_TRUE(IsJson(r.out)) << r.out;
    // Position 0 is required, so nothing may be printed in front of the object.
    bool ok = r.out.find("{\"ok\":true") == 0;
    // The opening quote in the prefix picks out the real log. The row for /nonexistent has no
    // quote and is still checked below as an ordinary error object.
    if (args.starts_with("--json log '")) {  // one object per record
      EXPECT_EQ(r.exitCode, 0);
      continue;
    }
    // The ok field and the exit code must agree in both directions, so a script may rely on either
    // one.
    EXPECT_EQ(ok, r.exitCode == 0) << r.out;
    if (!ok) {
      EXPECT_NE(r.out.find(",\"exit\":" + std::to_string(r.exitCode) + ","), std::string::npos) << r.out;
      EXPECT_NE(r.out.find("\"error\":{\"code\":"), std::string::npos) << r.out;
      EXPECT_NE(r.out.find("\"name\":\""), std::string::npos) << r.out;
    }
  }
  Outcome versions = Zads("versions --json");
  EXPECT_NE(versions.out.find("\"name\":\"Autumn\",\"version\":\"1-2\""), std::string::npos) << versions.out;
  // The loop has already run elect once, so this second request in the same test is the refused
  // one.
  Outcome notGranted = Zads("elect --json");
  EXPECT_EQ(notGranted.exitCode, 1);
  // Comparing from the start of the text fixes the order of the fields too: ok, exit, the
  // command's own answer, then the error.
  EXPECT_EQ(notGranted.out.find("{\"ok\":false,\"exit\":1,\"granted\":false,\"error\":{\"code\":5,"), 0u)
      << notGranted.out;
  Outcome notNow = Zads("may-send-clicks --json");
  EXPECT_EQ(notNow.exitCode, 1);
  EXPECT_EQ(notNow.out.find("{\"ok\":false,\"exit\":1,\"permitted\":false,\"error\":{\"code\":5,"), 0u)
      << notNow.out;
}

// Whatever bytes a command line carries into the output (a POSIX argument
// need not be UTF-8), each object still parses: control characters escaped,
// a byte that is not UTF-8 replaced by U+FFFD (EF BF BD).
TEST_F(Cli, JsonStaysValidForAnyBytesInTheOutput) {
  zads_test::WriteFile(Path("in.bin"), Bytes(100));
  ASSERT_EQ(Zads("put Autumn " + QPath("in.bin") + " --version 1-2 --add-header").exitCode, 0);
  // The literal is split after \x01 because a hex escape takes in as many hex digits as follow,
  // and the c of the file name would become part of it. The same split is used in the cases below.
  const std::string target = Path("a\tb\x01" "c\xFF");
  const struct {
    std::string args;
    int exitCode;
    std::string shown;  // as the JSON text holds it
  } cases[] = {
      {"--json stat " + Quote("a\xFF" "b"), 2, "'a\xEF\xBF\xBD" "b'"},
      {"--json " + Quote("frob\x01\xFE"), 2, "frob\\u0001\xEF\xBF\xBD"},
      {"--json stat " + Quote("\xE6\x98"), 2, "'\xEF\xBF\xBD"},  // a cut-off UTF-8 sequence
      {"--json get Autumn -o " + Quote(target), 0,
       "\"file\":\"" + tmp_.path() + "/a\\tb\\u0001c\xEF\xBF\xBD\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    Outcome r = Zads(c.args);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_TRUE(IsJson(r.out)) << r.out;
    EXPECT_NE(r.out.find(c.shown), std::string::npos) << r.out;
  }
  EXPECT_TRUE(zads_test::FileExists(target));  // the file keeps its bytes; only the JSON shows U+FFFD
}

// Follows one ad with a Chinese name through upload, listing, download, a second upload, a restart
// and deletion. The command line and the output use UTF-8, the store and the header use GBK.
TEST_F(Cli, ChineseNamesRoundTrip) {
  std::string bytes = Bytes(70000);
  zads_test::WriteFile(Path("in.bin"), bytes);
  std::string name = Quote(kSpring);
  ASSERT_EQ(Zads("put " + name + " " + QPath("in.bin") + " --version 3-1 --add-header").exitCode, 0);
  // stored under its GBK name: B4BA CCEC
  EXPECT_TRUE(zads_test::FileExists(host_.StoreDir() + "\xB4\xBA\xCC\xEC.dat"));
  Outcome versions = Zads("versions");
  EXPECT_NE(versions.out.find(std::string(kSpring) + "  3-1"), std::string::npos) << versions.out;
  ASSERT_EQ(Zads("get " + name + " -o " + QPath("back.bin")).exitCode, 0);
  // The header holds the four GBK bytes of the name, not the six UTF-8 bytes given on the command
  // line.
  EXPECT_TRUE(zads_test::ReadFile(Path("back.bin")) == Header("\xB4\xBA\xCC\xEC", 3, 1) + bytes);
  // what get wrote goes back as it is: its header names the ad
  Outcome again = Zads("put " + name + " " + QPath("back.bin") + " --version 3-2");
  EXPECT_EQ(again.exitCode, 0) << again.err;
  Restart();
  // The downloaded file's header said 3-1 and was sent as 3-2. Seeing 3-2 after the restart shows
  // that the new version went into the stored header and not just into the running catalogue.
  EXPECT_NE(Zads("versions").out.find(std::string(kSpring) + "  3-2"), std::string::npos);
  ASSERT_EQ(Zads("rm " + name).exitCode, 0);
  EXPECT_EQ(Zads("versions").out.find(kSpring), std::string::npos);
}

// Uploads ads and both update packages in the different ways a header can get there: added by
// either spelling of the option, already in the file, or put in front of data from standard input.
TEST_F(Cli, HeadersMakeVersionsSurviveARestart) {
  std::string bytes = Bytes(100000);
  zads_test::WriteFile(Path("plain.bin"), bytes);
  // The header deliberately says 1-0 while the upload below asks for 9-1, so a version taken from
  // the wrong place would show. The client package does the same with 4-0 and 4-2.
  zads_test::WriteFile(Path("headed.bin"), Header("Winter", 1, 0) + bytes);
  zads_test::WriteFile(Path("pack.bin"), Header("ClnUpdatePak", 4, 0) + bytes.substr(0, 70000));
  ASSERT_EQ(Zads("put Spring " + QPath("plain.bin") + " --version 1-0 --add-header").exitCode, 0);
  ASSERT_EQ(Zads("put Summer " + QPath("plain.bin") + " --version 2-5 --with-header").exitCode, 0);
  ASSERT_EQ(Zads("put Winter " + QPath("headed.bin") + " --version 9-1").exitCode, 0);
  // The name - makes put read standard input, which the third argument connects to plain.bin.
  ASSERT_EQ(Zads("put Stdin - --version 6-6 --add-header", 60, QPath("plain.bin")).exitCode, 0);
  ASSERT_EQ(Zads("put-pack client " + QPath("pack.bin") + " --version 4-2").exitCode, 0);
  ASSERT_EQ(Zads("put-pack server " + QPath("plain.bin") + " --version 7-3 --add-header").exitCode, 0);
  EXPECT_TRUE(zads_test::ReadFile(Path("headed.bin")) == Header("Winter", 1, 0) + bytes);  // unchanged

  Restart();
  Outcome versions = Zads("versions");
  ASSERT_EQ(versions.exitCode, 0);
  // Names are padded to the longest ad name, six characters here, which is why the five-letter
  // Stdin is followed by three spaces and the others by two.
  for (const char* line : {"client package  4-2", "server package  7-3", "Spring  1-0", "Summer  2-5",
                           "Winter  9-1", "Stdin   6-6"}) {
    EXPECT_NE(versions.out.find(line), std::string::npos) << line << "\n" << versions.out;
  }
  ASSERT_EQ(Zads("get-pack client -o " + QPath("pack.back")).exitCode, 0);
  // The package comes back with 4-2 in its header, the version given on the command line, and with
  // its data otherwise as sent.
  EXPECT_TRUE(zads_test::ReadFile(Path("pack.back")) == Header("ClnUpdatePak", 4, 2) + bytes.substr(0, 70000));
  ASSERT_EQ(Zads("get Winter -o -").exitCode, 0);
  // With -o - the ad goes to standard output. An exact match also shows that no progress or
  // summary text is mixed into the data there.
  EXPECT_TRUE(Zads("get Winter -o -").out == Header("Winter", 9, 1) + bytes);
}

TEST_F(Cli, AFileLargerThanTheMemoryBoundRoundTrips) {
  // 64 MiB, streamed in chunks both ways (bench/cli-rss.sh checks the peak
  // memory of a 1 GiB transfer).
  std::string file = Path("big.bin");
  // 67108800 random bytes plus the 64-byte header make 67108864, exactly 64 MiB. Random data makes
  // a lost, repeated or swapped chunk show up in the comparison.
  ASSERT_EQ(std::system(("head -c 67108800 /dev/urandom >'" + file + "'").c_str()), 0);
  Outcome put = Zads("put Big " + QPath("big.bin") + " --version 1-0 --add-header");
  ASSERT_EQ(put.exitCode, 0) << put.err;
  EXPECT_EQ(put.FirstLine(), "Big: 67108864 bytes committed as version 1-0, with a header added");
  Outcome get = Zads("get Big -o " + QPath("big.back"));
  ASSERT_EQ(get.exitCode, 0) << get.err;
  // tail -c +65 starts at the 65th byte and so leaves out the added header. The status of a
  // pipeline is that of its last command, so 0 means cmp found the rest equal to the source.
  EXPECT_EQ(std::system(("tail -c +65 '" + Path("big.back") + "' | cmp -s - '" + file + "'").c_str()), 0);
}

// The commands come from standard input, one on each line, with # starting a comment. One
// connection matters for elect: the upload lock it wins ends with the connection, so put and
// finish-upload have to share it.
TEST_F(Cli, BatchRunsSeveralCommandsOverOneConnection) {
  zads_test::WriteFile(Path("in.bin"), Bytes(40000));
  zads_test::WriteFile(Path("batch"), "elect\nput Spring " + QPath("in.bin") +
                                          " --version 1-0 --add-header\nfinish-upload\n# done\nversions\n");
  Outcome r = Zads("batch", 60, QPath("batch"));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.FirstLine().substr(0, 8), "granted:");
  EXPECT_NE(r.out.find("Spring: 40064 bytes committed as version 1-0"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("upload finished"), std::string::npos);
  // one connection: the log shows one client connect for the address
  EXPECT_EQ(zads_test::CountOf(host_.ReadLog(), "[127.0.0.20]"), 1u) << host_.ReadLog();
  // The failing get stands between two keepalives. Seeing alive once shows that the batch stopped
  // at the first failure, and its exit code 1 is that of the failed command.
  zads_test::WriteFile(Path("bad"), "keepalive\nget Nothing -o " + QPath("x") + "\nkeepalive\n");
  Outcome bad = Zads("batch", 60, QPath("bad"));
  EXPECT_EQ(bad.exitCode, 1);
  EXPECT_EQ(zads_test::CountOf(bad.out, "alive"), 1u);
  // A line is read as a command line: options before or after the command.
  zads_test::WriteFile(Path("options"), "--json keepalive\nkeepalive --json --timeout 3000\n--timeout=2000 "
                                        "versions\nhelp keepalive\n");
  Outcome options = Zads("batch", 60, QPath("options"));
  ASSERT_EQ(options.exitCode, 0) << options.err;
  // Two of the four lines ask for JSON, and the versions line after them prints plain text, so an
  // option on one line does not carry over to the next.
  EXPECT_EQ(zads_test::CountOf(options.out, "{\"ok\":true}"), 2u) << options.out;
  EXPECT_NE(options.out.find("client package  0-0"), std::string::npos) << options.out;
  EXPECT_NE(options.out.find("Usage: zads keepalive"), std::string::npos) << options.out;
  // A batch line cannot choose another server, since the connection is already shared by the whole
  // batch; the error names the line by its number.
  zads_test::WriteFile(Path("server"), "keepalive --port 9\n");
  Outcome server = Zads("batch", 60, QPath("server"));
  EXPECT_EQ(server.exitCode, 2);
  EXPECT_EQ(server.FirstLine(), "zads: batch line 1: --server, --port and --source go before `batch`: its "
                                "commands share one connection (see zads --help)");
}

TEST_F(Cli, EachInvocationOnLoopbackHasItsOwnSourceAddress) {
  // Shell is used instead of Zads because Zads passes a fixed source address, which would hide the
  // one the tool picks by itself.
  Outcome a = Shell(Tool() + " keepalive");
  ASSERT_EQ(a.exitCode, 0) << a.err;
  EXPECT_TRUE(host_.WaitForLog("Call [ZADC_KEEP_ALIVE]", 1, 5000));
  std::string log = host_.ReadLog();
  EXPECT_EQ(zads_test::CountOf(log, "[127.0.0.1]"), 0u) << log;
  EXPECT_NE(log.find(":[127."), std::string::npos);
}

// Clicks and shows are added up by ad over reports sent with either cipher. For ad 7 the reports
// 3:10 and 4:5 give 3 + 4 = 7 clicks and 10 + 5 = 15 shows from 2 records.
TEST_F(Cli, ReportsAreDrainedAsATable) {
  ASSERT_EQ(Zads("report 7:3:10 8:1:2").exitCode, 0);
  ASSERT_EQ(Zads("report 7:4:5 --3des").exitCode, 0);
  Outcome clicks = Zads("clicks");
  ASSERT_EQ(clicks.exitCode, 0) << clicks.err;
  EXPECT_NE(clicks.out.find("7   7       15     2"), std::string::npos) << clicks.out;
  EXPECT_NE(clicks.out.find("rows drained"), std::string::npos) << clicks.out;
  EXPECT_NE(clicks.out.find("2 reports"), std::string::npos) << clicks.out;
}

TEST_F(Cli, LogShowsOneLinePerRecordAndFollowsARotation) {
  ASSERT_EQ(Zads("keepalive").exitCode, 0);
  ASSERT_TRUE(host_.WaitForLog("Call [ZADC_KEEP_ALIVE]", 1, 5000));
  Outcome log = Zads("log " + Quote(host_.LogPath()));
  ASSERT_EQ(log.exitCode, 0) << log.err;
  EXPECT_NE(log.out.find("客户机:[127.0.0.20]"), std::string::npos);
  EXPECT_NE(log.out.find("  [20070315]: Starting ADS Io Data-Service....\n"), std::string::npos) << log.out;
  // Records in the log end in carriage returns and blank lines; the tool's output must have
  // neither, so that one record is one line.
  EXPECT_EQ(log.out.find('\r'), std::string::npos);
  EXPECT_EQ(log.out.find("\n\n"), std::string::npos);
  // ZADS_DRIVE_C finds it as the host does; -n keeps the last records
  Outcome last = Shell("ZADS_DRIVE_C=" + Quote(host_.folder()) + " " + Tool() + " log -n 1");
  ASSERT_EQ(last.exitCode, 0) << last.err;
  EXPECT_EQ(zads_test::CountOf(last.out, "\n"), 1u) << last.out;
  Outcome json = Zads("log --json -n 2 " + Quote(host_.LogPath()));
  EXPECT_TRUE(IsJson(json.out)) << json.out;
  EXPECT_EQ(json.out.find("{\"time\":\""), 0u) << json.out;

  // --follow across a rotation: the live file renamed to .1, a new one made.
  std::string file = Path("rotating.log");
  // Builds a record in the log's own form. The fixed time makes the printed lines predictable.
  auto record = [](const std::string& m) { return "ADS1.0 [2026-12-22 09:15:02] [" + m + "]\r\n\r\n"; };
  zads_test::WriteFile(file, record("one") + record("two"));
  // After one second the file is renamed, "three" is added to the renamed file and "four" starts
  // the new one; a second later "five" follows. To print all five in order, the tool must finish
  // reading the renamed file before it turns to the new one.
  std::string script = "( sleep 1; mv '" + file + "' '" + file + ".1'; printf '" + record("three") +
                       "' >> '" + file + ".1'; printf '" + record("four") + "' > '" + file + "'; sleep 1; printf '" +
                       record("five") + "' >> '" + file + "' ) & " + Tool() + " log --follow " + Quote(file);
  // The script needs a subshell and a background job, which env cannot run as a command, so it
  // goes into a file that bash runs.
  zads_test::WriteFile(Path("follow.sh"), script);
  // Following never ends by itself. Four seconds leave about two after the last write for "five"
  // to be picked up.
  Outcome follow = Shell("bash " + QPath("follow.sh"), 4);
  EXPECT_EQ(follow.exitCode, 124);  // ended by the timeout
  EXPECT_EQ(follow.out, "2026-12-22 09:15:02  one\n2026-12-22 09:15:02  two\n2026-12-22 09:15:02  three\n"
                        "2026-12-22 09:15:02  four\n2026-12-22 09:15:02  five\n");

  // --follow starts with the last 10 records, as tail -F does; -n changes it.
  std::string many;
  // Twelve records are two more than the default shows, so the output must begin with r3 and hold
  // ten lines.
  for (int i = 1; i <= 12; ++i) many += record("r" + std::to_string(i));
  zads_test::WriteFile(file, many);
  Outcome ten = Shell(Tool() + " log --follow " + Quote(file), 1);
  EXPECT_EQ(ten.exitCode, 124);
  EXPECT_EQ(zads_test::CountOf(ten.out, "\n"), 10u) << ten.out;
  EXPECT_EQ(ten.out.find("2026-12-22 09:15:02  r3\n"), 0u) << ten.out;
  Outcome two = Shell(Tool() + " log -f -n 2 " + Quote(file), 1);
  EXPECT_EQ(two.out, "2026-12-22 09:15:02  r11\n2026-12-22 09:15:02  r12\n");
}

TEST_F(Cli, RebootAndSighupRestartTheEngine) {
  Outcome reboot = Zads("reboot");
  ASSERT_EQ(reboot.exitCode, 0) << reboot.err;
  // Start line number two is the one after the reboot, as SetUp's start wrote the first. The log
  // line alone does not prove that the port is open again, so WaitForPort follows before the next
  // command.
  EXPECT_TRUE(host_.WaitForLog(kStartLine, 2, 10000)) << host_.ReadLog();
  EXPECT_TRUE(host_.WaitForLog(kStopLine, 1, 1000));
  ASSERT_TRUE(zads_test::WaitForPort(10000));
  EXPECT_EQ(Zads("keepalive").exitCode, 0);
  // The signal must restart the engine inside the same process; SIGHUP left to its default action
  // would end the host and the third start line would not come.
  kill(host_.pid(), SIGHUP);
  EXPECT_TRUE(host_.WaitForLog(kStartLine, 3, 10000)) << host_.ReadLog();
  ASSERT_TRUE(zads_test::WaitForPort(10000));
  EXPECT_EQ(Zads("keepalive").exitCode, 0);
  EXPECT_NE(host_.ReadOutput().find("restart requested (SIGHUP)"), std::string::npos) << host_.ReadOutput();
}

TEST_F(Cli, HostRefusesWhatItCannotServe) {
  // The second host gets its own folder for the program, its library and its log, so the port is
  // the one thing it has to share with the running host.
  std::string copy = Path("second/");
  ASSERT_EQ(std::system(("mkdir -p '" + copy + "' && cp '" + zads_test::BuildDir() + "zads-host' '" +
                         zads_test::BuildDir() + "libzads.so' '" + copy + "'").c_str()), 0);
  std::string host = "ZADS_DRIVE_C=" + Quote(copy) + " " + Quote(copy + "zads-host");
  Outcome second = Shell(host, 20);
  // Exit 1 marks a port in use, while the bad settings below give exit 2. The port is still taken
  // during those runs, so their results also show that settings are judged before the port.
  EXPECT_EQ(second.exitCode, 1);
  EXPECT_EQ(second.FirstLine(), "zads-host: port 9465 on every interface is in use (another zads-host, or "
                                "another program, listens on it); not starting");
  EXPECT_EQ(Zads("keepalive").exitCode, 0);  // the first one still serves

  // A prefix length of /33 is impossible because an IPv4 address has 32 bits.
  Outcome bad = Shell("ZADS_ALLOWED_CLIENTS=10.0.0.0/33 " + host, 20);
  EXPECT_EQ(bad.exitCode, 2);
  // The first 50 characters are exactly the expected text; the explanation after it is left open.
  EXPECT_EQ(bad.FirstLine().substr(0, 50), "zads-host: ZADS_ALLOWED_CLIENTS: '10.0.0.0/33' is ");
  Outcome listen = Shell("ZADS_LISTEN_ADDRESS=10.1 " + host, 20);
  EXPECT_EQ(listen.exitCode, 2);
  EXPECT_EQ(listen.FirstLine(), "zads-host: ZADS_LISTEN_ADDRESS='10.1' is not a dotted IPv4 address (e.g. "
                                "192.168.1.10); not starting");
  Outcome noLog = Shell("ZADS_DRIVE_C=/nonexistent/folder " + Quote(copy + "zads-host"), 20);
  EXPECT_EQ(noLog.exitCode, 2);
  EXPECT_NE(noLog.FirstLine().find("the log folder /nonexistent/folder/ does not exist"), std::string::npos)
      << noLog.FirstLine();
  Outcome version = Shell(Quote(copy + "zads-host") + " --version");
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.FirstLine(), "zads-host 1.1.0");
}

// The host refuses to start (exit 2) when the engine could not write its
// log or its store, and says which folder, as which user, and what to set.
// As root permission bits do not stop a write: then the cases that need
// them run the host as nobody (setpriv), else as ourselves on folders made
// read-only.
TEST_F(Cli, HostRefusesFoldersItCannotWrite) {
  const bool root = geteuid() == 0;
  const bool asNobody = root && std::system("command -v setpriv >/dev/null 2>&1") == 0;
  // The refusal names the user, so the test has to know it. id -un ends its output with a newline,
  // which is cut off.
  const std::string user = asNobody ? "nobody" : Shell("id -un").out.substr(0, Shell("id -un").out.find('\n'));
  // This prefix goes between the environment settings and the program, so the host keeps its
  // settings but runs without root's rights or extra groups.
  const std::string as = asNobody ? "setpriv --reuid=nobody --regid=nogroup --clear-groups " : "";
  // The host running as nobody has to pass through this folder to reach its program and its log
  // folder.
  ASSERT_EQ(std::system(("chmod 0755 " + Quote(tmp_.path())).c_str()), 0);
  struct Case {
    const char* name;
    const char* setup;     // shell commands on the copy's folder $D and $W, a folder anyone writes
    const char* drive;     // ZADS_DRIVE_C: "D" or "W"
    bool permissions;      // needs permission bits to hold
    const char* expected;  // in the refusal, with $D and $USER replaced
  };
  // Each case breaks one thing. Where the store is at fault, ZADS_DRIVE_C points to $W so that the
  // log can be written and does not fail first. The first two cases use a wrong file type, which
  // stops root as well, so they need no permission bits.
  const Case cases[] = {
      {"the log file is a folder", "mkdir $W/zadslog.log", "W", false,
       "the log file $W/zadslog.log cannot be written by user $USER (Is a directory): make $W/ writable by "
       "$USER, or set ZADS_DRIVE_C to another folder (now $W); not starting"},
      {"the store is a file", "touch $D/ZormADSPath", "W", false,
       "the store folder $D/ZormADSPath/ cannot be written by user $USER (Not a directory)"},
      {"the log folder is not writable", "chmod 0555 $D", "D", true,
       "the log file $D/zadslog.log cannot be written by user $USER (Permission denied)"},
      {"the store cannot be made", "chmod 0555 $D", "W", true,
       "the store folder $D/ZormADSPath/ does not exist and user $USER cannot make it in $D/ (Permission "
       "denied): make $D/ writable by $USER, or run zads-host from a folder"},
      {"the store is not writable", "mkdir $D/ZormADSPath && chmod 0555 $D/ZormADSPath", "W", true,
       "the store folder $D/ZormADSPath/ cannot be written by user $USER (Permission denied)"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.permissions && root && !asNobody) continue;  // root without setpriv: the bits do not hold
    // The first name uses n before the increment in the second, so both folders of a case carry
    // the same number. A skipped case takes no number.
    const std::string d = Path("folders" + std::to_string(n)), w = Path("anyone" + std::to_string(n++));
    // The copies are made before c.setup runs, because some setups take away the right to write in
    // $D. Quoting the whole line again lets the inner quotes close and reopen the outer ones, so
    // bash sees the paths unquoted and they must hold no spaces.
    std::string setup = std::string("D=") + Quote(d) + " W=" + Quote(w) + "; mkdir -m 0755 \"$D\" && " +
                        "mkdir -m 0777 \"$W\" && cp " + Quote(zads_test::BuildDir() + "zads-host") + " " +
                        Quote(zads_test::BuildDir() + "libzads.so") + " \"$D\" && " + c.setup;
    ASSERT_EQ(std::system(("bash -c " + Quote(setup)).c_str()), 0);
    // The output files are opened by the calling shell before the user changes, so the host as
    // nobody needs no right to write them.
    Outcome r = Shell(std::string("ZADS_DRIVE_C=") + Quote(c.drive[0] == 'D' ? d : w) + " " + as +
                          Quote(d + "/zads-host"),
                      20);
    std::string expected = c.expected;
    // Each loop replaces until the mark is gone, which ends because the inserted path or user name
    // does not hold the mark itself.
    for (size_t at; (at = expected.find("$D")) != std::string::npos;) expected.replace(at, 2, d);
    for (size_t at; (at = expected.find("$W")) != std::string::npos;) expected.replace(at, 2, w);
    for (size_t at; (at = expected.find("$USER")) != std::string::npos;) expected.replace(at, 5, user);
    EXPECT_EQ(r.exitCode, 2) << r.err;
    // 11 is the length of "zads-host: ". Some expected texts leave out the end of the message, so
    // the line is cut to the same length before comparing.
    EXPECT_EQ(r.FirstLine().substr(0, 11 + expected.size()), "zads-host: " + expected);
    EXPECT_EQ(r.out, "");  // never "running"
    // The check makes no store folder.
    if (std::string(c.setup).find("ZormADSPath") == std::string::npos) {
      EXPECT_FALSE(PL_IsFolder((d + "/ZormADSPath").c_str()));
    }
  }
  EXPECT_EQ(Zads("keepalive").exitCode, 0);  // the running host was never disturbed
  std::system(("chmod -R u+w " + Quote(tmp_.path())).c_str());  // so that it can be removed
}

TEST_F(Cli, OnlyAllowedNetworksAreAdmitted) {
  int code = -1;
  std::string error;
  ASSERT_TRUE(host_.Stop(&code, &error)) << error;
  setenv("ZADS_ALLOWED_CLIENTS", "127.0.0.20/32, 127.0.0.248/30", 1);  // the probe is 127.0.0.250
  bool started = host_.Start(&error);
  // Removed before the result is checked, because a failing ASSERT leaves the test at once and the
  // setting would reach hosts started by later tests.
  unsetenv("ZADS_ALLOWED_CLIENTS");
  ASSERT_TRUE(started) << error;
  EXPECT_EQ(Zads("keepalive").exitCode, 0);
  Outcome outside = Shell(Tool() + " --source 127.0.0.30 --timeout 5000 keepalive");
  EXPECT_EQ(outside.exitCode, 3) << outside.err;
  EXPECT_EQ(outside.FirstLine(), "zads: the engine closed the connection without a reply: this client's address "
                                 "may be outside the host's allowed networks (ZADS_ALLOWED_CLIENTS), or the "
                                 "engine's table of 900 clients is full");
  // Gives a late log line time to be written, so that finding no trace of the refused address
  // means more than having looked too early.
  PL_Sleep(200);
  EXPECT_EQ(host_.ReadLog().find("127.0.0.30"), std::string::npos) << host_.ReadLog();
  EXPECT_NE(host_.ReadOutput().find("clients: 127.0.0.20/32, 127.0.0.248/30"), std::string::npos);
}

}  // namespace
