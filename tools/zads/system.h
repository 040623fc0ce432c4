// What the zads tool needs from the system beyond the platform layer: the
// GBK code page of the cafe (code page 936), the console, file identity for
// following a log across a rotation, the process id. One implementation per
// system, chosen by CMake (tools/zads/posix/, tools/zads/win32/).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zads_tool {

// UTF-8 text as GBK bytes; false when the text is not UTF-8 or holds a
// character GBK has no code for.
bool Utf8ToGbk(const std::string& utf8, std::string* gbk);
// GBK bytes as UTF-8; a byte that does not start a GBK character becomes '?'.
std::string GbkToUtf8(const std::string& gbk);

// The command line as UTF-8 (on Windows it arrives in the ANSI code page),
// and a console that shows UTF-8.
std::vector<std::string> Utf8Arguments(int argc, char** argv);
void PrepareConsole();
// A UTF-8 path as the C library's file functions take it (the ANSI code
// page on Windows).
std::string NativePath(const std::string& utf8);

// True when the descriptor (0, 1 or 2) is a terminal.
bool IsTerminal(int fd);

// Which file a path names now: a file renamed keeps its identity, a file
// made anew under the old name has another.
struct FileIdentity {
  bool exists = false;
  uint64_t volume = 0, index = 0, size = 0;
  bool SameFile(const FileIdentity& o) const {
    return exists && o.exists && volume == o.volume && index == o.index;
  }
};
FileIdentity IdentityOf(const std::string& path);

uint32_t ProcessId();

}  // namespace zads_tool
