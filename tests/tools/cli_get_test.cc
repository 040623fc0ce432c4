// zads get and get-pack against a host started for each test: a download
// replaces its file only with a whole one, never writes outside the folder
// it was given, and keeps its JSON out of the data on standard output.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/host_process.h"
#include "support/test_env.h"

namespace {

namespace fs = std::filesystem;

constexpr char kGood[] = "the good one, which no failed download may touch";

struct Outcome {
  int exitCode = -1;
  std::string out, err;
  std::string FirstLine() const {
    const std::string& text = exitCode == 0 ? out : err;
    return text.substr(0, text.find('\n'));
  }
  std::string LastErrLine() const {
    std::string text = err;
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text.substr(text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1);
  }
};

std::string Quote(const std::string& s) { return "'" + s + "'"; }

std::string Bytes(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 977) & 0xFF);
  return s;
}

// Every path under root, relative, folders with a trailing '/'.
std::set<std::string> Tree(const std::string& root) {
  std::set<std::string> names;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    std::string name = it->path().lexically_relative(root).string();
    names.insert(it->is_directory() && !it->is_symlink() ? name + "/" : name);
  }
  return names;
}

class CliGet : public ::testing::Test {
 protected:
  void SetUp() override {
    if (zads_test::HostProcess::External()) GTEST_SKIP() << "runs the native tool and host";
    std::string error;
    ASSERT_TRUE(host_.Start(&error)) << error;
    data_ = Bytes(70000);
    zads_test::WriteFile(Path("spring.bin"), data_);
    Outcome put = Zads(tmp_.path(), "put Spring " + QPath("spring.bin") + " --version 1-0 --add-header");
    ASSERT_EQ(put.exitCode, 0) << put.err;
    ASSERT_EQ(Zads(tmp_.path(), "get Spring -o " + QPath("spring.dat")).exitCode, 0);
    stored_ = zads_test::ReadFile(Path("spring.dat"));  // header + data
    ASSERT_EQ(stored_.size(), 64 + data_.size());
  }

  void TearDown() override {
    if (!host_.running()) return;
    int code = -1;
    std::string error;
    EXPECT_TRUE(host_.Stop(&code, &error)) << error;
    EXPECT_EQ(code, 0) << host_.ReadOutput();
  }

  // Runs build/zads in the folder with the arguments (quoted for the shell).
  Outcome Zads(const std::string& folder, const std::string& args, const std::string& from = "127.0.0.20") {
    std::string out = tmp_.path() + "/out", err = tmp_.path() + "/err";
    std::string cmd = "timeout 60 env -C " + Quote(folder) + " " + Tool() + " --from " + from +
                      " --timeout 5000 " + args + " >'" + out + "' 2>'" + err + "' </dev/null";
    int status = std::system(cmd.c_str());
    Outcome r;
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = zads_test::ReadFile(out);
    r.err = zads_test::ReadFile(err);
    return r;
  }

  std::string Tool() { return Quote(zads_test::BuildDir() + "zads"); }
  std::string Path(const std::string& name) { return tmp_.path() + "/" + name; }
  std::string QPath(const std::string& name) { return Quote(Path(name)); }

  // A fresh folder with keep.dat (kGood) and an empty subfolder a/.
  std::string Case(const std::string& name) {
    std::string folder = Path(name);
    fs::create_directories(folder + "/a");
    zads_test::WriteFile(folder + "/keep.dat", kGood);
    return folder;
  }

  zads_test::HostProcess host_;
  zads_test::TempDir tmp_;
  std::string data_, stored_;
};

