// The shipped man pages and bash completion of zads: the pages as the
// generator writes them from the programs' help, and the completion as bash
// runs it.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "support/host_process.h"
#include "support/test_env.h"

namespace {

const std::string kSource = ZADS_SOURCE_DIR;

// Runs a shell command; its standard output and exit code.
int Shell(const std::string& command, std::string* out) {
  zads_test::TempDir tmp;
  std::string file = tmp.path() + "/out";
  int status = std::system(("( " + command + " ) >'" + file + "' 2>&1").c_str());
  *out = zads_test::ReadFile(file);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

// The sections of a page, in order, and checks that hold for every page.
void CheckPage(const std::string& path, const std::vector<std::string>& sections,
               const std::vector<std::string>& commands) {
  SCOPED_TRACE(path);
  std::string text = zads_test::ReadFile(path);
  ASSERT_FALSE(text.empty());
  std::vector<std::string> found;
  std::map<std::string, int> entries;
  for (const std::string& line : Lines(text)) {
    if (line.rfind(".SH ", 0) == 0) found.push_back(line.substr(4));
    EXPECT_NE(line.rfind(".SS ", 0), 0u) << "a subsection: " << line;
    if (line.rfind(".B zads ", 0) == 0) ++entries[line];
  }
  EXPECT_EQ(found, sections);  // each once, in this order, and no other
  for (const std::string& c : commands) {
    SCOPED_TRACE(c);
    // once in SYNOPSIS and once in COMMANDS
    std::string roff;  // hyphens are minus signs on the page
    for (char ch : c) roff += ch == '-' ? std::string("\\-") : std::string(1, ch);
    int seen = 0;
    for (const auto& [line, n] : entries) {
      if (line.rfind(".B zads " + roff + " ", 0) == 0 || line == ".B zads " + roff) seen += n;
    }
    EXPECT_EQ(seen, 2);
  }
  // The help's closing notes stay prose: the old generator made a section
  // of each of their words.
  for (const char* bogus : {"zads Names", "zads GBK", "zads 3", "zads Exit"}) {
    EXPECT_EQ(text.find(bogus), std::string::npos) << bogus;
  }
  std::string out;
  if (Shell("command -v groff", &out) == 0) {
    EXPECT_EQ(Shell("groff -ww -man -Tutf8 -z '" + path + "'", &out), 0);
    EXPECT_EQ(out, "") << "groff warns";
  }
}

const std::vector<std::string> kCommands = {
    "versions", "ls", "stat", "status", "get", "get-pack", "put", "put-pack", "rm", "clear",
    "elect", "finish-upload", "may-send-clicks", "clicks", "report", "keepalive", "reboot",
    "log", "batch"};

TEST(ManPages, ReadLikeManPagesAsGeneratedAndAsShipped) {
  if (zads_test::HostProcess::External()) GTEST_SKIP() << "runs the native programs";
  std::string out;
  if (Shell("command -v python3", &out) != 0) GTEST_SKIP() << "the generator needs python3";
  zads_test::TempDir tmp;
  ASSERT_EQ(Shell("bash '" + kSource + "/tools/dev/gen-man.sh' '" + zads_test::BuildDir() + "' '" + tmp.path() +
                    "'", &out), 0) << out;
  const std::vector<std::string> zads = {"NAME", "SYNOPSIS", "DESCRIPTION", "COMMANDS", "OPTIONS",
                                         "EXIT STATUS", "ENVIRONMENT", "FILES", "EXAMPLES", "SEE ALSO"};
  std::vector<std::string> host = zads;
  host.erase(host.begin() + 3);  // no COMMANDS
  for (const std::string& folder : {tmp.path(), kSource + "/dist/man"}) {
    CheckPage(folder + "/zads.1", zads, kCommands);
    CheckPage(folder + "/zads-host.1", host, {});
  }
  // Every option of every command made it into the page.
  std::string page = zads_test::ReadFile(tmp.path() + "/zads.1");
  for (const char* option : {"\\-\\-add\\-header", "\\-\\-force", "\\-\\-3des", "\\-\\-follow", "\\-\\-yes",
                             "\\-\\-timeout MS", "\\-\\-source,\\-\\-from ADDR"}) {
    EXPECT_NE(page.find(option), std::string::npos) << option;
  }
}

// Completion: what bash offers for the words typed so far (the last one is
// being completed).
TEST(Completion, OffersWhatFitsWhereTheWordStands) {
  struct Case {
    std::string words;  // as a bash array body
    std::string offered;
  };
  const std::string globals = "--server --port --source --from --timeout --json --help";
  const std::vector<Case> cases = {
      {"build/zads ver", "versions"},
      {"/opt/zads/bin/zads ge", "get get-pack"},
      {"zads --json ke", "keepalive"},
      {"build/zads --", globals + " --version"},
      {"build/zads versions --", globals},           // global options after the command
      {"build/zads put X f --r", "--raw"},
      {"build/zads log -", globals + " -f --follow -n --lines"},
      {"build/zads --port ''", ""},                   // a value: nothing
      {"build/zads --port = ''", ""},                 // --port=, as bash splits it
      {"build/zads --server 10.0.0.1 --timeout ''", ""},
      {"build/zads put X f --version ''", ""},
      {"build/zads report 1:2:3 --seed ''", ""},
      {"build/zads log -n ''", ""},
      {"build/zads get ''", ""},                      // an ad name: the user's to type
      {"build/zads get-pack ''", "client"},
      {"build/zads put-pack s", "server"},
      {"build/zads help cl", "clear clicks"},
      {"build/zads --port 9 stat X --j", "--json"},
  };
  std::string script = "source '" + kSource + "/dist/completion/zads.bash'\n"
                       "t() { COMP_WORDS=(\"$@\"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _zads; "
                       "echo \"${COMPREPLY[*]}\"; }\n";
  for (const Case& c : cases) script += "t " + c.words + "\n";
  script += "complete -p zads build/zads\n";
  zads_test::TempDir tmp;
  zads_test::WriteFile(tmp.path() + "/t.sh", script);
  std::string out;
  ASSERT_EQ(Shell("bash --norc --noprofile '" + tmp.path() + "/t.sh'", &out), 0) << out;
  std::vector<std::string> lines = Lines(out);
  ASSERT_EQ(lines.size(), cases.size() + 2) << out;
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(lines[i], cases[i].offered) << cases[i].words;
  }
  EXPECT_EQ(lines[cases.size()], "complete -F _zads zads");
  EXPECT_EQ(lines[cases.size() + 1], "complete -F _zads build/zads");
}

}  // namespace
