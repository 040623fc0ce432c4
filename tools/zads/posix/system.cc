// POSIX: iconv for GBK, isatty, stat.
#include <iconv.h>
#include <sys/stat.h>
#include <unistd.h>

#include "system.h"

namespace zads_tool {

namespace {

// Converts with iconv; on a sequence that cannot be converted either fails
// (substitute 0) or puts the substitute and skips one byte.
bool Convert(const char* to, const char* from, const std::string& in, std::string* out,
             char substitute) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  out->clear();
  char* p = const_cast<char*>(in.data());
  size_t left = in.size();
  char buffer[4096];
  bool ok = true;
  while (left > 0) {
    char* o = buffer;
    size_t room = sizeof buffer;
    size_t r = iconv(cd, &p, &left, &o, &room);
    out->append(buffer, o - buffer);
    if (r == static_cast<size_t>(-1) && o == buffer && left > 0) {
      if (substitute == 0) {
        ok = false;
        break;
      }
      out->push_back(substitute);
      ++p;
      --left;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
  iconv_close(cd);
  return ok;
}

}  // namespace

bool Utf8ToGbk(const std::string& utf8, std::string* gbk) {
  // GBK (not GB18030): the code page 936 that the cafe's Windows uses.
  return Convert("GBK", "UTF-8", utf8, gbk, 0);
}

std::string GbkToUtf8(const std::string& gbk) {
  std::string out;
  if (!Convert("UTF-8", "GBK", gbk, &out, '?')) return gbk;
  return out;
}

std::vector<std::string> Utf8Arguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

void PrepareConsole() {}

std::string NativePath(const std::string& utf8) { return utf8; }

bool IsTerminal(int fd) { return isatty(fd) != 0; }

FileIdentity IdentityOf(const std::string& path) {
  FileIdentity id;
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return id;
  id.exists = true;
  id.volume = static_cast<uint64_t>(st.st_dev);
  id.index = static_cast<uint64_t>(st.st_ino);
  id.size = static_cast<uint64_t>(st.st_size);
  return id;
}

uint32_t ProcessId() { return static_cast<uint32_t>(getpid()); }

}  // namespace zads_tool

#include "files.h"

namespace zads_tool {
void BinaryStdio() {}
}  // namespace zads_tool