// The ways a download used to destroy a file or leave one where it was not
// asked for. Each runs in a folder of its own (keep.dat and a/); afterwards
// the folder holds exactly what it held, keep.dat as it was.
TEST_F(CliGet, AFailedDownloadLeavesTheFolderAsItWas) {
  struct Stray {
    const char* what;
    const char* in;  // the subfolder to run in ("" the case folder)
    std::string args;
    int exitCode;
    std::string firstLine;
  };
  const std::vector<Stray> table = {
      {"a missing ad over an existing file", "", "get Missing -o keep.dat", 1,
       "zads: 2 (file not found): no file Missing in the store"},
      {"a missing ad under its default name", "a", "get Nope", 1,
       "zads: 2 (file not found): no file Nope in the store"},
      {"no engine on the port", "", "--port 9 get Spring -o keep.dat", 3,
       "zads: Connection refused (10061): connect to 127.0.0.1:9"},
      {"no client package", "a", "get-pack client", 1,
       "zads: 2 (file not found): no file client package in the store"},
      {"no client package over an existing file", "", "get-pack client -o keep.dat", 1,
       "zads: 2 (file not found): no file client package in the store"},
      {"a name with a folder part", "a", "get ../up", 2,
       "zads: the engine refuses the name '../up': it holds '/', and no name may hold \\ / : * ? \" < > | or a "
       "control character (see zads --help)"},
      {"a name with a folder part and -o", "a", "get ../up -o ../keep.dat", 2, ""},
      {"the parent folder", "a", "get ..", 2,
       "zads: the engine refuses the name '..': '.' and '..' name folders, not files (see zads --help)"},
      {"a device", "a", "get CON", 2,
       "zads: the engine refuses the name 'CON': it names a device (CON, PRN, AUX, NUL, COM1-COM9, LPT1-LPT9, "
       "CONIN$, CONOUT$, also followed by a dot or an extension) (see zads --help)"},
      {"an upload's temporary name", "a", "get 'up~'", 2,
       "zads: the engine refuses the name 'up~': it holds '~', which the store keeps for the temporary file of an "
       "upload (NAME~.dat) and for short 8.3 names (see zads --help)"},
      {"an absolute name", "a", "get /tmp/x", 2, ""},
      {"a folder as the output", "", "get Spring -o a", 4,
       "zads: cannot write a: it is a folder (give a file name with -o)"},
      {"an output in a folder that does not exist", "", "get Spring -o nowhere/keep.dat", 4, ""},
  };
  int n = 0;
  for (const Stray& c : table) {
    SCOPED_TRACE(c.what);
    std::string folder = Case("case" + std::to_string(n++));
    const std::set<std::string> before = Tree(folder);
    Outcome r = Zads(folder + "/" + c.in, c.args);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
    if (!c.firstLine.empty()) {
      EXPECT_EQ(r.FirstLine(), c.firstLine);
    }
    EXPECT_EQ(Tree(folder), before);
    EXPECT_EQ(zads_test::ReadFile(folder + "/keep.dat"), kGood);
  }
  // nothing strayed above the case folders either
  EXPECT_FALSE(fs::exists(Path("up.dat")));
  EXPECT_FALSE(fs::exists(Path("up")));
}

// A connection the engine closes (here: an address outside the allowed
// networks) fails the download as any other failure.
TEST_F(CliGet, AClosedConnectionLeavesTheTargetAsItWas) {
  int code = -1;
  std::string error;
  ASSERT_TRUE(host_.Stop(&code, &error)) << error;
  setenv("ZADS_ALLOWED_CLIENTS", "127.0.0.20/32, 127.0.0.248/30", 1);  // the probe is 127.0.0.250
  bool started = host_.Start(&error);
  unsetenv("ZADS_ALLOWED_CLIENTS");
  ASSERT_TRUE(started) << error;
  std::string folder = Case("closed");
  const std::set<std::string> before = Tree(folder);
  Outcome r = Zads(folder, "get Spring -o keep.dat", "127.0.0.30");
  EXPECT_EQ(r.exitCode, 3) << r.err;
  EXPECT_EQ(Tree(folder), before);
  EXPECT_EQ(zads_test::ReadFile(folder + "/keep.dat"), kGood);
}

