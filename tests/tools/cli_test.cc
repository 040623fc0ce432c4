// The zads command-line client against a host started for each test.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "support/host_process.h"
#include "support/test_env.h"

namespace {

constexpr char kStopLine[] = "[20070315]: Closing ADS Io Data-Service....\n";
constexpr char kStartLine[] = "[20070315]: Starting ADS Io Data-Service....\n";

struct Outcome {
  int exitCode = -1;
  std::string out, err;
};

class Cli : public ::testing::Test {
 protected:
  void SetUp() override {
    if (zads_test::HostProcess::External()) GTEST_SKIP() << "runs the native tool and host";
    std::string error;
    ASSERT_TRUE(host_.Start(&error)) << error;
  }

  void TearDown() override {
    if (!host_.running()) return;
    int code = -1;
    std::string error;
    EXPECT_TRUE(host_.Stop(&code, &error)) << error;
    EXPECT_EQ(code, 0) << host_.ReadOutput();
    EXPECT_NE(host_.ReadLog().find(kStopLine), std::string::npos);
  }

  // Runs build/zads with the arguments (already quoted for the shell), from
  // the loopback address of this test, ended after the given seconds.
  Outcome Zads(const std::string& args, int seconds = 60) {
    std::string out = tmp_.path() + "/out", err = tmp_.path() + "/err";
    std::string cmd = "timeout " + std::to_string(seconds) + " '" + zads_test::BuildDir() + "zads' --from 127.0.0.20 --timeout 5000 " +
                      args + " >'" + out + "' 2>'" + err + "' </dev/null";
    int status = std::system(cmd.c_str());
    Outcome r;
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = zads_test::ReadFile(out);
    r.err = zads_test::ReadFile(err);
    return r;
  }

  // True when python3 parses text as JSON (skips the check without python3).
  bool IsJson(const std::string& text) {
    if (std::system("command -v python3 >/dev/null 2>&1") != 0) return true;
    std::string file = tmp_.path() + "/json";
    zads_test::WriteFile(file, text);
    std::string cmd = "python3 -c 'import json,sys; json.load(open(sys.argv[1]))' '" + file + "' 2>/dev/null";
    return std::system(cmd.c_str()) == 0;
  }

  std::string Path(const std::string& name) { return tmp_.path() + "/" + name; }

  zads_test::HostProcess host_;
  zads_test::TempDir tmp_;
};

std::string Bytes(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 977) & 0xFF);
  return s;
}

TEST_F(Cli, PutThenGetRoundTripsAFileAndVersionsShowsIt) {
  std::string bytes = Bytes(100000);
  zads_test::WriteFile(Path("in.bin"), bytes);
  Outcome put = Zads("put Spring '" + Path("in.bin") + "' --version 3-1");
  ASSERT_EQ(put.exitCode, 0) << put.err;
  Outcome get = Zads("get Spring -o '" + Path("back.bin") + "'");
  ASSERT_EQ(get.exitCode, 0) << get.err;
  EXPECT_TRUE(zads_test::ReadFile(Path("back.bin")) == bytes);
  Outcome versions = Zads("versions");
  ASSERT_EQ(versions.exitCode, 0) << versions.err;
  EXPECT_NE(versions.out.find("Spring  3-1"), std::string::npos) << versions.out;

  zads_test::WriteFile(Path("pack.bin"), bytes.substr(0, 70000));
  Outcome pack = Zads("put-pack client '" + Path("pack.bin") + "' --version 2-7");
  ASSERT_EQ(pack.exitCode, 0) << pack.err;
  Outcome getPack = Zads("get-pack client -o '" + Path("pack.back") + "'");
  ASSERT_EQ(getPack.exitCode, 0) << getPack.err;
  EXPECT_TRUE(zads_test::ReadFile(Path("pack.back")) == bytes.substr(0, 70000));
  EXPECT_NE(Zads("versions").out.find("client package  2-7"), std::string::npos);
}

