// The POSIX backend's errno mappings hand back only codes of the error list
// (src/platform/errors.h), so every code the engine can meet there has its
// name and meaning.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "net_error.h"
#include "file_error.h"
#include "platform/errors.h"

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
  EXPECT_EQ(4u, PL_ERROR_TOO_MANY_OPEN_FILES);
  EXPECT_EQ(17u, PL_ERROR_NOT_SAME_DEVICE);
  EXPECT_EQ(31u, PL_ERROR_GEN_FAILURE);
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
  EXPECT_EQ(10024u, PL_WSAEMFILE);  // Winsock's own code
}

}  // namespace
