// The host's and the tool's part of the contract (platform/host_support.h)
// that both backends share: GBK text, file identity, folders, the port
// probe. Cross-built for Windows too; what only POSIX does is in
// misc_test.cc.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/host_support.h"
#include "platform/platform.h"
#include "socket_probe.h"

namespace {

namespace fs = std::filesystem;

struct TextCase {
  const char* utf8;
  const char* gbk;
};

// Characters GBK holds, in both directions.
TEST(GbkTextTest, ConvertsBothWays) {
  const TextCase cases[] = {
      {"", ""},
      {"plain ASCII 0-9 \\/:*?", "plain ASCII 0-9 \\/:*?"},
      {"\xE6\x98\xA5\xE5\xA4\xA9", "\xB4\xBA\xCC\xEC"},  // 春天
      {"ad\xE5\xB9\xBF\xE5\x91\x8A.dat", "ad\xB9\xE3\xB8\xE6.dat"},  // 广告, ASCII around it
      {"\xE4\xB8\x80\xE4\xBA\x8C", "\xD2\xBB\xB6\xFE"},  // 一二
  };
  for (const TextCase& c : cases) {
    std::string gbk = "left over";
    EXPECT_TRUE(PL_Utf8ToGbk(c.utf8, &gbk)) << c.utf8;
    EXPECT_EQ(c.gbk, gbk) << c.utf8;
    EXPECT_EQ(c.utf8, PL_GbkToUtf8(c.gbk)) << c.utf8;
  }
}

// Text that is not UTF-8, or a character GBK has no code for, is refused.
TEST(GbkTextTest, RefusesWhatGbkCannotHold) {
  const char* refused[] = {
      "\xF0\x9F\x98\x80",      // an emoji
      "ok\xC3",                // cut inside a character
      "\xFF\xFE",              // not UTF-8 at all
      "a\xE2\x82\xACz\xF0\x9F\x98\x80",  // the last character is the one GBK lacks
  };
  for (const char* text : refused) {
    std::string gbk;
    EXPECT_FALSE(PL_Utf8ToGbk(text, &gbk)) << text;
  }
}

class HostFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = "host_support_test_" + std::to_string(PL_GetCurrentProcessId());
    fs::remove_all(folder_);
    ASSERT_TRUE(fs::create_directory(folder_));
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(folder_, ec);
  }
  std::string Make(const std::string& name, const std::string& content) {
    std::string path = folder_ + "/" + name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  std::string folder_;
};

// A file renamed keeps its identity; a file made anew under the old name
// has another one; folders and missing paths are no file.
TEST_F(HostFilesTest, IdentityFollowsTheFileNotThePath) {
  std::string log = Make("zadslog.log", "12345");
  PL_FileIdentity first = PL_GetFileIdentity(log.c_str());
  ASSERT_TRUE(first.exists);
  EXPECT_EQ(5u, first.size);
  EXPECT_TRUE(PL_SameFile(first, PL_GetFileIdentity(log.c_str())));

  fs::rename(log, log + ".1");
  EXPECT_FALSE(PL_GetFileIdentity(log.c_str()).exists);
  EXPECT_TRUE(PL_SameFile(first, PL_GetFileIdentity((log + ".1").c_str())));
  Make("zadslog.log", "1");
  PL_FileIdentity second = PL_GetFileIdentity(log.c_str());
  ASSERT_TRUE(second.exists);
  EXPECT_EQ(1u, second.size);
  EXPECT_FALSE(PL_SameFile(first, second));

  PL_FileIdentity none = PL_GetFileIdentity((folder_ + "/missing").c_str());
  EXPECT_FALSE(none.exists);
  EXPECT_FALSE(PL_SameFile(none, none));
  EXPECT_FALSE(PL_GetFileIdentity(folder_.c_str()).exists);
}

TEST_F(HostFilesTest, IsFolderOnlyForFolders) {
  std::string file = Make("a.dat", "x");
  EXPECT_TRUE(PL_IsFolder(folder_.c_str()));
  EXPECT_TRUE(PL_IsFolder("."));
  EXPECT_FALSE(PL_IsFolder(file.c_str()));
  EXPECT_FALSE(PL_IsFolder((folder_ + "/missing").c_str()));
  EXPECT_FALSE(PL_IsFolder(nullptr));
}

