// POSIX backend: GBK text through glibc's iconv; the command line and the
// C library's paths are UTF-8 already.
#include <iconv.h>

#include "platform/host_support.h"

namespace {

const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);

// Converts with iconv. A sequence that cannot be converted either fails the
// conversion (substitute 0) or becomes the substitute, and the conversion
// goes on at the next byte. False also when iconv has no such converter.
bool Convert(const char* to, const char* from, const std::string& in, std::string* out,
             char substitute) {
  iconv_t cd = iconv_open(to, from);
  if (cd == kNoConverter) return false;
  out->clear();
  char* p = const_cast<char*>(in.data());
  size_t left = in.size();
  char buffer[8192];
  bool ok = true;
  while (left > 0) {
    char* o = buffer;
    size_t room = sizeof buffer;
    size_t r = iconv(cd, &p, &left, &o, &room);
    out->append(buffer, static_cast<size_t>(o - buffer));
    if (r == static_cast<size_t>(-1) && o == buffer && left > 0) {
      if (substitute == 0) {
        ok = false;
        break;
      }
      out->push_back(substitute);
      ++p;
      --left;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);  // back to the initial state
    }
  }
  iconv_close(cd);
  return ok;
}

}  // namespace

bool PL_Utf8ToGbk(const std::string& utf8, std::string* gbk) {
  // GBK (not GB18030): the code page 936 that the cafe's Windows uses.
  return Convert("GBK", "UTF-8", utf8, gbk, 0);
}

std::string PL_GbkToUtf8(const std::string& gbk) {
  std::string out;
  if (!Convert("UTF-8", "GBK", gbk, &out, '?')) return gbk;
  return out;
}

std::vector<std::string> PL_Utf8Arguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

std::string PL_NativePathFromUtf8(const std::string& utf8) { return utf8; }
