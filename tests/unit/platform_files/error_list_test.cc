// The POSIX backend's errno mappings hand back only codes of the error list
// (src/platform/errors.h), so every code the engine can meet there has its
// name and meaning.
#include <gtest/gtest.h>

#include <cerrno>
#include <set>
#include <string>

#include "net_error.h"
#include "file_error.h"
#include "platform/errors.h"
#include "platform/platform.h"

namespace {

bool Listed(uint32_t code) { return std::string(PL_ErrorName(code)) != "unknown"; }

TEST(ErrorList, EveryErrnoMapsToAListedCode) {
  // Linux numbers errno values below 134; the range goes well beyond.
  for (int err = 0; err < 4096; ++err) {
    EXPECT_TRUE(Listed(PosixFileError(err))) << "file errno " << err << " -> "
                                             << PosixFileError(err);
    EXPECT_TRUE(Listed(PosixNetError(err))) << "socket errno " << err << " -> "
                                            << PosixNetError(err);
  }
}

struct Mapped {
  int err;
  uint32_t code;
};

TEST(ErrorList, FileErrorsOfTheSystemKeepTheirWin32Codes) {
  const Mapped cases[] = {
      {EMFILE, PL_ERROR_TOO_MANY_OPEN_FILES}, {ENFILE, PL_ERROR_TOO_MANY_OPEN_FILES},
      {EXDEV, PL_ERROR_NOT_SAME_DEVICE},      {EIO, PL_ERROR_GEN_FAILURE},
      {ENOSPC, PL_ERROR_DISK_FULL},           {ENOENT, PL_ERROR_FILE_NOT_FOUND},
  };
  for (const Mapped& c : cases) {
    EXPECT_EQ(PosixFileError(c.err), c.code) << c.err;
  }
}

// Out of descriptors is the same errno for a socket and a file, and each
// says so in its own words; memory stays memory.
TEST(ErrorList, SocketShortagesSayWhatRanOut) {
  const Mapped cases[] = {
      {EMFILE, PL_WSAEMFILE},
      {ENFILE, PL_WSAEMFILE},
      {ENOMEM, PL_ERROR_NOT_ENOUGH_MEMORY},
      {ENOBUFS, PL_ERROR_NOT_ENOUGH_MEMORY},
  };
  for (const Mapped& c : cases) {
    EXPECT_EQ(PosixNetError(c.err), c.code) << c.err;
  }
}

struct Entry {
  uint32_t value;
  const char* name;
  const char* meaning;
};
constexpr Entry kList[] = {
#define ZADS_ENTRY(value, name, meaning) {value, #name, meaning},
    PL_ERROR_LIST(ZADS_ENTRY)
#undef ZADS_ENTRY
};

// A code listed twice would be told by the first entry's name, and a client
// would read the wrong failure; a name listed twice would not compile into
// the enum, but two names for one value would. Each code reads back its own
// name and a meaning of its own words.
TEST(ErrorList, EachCodeIsListedOnceAndReadsBackItsNameAndMeaning) {
  std::set<uint32_t> values;
  std::set<std::string> names;
  for (const Entry& e : kList) {
    SCOPED_TRACE(e.name);
    EXPECT_TRUE(values.insert(e.value).second) << "value listed twice";
    EXPECT_TRUE(names.insert(e.name).second) << "name listed twice";
    EXPECT_STREQ(PL_ErrorName(e.value), e.name);
    EXPECT_STREQ(PL_ErrorMeaning(e.value), e.meaning);
    EXPECT_STRNE(e.meaning, "");
    EXPECT_STRNE(e.meaning, "unknown error");
  }
  EXPECT_STREQ(PL_ErrorName(0x7FFFFFFFu), "unknown");
  EXPECT_STREQ(PL_ErrorMeaning(0x7FFFFFFFu), "unknown error");
}

// The numbers a peer sees come from real failures of this system, through
// the calls the engine makes: each reads as the code of its name.
TEST(ErrorList, RealFailuresOfTheSystemReadAsTheirListedCodes) {
  PL_HANDLE h = nullptr;
  EXPECT_EQ(PL_FileOpenRead("/nonexistent-zads-folder/", "a.dat", &h), PL_ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(PosixFileError(ENOENT), PL_ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(PL_CloseHandle(nullptr), PL_ERROR_INVALID_HANDLE);
  // A connection to a loopback port nobody listens on is refused.
  PL_SOCKET s = PL_INVALID_SOCKET;
  uint32_t loopback = 0;
  ASSERT_TRUE(PL_InetAddr("127.0.0.1", &loopback));
  EXPECT_EQ(PL_ClientConnect(loopback, 1, 0, 2000, &s), PL_WSAECONNREFUSED);
  EXPECT_EQ(s, PL_INVALID_SOCKET);
}

}  // namespace