// A whole download replaces the file; a link stays a link and the file it
// points to is replaced; a device is written, never replaced.
TEST_F(CliGet, AWholeDownloadReplacesTheTarget) {
  std::string folder = Case("whole");
  Outcome r = Zads(folder, "get Spring -o keep.dat");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.FirstLine(), "Spring: 70064 bytes -> keep.dat");
  EXPECT_TRUE(zads_test::ReadFile(folder + "/keep.dat") == stored_);
  EXPECT_EQ(Zads(folder + "/a", "get Spring").exitCode, 0);  // the default name, in this folder
  EXPECT_TRUE(zads_test::ReadFile(folder + "/a/Spring.dat") == stored_);

  zads_test::WriteFile(folder + "/real.dat", kGood);
  fs::create_symlink("real.dat", folder + "/link.dat");
  ASSERT_EQ(Zads(folder, "get Spring -o link.dat").exitCode, 0);
  EXPECT_TRUE(fs::is_symlink(folder + "/link.dat"));
  EXPECT_TRUE(zads_test::ReadFile(folder + "/real.dat") == stored_);

  Outcome null = Zads(folder, "get Spring -o /dev/null");
  EXPECT_EQ(null.exitCode, 0) << null.err;
  struct stat st;
  ASSERT_EQ(stat("/dev/null", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  EXPECT_EQ(Tree(folder), (std::set<std::string>{"a/", "a/Spring.dat", "keep.dat", "link.dat", "real.dat"}));
}

// SIGINT or SIGTERM in the middle of a large download: the old file stays,
// the part file goes, the tool says so and exits 130. The tool is stopped
// (SIGSTOP) once its part file holds data, so the signal lands mid-transfer
// however fast the loopback is.
TEST_F(CliGet, AnInterruptedDownloadLeavesTheOldFile) {
#ifdef __SANITIZE_THREAD__
  // ThreadSanitizer defers a signal's handler until the thread that takes
  // it enters the runtime, and runs the tool many times slower: the transfer
  // can then end whole before the interrupt is taken (seen once), which
  // says nothing of the interrupt. The other builds run it.
  GTEST_SKIP() << "ThreadSanitizer defers signal handlers";
#endif
  std::string big = Path("big.bin");
  ASSERT_EQ(std::system(("head -c 33554368 /dev/urandom >'" + big + "'").c_str()), 0);
  ASSERT_EQ(Zads(tmp_.path(), "put Big " + QPath("big.bin") + " --version 1-0 --add-header").exitCode, 0);
  for (int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(strsignal(signal));
    std::string folder = Case(std::string("interrupt") + std::to_string(signal));
    bool caught = false;
    for (int attempt = 0; attempt < 5 && !caught; ++attempt) {
      std::string out = folder + "/../out", err = folder + "/../err";
      pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        if (chdir(folder.c_str()) != 0) _exit(99);
        int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(o, 1);
        dup2(e, 2);
        std::string tool = zads_test::BuildDir() + "zads";
        execl(tool.c_str(), tool.c_str(), "--from", "127.0.0.20", "get", "Big", "-o", "keep.dat",
              static_cast<char*>(nullptr));
        _exit(98);
      }
      // wait (at most 10 s) for a part file with data, then freeze the tool
      std::string part;
      for (int i = 0; i < 10000 && part.empty(); ++i) {
        for (const std::string& name : Tree(folder)) {
          std::error_code ec;
          if (name.ends_with(".part") && fs::file_size(folder + "/" + name, ec) > 0 && !ec) part = name;
        }
        if (part.empty()) PL_Sleep(1);
      }
      kill(pid, SIGSTOP);
      caught = !part.empty() && fs::exists(folder + "/" + part);  // not yet renamed
      if (caught) kill(pid, signal);
      kill(pid, SIGCONT);
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      if (!caught) {
        zads_test::WriteFile(folder + "/keep.dat", kGood);  // the download won the race: again
        continue;
      }
      ASSERT_TRUE(WIFEXITED(status)) << "ended by a signal";
      EXPECT_EQ(WEXITSTATUS(status), 130);
      EXPECT_NE(zads_test::ReadFile(err).find("zads: interrupted: the partial download was removed and "
                                              "keep.dat is as it was"),
                std::string::npos)
          << zads_test::ReadFile(err);
      EXPECT_EQ(Tree(folder), (std::set<std::string>{"a/", "keep.dat"}));
      EXPECT_EQ(zads_test::ReadFile(folder + "/keep.dat"), kGood);
    }
    EXPECT_TRUE(caught) << "the download always ended before the signal";
  }
}

// -o -: standard output is the data and nothing else; the JSON object, of
// a success or a failure, is the last line of standard error. A terminal is
// refused unless --force-binary.
TEST_F(CliGet, StandardOutputHoldsOnlyTheData) {
  Outcome ok = Zads(tmp_.path(), "--json get Spring -o -");
  ASSERT_EQ(ok.exitCode, 0) << ok.err;
  EXPECT_TRUE(ok.out == stored_);
  EXPECT_EQ(ok.LastErrLine().rfind("{\"ok\":true,\"file\":\"-\",\"size\":70064,\"mtime\":", 0), 0u) << ok.err;
  Outcome missing = Zads(tmp_.path(), "get Missing -o - --json");
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.LastErrLine().rfind("{\"ok\":false,\"exit\":1,\"error\":{\"code\":2,", 0), 0u) << missing.err;
  Outcome pack = Zads(tmp_.path(), "get-pack client -o - --json");
  EXPECT_EQ(pack.exitCode, 1);
  EXPECT_EQ(pack.out, "");
  EXPECT_EQ(pack.LastErrLine().rfind("{\"ok\":false,\"exit\":1,", 0), 0u) << pack.err;
  // other commands keep their JSON on standard output
  Outcome versions = Zads(tmp_.path(), "--json versions");
  EXPECT_EQ(versions.out.rfind("{\"ok\":true", 0), 0u) << versions.out;

  if (std::system("command -v script >/dev/null 2>&1") != 0) GTEST_SKIP() << "no script(1) for a terminal";
  // script(1) gives the tool a terminal as its standard output
  auto onTerminal = [&](const std::string& args) {
    std::string out = Path("tty.out");
    std::string cmd = "timeout 60 script -qec \"" + Tool() + " --from 127.0.0.20 --timeout 5000 " + args +
                      "\" /dev/null >'" + out + "' 2>&1 </dev/null";
    int status = std::system(cmd.c_str());
    Outcome r;
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = zads_test::ReadFile(out);
    return r;
  };
  Outcome refused = onTerminal("get Spring -o -");
  EXPECT_EQ(refused.exitCode, 2) << refused.out;
  EXPECT_NE(refused.out.find("not writing binary data to a terminal"), std::string::npos) << refused.out;
  Outcome forced = onTerminal("get Spring -o - --force-binary");
  EXPECT_EQ(forced.exitCode, 0) << forced.out;
}

}  // namespace
