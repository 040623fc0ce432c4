// Win32: code page 936 through the wide-character conversions, the console,
// file identity from the file index.
#include <windows.h>
#include <io.h>

#include <cstdio>

#include "system.h"

namespace zads_tool {

namespace {

constexpr UINT kGbk = 936;

// Calls the conversion twice, first for the length and then for the data. *ok tells a failure from
// an empty result.
std::wstring Wide(UINT codePage, DWORD flags, const std::string& text, bool* ok) {
  *ok = true;
  // The conversion rejects a length of zero, so empty text is answered here as a success.
  if (text.empty()) return {};
  int n = MultiByteToWideChar(codePage, flags, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (n <= 0) {
    *ok = false;
    return {};
  }
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(codePage, flags, text.data(), static_cast<int>(text.size()), wide.data(), n);
  return wide;
}

// With strict set, a character the code page lacks makes the result false. Strict is not for
// CP_UTF8, for which Windows accepts neither the used-default pointer nor the no-best-fit flag.
bool Narrow(UINT codePage, const std::wstring& wide, std::string* out, bool strict) {
  out->clear();
  if (wide.empty()) return true;
  BOOL usedDefault = FALSE;
  BOOL* used = strict ? &usedDefault : nullptr;
  // Without this flag Windows may put a similar-looking character in place of a missing one and
  // not report it as a default.
  DWORD flags = strict ? WC_NO_BEST_FIT_CHARS : 0;
  int n = WideCharToMultiByte(codePage, flags, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                              nullptr, used);
  if (n <= 0) return false;
  out->assign(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(codePage, flags, wide.data(), static_cast<int>(wide.size()), out->data(), n,
                      nullptr, used);
  return !usedDefault;
}

}  // namespace

bool Utf8ToGbk(const std::string& utf8, std::string* gbk) {
  bool ok = false;
  // The flag makes malformed UTF-8 fail instead of being replaced.
  std::wstring wide = Wide(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, &ok);
  return ok && Narrow(kGbk, wide, gbk, true);
}

std::string GbkToUtf8(const std::string& gbk) {
  bool ok = false;
  std::wstring wide = Wide(kGbk, 0, gbk, &ok);  // invalid bytes become U+FFFD or '?'
  std::string out;
  // If the conversion fails, the bytes come back unchanged.
  if (!ok || !Narrow(CP_UTF8, wide, &out, false)) return gbk;
  return out;
}

std::vector<std::string> Utf8Arguments(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) {
    bool ok = false;
    std::wstring wide = Wide(CP_ACP, 0, argv[i], &ok);
    std::string utf8;
    // An argument that cannot be converted is kept as it arrived, so positions and count match
    // argv.
    args.push_back(ok && Narrow(CP_UTF8, wide, &utf8, false) ? utf8 : std::string(argv[i]));
  }
  return args;
}

void PrepareConsole() {
  SetConsoleOutputCP(CP_UTF8);  // harmless when the output is not a console
}

std::string NativePath(const std::string& utf8) {
  bool ok = false;
  std::wstring wide = Wide(CP_UTF8, 0, utf8, &ok);
  std::string ansi;
  if (!ok || !Narrow(CP_ACP, wide, &ansi, false)) return utf8;
  return ansi;
}

bool IsTerminal(int fd) { return _isatty(fd) != 0; }

FileIdentity IdentityOf(const std::string& path) {
  FileIdentity id;
  // Access 0 asks for metadata only. Sharing read, write and delete lets another process go on
  // writing, renaming or deleting the file while this handle is open.
  HANDLE h = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return id;
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileInformationByHandle(h, &info) &&
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    id.exists = true;
    id.volume = info.dwVolumeSerialNumber;
    // The high half is widened before the shift, as shifting a 32-bit value by 32 is undefined.
    id.index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    id.size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  }
  CloseHandle(h);
  return id;
}

uint32_t ProcessId() { return static_cast<uint32_t>(GetCurrentProcessId()); }

}  // namespace zads_tool

#include <fcntl.h>

#include "files.h"

namespace zads_tool {
// In text mode the C runtime turns \n into \r\n on output, drops \r before \n on input and takes
// Ctrl-Z as the end of input, which would damage binary data sent through `-`.
void BinaryStdio() {
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
}
}  // namespace zads_tool