std::string Contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// What a download needs to replace a file only with a whole one: a new file
// that never opens an existing one, a rename over the target in one step,
// and the removal of a part file that is still open.
TEST_F(HostFilesTest, ANewFileReplacesItsTargetOnlyWhenRenamed) {
  const std::string target = Make("keep.dat", "the good one");
  const std::string part = folder_ + "/keep.dat.part";
  std::FILE* file = nullptr;
  std::string why;
  ASSERT_EQ(0u, PL_CreateNewFile(part.c_str(), &file, &why)) << why;
  ASSERT_NE(nullptr, file);
  ASSERT_EQ(3u, std::fwrite("new", 1, 3, file));
  ASSERT_EQ(0, std::fclose(file));
  // created exclusively: the second create changes nothing
  std::FILE* again = nullptr;
  EXPECT_EQ(PL_ERROR_FILE_EXISTS, PL_CreateNewFile(part.c_str(), &again, &why));
  EXPECT_EQ(nullptr, again);
  EXPECT_EQ(PL_ERROR_FILE_EXISTS, PL_CreateNewFile(target.c_str(), &again, &why));
  EXPECT_EQ("new", Contents(part));
  EXPECT_EQ("the good one", Contents(target));
  // no file in a folder that does not exist
  EXPECT_NE(0u, PL_CreateNewFile((folder_ + "/missing/x.part").c_str(), &again, &why));
  EXPECT_FALSE(why.empty());

  ASSERT_EQ(0u, PL_ReplaceFile(part.c_str(), target.c_str(), &why)) << why;
  EXPECT_EQ("new", Contents(target));
  EXPECT_FALSE(fs::exists(part));
  EXPECT_NE(0u, PL_ReplaceFile(part.c_str(), target.c_str(), &why));  // nothing to move
  EXPECT_EQ("new", Contents(target));

  // removed while still open, as an interrupt does
  ASSERT_EQ(0u, PL_CreateNewFile(part.c_str(), &file, &why)) << why;
  ASSERT_EQ(4u, std::fwrite("half", 1, 4, file));
  EXPECT_EQ(0u, PL_RemoveFile(part.c_str()));
  std::fclose(file);
  EXPECT_FALSE(fs::exists(part));
  EXPECT_NE(0u, PL_RemoveFile(part.c_str()));
  EXPECT_EQ("new", Contents(target));
}

// A device or a pipe is written directly, never replaced by a rename.
TEST_F(HostFilesTest, DevicesAreToldFromFiles) {
  const std::string file = Make("NULL.dat", "x");
  EXPECT_FALSE(PL_IsDeviceOrPipe(file.c_str()));
  EXPECT_FALSE(PL_IsDeviceOrPipe(folder_.c_str()));
  EXPECT_FALSE(PL_IsDeviceOrPipe((folder_ + "/missing").c_str()));
  EXPECT_FALSE(PL_IsDeviceOrPipe(nullptr));
#ifdef _WIN32
  for (const char* device : {"NUL", "nul", "con.txt", "C:\\folder\\COM1.dat", "sub/LPT9", "\\\\.\\pipe\\x"}) {
    EXPECT_TRUE(PL_IsDeviceOrPipe(device)) << device;
  }
  EXPECT_FALSE(PL_IsDeviceOrPipe("NULL"));
  EXPECT_FALSE(PL_IsDeviceOrPipe("CON\\file.dat"));
#else
  EXPECT_TRUE(PL_IsDeviceOrPipe("/dev/null"));
  EXPECT_FALSE(PL_IsDeviceOrPipe((folder_ + "/NUL").c_str()));  // only a name on POSIX
#endif
}

// The probe binds as the engine would: a port with a listener is in use,
// an address that is not this machine's is not available, a port free
// again after the listener's close.
TEST(PortProbeTest, TellsAFreePortFromATakenOne) {
  ASSERT_EQ(0u, PL_NetStartup());
  uint32_t loopback = 0, foreign = 0;
  ASSERT_TRUE(PL_InetAddr("127.0.0.1", &loopback));
  ASSERT_TRUE(PL_InetAddr("192.0.2.1", &foreign));  // TEST-NET-1, never local
  PL_SOCKET listener = PL_INVALID_SOCKET;
  ASSERT_EQ(0u, PL_SocketCreate(&listener));
  ASSERT_EQ(0u, PL_SocketBind(listener, loopback, 0));
  ASSERT_EQ(0u, PL_SocketListen(listener, 15));
  uint16_t port = PosixSocketLocalPort(listener);
  ASSERT_NE(0u, port);
  EXPECT_EQ(PL_WSAEADDRINUSE, PL_ProbePort(loopback, port));
  EXPECT_EQ(PL_WSAEADDRNOTAVAIL, PL_ProbePort(foreign, port));
  EXPECT_EQ(0u, PL_CloseSocket(listener));
  EXPECT_EQ(0u, PL_ProbePort(loopback, port));
  PL_NetCleanup();
}

}  // namespace
