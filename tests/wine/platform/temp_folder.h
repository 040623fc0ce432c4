// A fresh folder under the Windows temporary folder, removed (one level
// deep) with its files when the test ends.
#pragma once

#include <string>

#include "platform/platform.h"

class TempFolder {
 public:
  TempFolder() {
    char base[MAX_PATH];
    DWORD n = GetTempPathA(sizeof(base), base);
    // GetTempPathA returns 0 on failure and the needed size when the buffer is too small; either
    // way the empty base makes path_ relative to the current folder.
    if (n == 0 || n >= sizeof(base)) base[0] = '\0';
    // The process id keeps test programs running at once apart, next_ the folders within one
    // process.
    path_ = std::string(base) + "zads-win32-" + std::to_string(GetCurrentProcessId()) + "-" +
            std::to_string(next_++);
    CreateDirectoryA(path_.c_str(), nullptr);
  }
  ~TempFolder() {
    WIN32_FIND_DATAA data;
    HANDLE find = FindFirstFileA((path_ + "\\*").c_str(), &data);
    if (find != INVALID_HANDLE_VALUE) {
      do {
        std::string name = data.cFileName;
        // DeleteFileA does not remove folders, so a subfolder would stay and make RemoveDirectoryA
        // below fail.
        if (name != "." && name != "..") DeleteFileA(Path(name).c_str());
      } while (FindNextFileA(find, &data));
      FindClose(find);
    }
    RemoveDirectoryA(path_.c_str());
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  std::string Path(const std::string& name) const { return path_ + "\\" + name; }
  const std::string& path() const { return path_; }

 private:
  static inline int next_ = 0;
  std::string path_;
};
