#include "gbk.h"

#ifndef _WIN32
#include <iconv.h>
#endif

namespace zads_tool {

#ifndef _WIN32
std::string GbkToUtf8(const std::string& gbk) {
  iconv_t cd = iconv_open("UTF-8", "GBK");
  if (cd == reinterpret_cast<iconv_t>(-1)) return gbk;
  std::string out;
  out.reserve(gbk.size() * 3 / 2 + 16);
  char* in = const_cast<char*>(gbk.data());
  size_t inLeft = gbk.size();
  char buffer[4096];
  while (inLeft > 0) {
    char* o = buffer;
    size_t oLeft = sizeof buffer;
    size_t r = iconv(cd, &in, &inLeft, &o, &oLeft);
    out.append(buffer, o - buffer);
    if (r == static_cast<size_t>(-1) && o == buffer && inLeft > 0) {
      // Not a GBK sequence (or one cut at the end): show it as '?' and go on.
      out.push_back('?');
      ++in;
      --inLeft;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
  iconv_close(cd);
  return out;
}
#else
std::string GbkToUtf8(const std::string& gbk) { return gbk; }
#endif

}  // namespace zads_tool
