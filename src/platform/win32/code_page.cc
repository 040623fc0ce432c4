// Win32 backend: GBK text is code page 936 through the wide-character
// conversions; the command line and the C library's paths are in the ANSI
// code page.
#include <string>

#include "platform/host_support.h"
#include "platform/platform.h"

namespace {

// Converts text in two steps through UTF-16: Wide decodes the source code page and Narrow encodes
// into the target. Only the conversion to GBK is strict and reports failure; the others fall back
// to the bytes they were given.
constexpr UINT kGbk = 936;

std::wstring Wide(UINT codePage, DWORD flags, const std::string& text, bool* ok) {
  *ok = true;
  // Windows treats a zero length as an error, so empty text is answered here as a success.
  if (text.empty()) return {};
  // The first call, without a buffer, only measures; the second fills a string of exactly that
  // size.
  int n = MultiByteToWideChar(codePage, flags, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (n <= 0) {
    *ok = false;
    return {};
  }
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(codePage, flags, text.data(), static_cast<int>(text.size()), wide.data(), n);
  return wide;
}

// strict: no best-fit characters, and false when a character has no code.
bool Narrow(UINT codePage, const std::wstring& wide, std::string* out, bool strict) {
  out->clear();
  if (wide.empty()) return true;
  BOOL usedDefault = FALSE;
  // Windows rejects this pointer for CP_UTF8, so strict can be used only with code pages such as
  // GBK.
  BOOL* used = strict ? &usedDefault : nullptr;
  DWORD flags = strict ? WC_NO_BEST_FIT_CHARS : 0;
  int n = WideCharToMultiByte(codePage, flags, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                              nullptr, used);
  if (n <= 0) return false;
  out->assign(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(codePage, flags, wide.data(), static_cast<int>(wide.size()), out->data(), n,
                      nullptr, used);
  // A replaced character is noticed only after the conversion, so out is already filled when this
  // returns false.
  return !usedDefault;
}

}  // namespace

bool PL_Utf8ToGbk(const std::string& utf8, std::string* gbk) {
  bool ok = false;
  // The flag makes malformed UTF-8 fail here, leaving gbk untouched, instead of turning into
  // replacement characters.
  std::wstring wide = Wide(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, &ok);
  return ok && Narrow(kGbk, wide, gbk, true);
}

std::string PL_GbkToUtf8(const std::string& gbk) {
  bool ok = false;
  std::wstring wide = Wide(kGbk, 0, gbk, &ok);  // invalid bytes become U+FFFD or '?'
  std::string out;
  if (!ok || !Narrow(CP_UTF8, wide, &out, false)) return gbk;
  return out;
}

std::vector<std::string> PL_Utf8Arguments(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) {
    bool ok = false;
    std::wstring wide = Wide(CP_ACP, 0, argv[i], &ok);
    std::string utf8;
    // An argument that cannot be converted is kept as it came, so positions and count still match
    // argv.
    args.push_back(ok && Narrow(CP_UTF8, wide, &utf8, false) ? utf8 : std::string(argv[i]));
  }
  return args;
}

std::string PL_NativePathFromUtf8(const std::string& utf8) {
  bool ok = false;
  std::wstring wide = Wide(CP_UTF8, 0, utf8, &ok);
  std::string ansi;
  if (!ok || !Narrow(CP_ACP, wide, &ansi, false)) return utf8;
  return ansi;
}