TEST_F(Cli, FailuresExitNonZeroWithTheResultAndItsMeaning) {
  Outcome fresh = Zads("get SPRING -o '" + Path("x") + "'");  // not even a store folder yet
  EXPECT_EQ(fresh.exitCode, 1);
  EXPECT_NE(fresh.err.find("3 (path not found): no file SPRING in the store"), std::string::npos) << fresh.err;
  ASSERT_EQ(Zads("put Other /dev/null --version 1-0").exitCode, 0);
  Outcome get = Zads("get SPRING -o '" + Path("x") + "'");
  EXPECT_EQ(get.exitCode, 1);
  EXPECT_NE(get.err.find("2 (file not found): no file SPRING in the store"), std::string::npos) << get.err;

  Outcome bad = Zads("put 'a/b' /dev/null --version 1-0");
  EXPECT_EQ(bad.exitCode, 1);
  EXPECT_NE(bad.err.find("123 (invalid name)"), std::string::npos) << bad.err;

  Outcome usage = Zads("put Spring /dev/null");
  EXPECT_EQ(usage.exitCode, 2);
  EXPECT_NE(usage.err.find("--version"), std::string::npos);

  Outcome refused = Zads("--port 9 versions");
  EXPECT_EQ(refused.exitCode, 3);
  EXPECT_NE(refused.err.find("connection refused"), std::string::npos) << refused.err;

  Outcome notNow = Zads("may-send-clicks");
  EXPECT_EQ(notNow.exitCode, 1);
  EXPECT_NE(notNow.out.find("not now (5)"), std::string::npos) << notNow.out;
  EXPECT_EQ(notNow.err.find("access denied"), std::string::npos);
}

TEST_F(Cli, JsonOutputParses) {
  zads_test::WriteFile(Path("in.bin"), Bytes(5000));
  for (const std::string& args :
       {std::string("put Autumn '") + Path("in.bin") + "' --version 1-2 --json", std::string("versions --json"),
        std::string("report 5:1:2 6:3:4 --json"), std::string("report 5:1:1 --3des --json"),
        std::string("clicks --json"), std::string("elect --json"), std::string("may-send-clicks --json"),
        std::string("get Missing --json -o '") + Path("m") + "'", std::string("keepalive --json")}) {
    SCOPED_TRACE(args);
    Outcome r = Zads(args);
    EXPECT_TRUE(r.exitCode == 0 || r.exitCode == 1) << r.err;
    EXPECT_TRUE(IsJson(r.out)) << r.out;
  }
  Outcome versions = Zads("versions --json");
  EXPECT_NE(versions.out.find("\"name\":\"Autumn\",\"version\":\"1-2\""), std::string::npos) << versions.out;
}

TEST_F(Cli, ReportsAreDrainedAsATable) {
  ASSERT_EQ(Zads("report 7:3:10 8:1:2").exitCode, 0);
  ASSERT_EQ(Zads("report 7:4:5 --3des").exitCode, 0);
  Outcome clicks = Zads("clicks");
  ASSERT_EQ(clicks.exitCode, 0) << clicks.err;
  EXPECT_NE(clicks.out.find("7   7       15     2"), std::string::npos) << clicks.out;
  EXPECT_NE(clicks.out.find("2 reports"), std::string::npos) << clicks.out;
  EXPECT_EQ(Zads("report 7:x:1").exitCode, 2);
}

TEST_F(Cli, LogIsShownAsUtf8) {
  ASSERT_EQ(Zads("keepalive").exitCode, 0);
  ASSERT_TRUE(host_.WaitForLog("Call [ZADC_KEEP_ALIVE]", 1, 5000));
  Outcome log = Zads("log '" + host_.LogPath() + "'");
  ASSERT_EQ(log.exitCode, 0) << log.err;
  EXPECT_NE(log.out.find("客户机:[127.0.0.20]"), std::string::npos);
  EXPECT_NE(log.out.find("] [" + std::string(kStartLine) + "]\n"), std::string::npos);
  EXPECT_EQ(log.out.find('\r'), std::string::npos);
  // --follow shows the same records and keeps running until it is ended.
  Outcome follow = Zads("log --follow '" + host_.LogPath() + "'", 1);
  EXPECT_EQ(follow.exitCode, 124);  // ended by the timeout
  EXPECT_NE(follow.out.find("客户机:[127.0.0.20]"), std::string::npos) << follow.out;
}

TEST_F(Cli, RebootRestartsTheEngine) {
  Outcome reboot = Zads("reboot");
  ASSERT_EQ(reboot.exitCode, 0) << reboot.err;
  EXPECT_TRUE(host_.WaitForLog(kStartLine, 2, 10000)) << host_.ReadLog();
  EXPECT_TRUE(host_.WaitForLog(kStopLine, 1, 1000));
  ASSERT_TRUE(zads_test::WaitForPort(10000));
  EXPECT_EQ(Zads("keepalive").exitCode, 0);
}

}  // namespace
