// POSIX backend: Windows paths, drive mapping, case-insensitive names and
// device names. See path.h.
#include "path.h"

#include <dirent.h>
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/names.h"
#include "platform/platform.h"

namespace {

// Longest native path this layer builds.
constexpr size_t kMaxNativePath = 4096;

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// The separator is added only where needed: "/" and "tmp" give "/tmp", "." and "a" give "./a", and
// an empty folder leaves the name alone.
std::string JoinNative(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  if (folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

// The folder of the running executable, without a trailing separator. It
// cannot change while the process runs, so it is read once (every log
// record resolves drive C:, and /proc/self/exe costs a readlink each time).
const std::string& ExecutableFolder() {
  static const std::string folder = [] {
    char buffer[kMaxNativePath];
    // readlink does not terminate what it writes, so one byte of the buffer is held back for the
    // zero stored at buffer[n].
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return std::string(".");
    buffer[n] = '\0';
    char* slash = strrchr(buffer, '/');
    if (slash == nullptr) return std::string(".");
    // For an executable directly in the root, cutting at the slash would leave an empty string,
    // which JoinNative treats as no folder at all.
    if (slash == buffer) return std::string("/");
    *slash = '\0';
    return std::string(buffer);
  }();
  return folder;
}

// Native folder that stands for drive C:.
std::string DriveC() {
  const char* env = getenv("ZADS_DRIVE_C");
  // A variable that is set but empty counts as unset. Trailing slashes are then stripped, so
  // "/srv/z//" becomes "/srv/z", while a lone "/" is kept.
  std::string base = (env != nullptr && env[0] != '\0') ? std::string(env) : ExecutableFolder();
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  return base;
}

// The native base of a Windows path and the rest after the drive part.
// Returns 0 or 3.
uint32_t SplitDrive(const char* path, std::string* base, const char** rest) {
  // Testing path[0] first keeps path[1] inside an empty string. There is no current folder per
  // drive: "C:a" leaves the rest "a" and so means the same as "C:\a".
  if (path[0] != '\0' && path[1] == ':') {
    const char drive = path[0];
    if (drive == 'z' || drive == 'Z') {
      *base = "/";
    } else if (drive == 'c' || drive == 'C') {
      *base = DriveC();
    } else {
      return PL_ERROR_PATH_NOT_FOUND;
    }
    *rest = path + 2;
    return 0;
  }
  if (IsSeparator(path[0])) {
    if (IsSeparator(path[1])) return PL_ERROR_PATH_NOT_FOUND;  // UNC and device paths
    *base = "/";
  } else {
    *base = ".";
  }
  *rest = path;
  return 0;
}

// Components of a path, with "." dropped and ".." applied lexically (never
// above the root), as Windows normalises a path before it opens it.
std::vector<std::string> SplitComponents(const char* rest) {
  // For "\a\.\b\..\c" the list ends as "a", "c": "." is skipped and ".." takes "b" off again. A
  // ".." on an empty list does nothing.
  std::vector<std::string> parts;
  const char* p = rest;
  while (*p != '\0') {
    while (IsSeparator(*p)) ++p;
    const char* start = p;
    while (*p != '\0' && !IsSeparator(*p)) ++p;
    std::string part(start, p);
    // A trailing separator yields one last empty part; dropping it makes "a\" and "a" the same
    // path.
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  return parts;
}

// Name of the entry of folder that equals name without regard to case;
// empty when there is none.
std::string FindCaseVariant(const std::string& folder, const std::string& name) {
  // A folder that cannot be opened gives the same empty result as one without a match. If several
  // entries differ only in case, the first one readdir returns wins, and that order is up to the
  // file system.
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return std::string();
  std::string found;
  while (dirent* entry = readdir(dir)) {
    if (PosixNameEquals(entry->d_name, name)) {
      found = entry->d_name;
      break;
    }
  }
  closedir(dir);
  return found;
}

// stat follows links, so a link to a folder passes as a folder.
bool StatFolder(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

bool PosixIsInvalidNameChar(char c) {
  // The cast keeps bytes from 0x80 up from turning negative where char is signed.
  return !IsSeparator(c) && c != '\0' && PL_NameIsForbiddenByte(static_cast<unsigned char>(c));
}

bool PosixNameEquals(const std::string& a, const std::string& b) {
  return a.size() == b.size() && PL_NameEquals(a.c_str(), b.c_str());
}

bool PosixIsReservedName(const std::string& name) {
  return PL_NameIsDevice(name.c_str(), name.size());
}

namespace {

// The drive base and the checked components of a path; no system call.
uint32_t SplitPath(const char* windowsPath, bool wildcardLast, std::string* base,
                   std::vector<std::string>* parts) {
  // Rejecting null and empty paths here lets SplitDrive read path[0] without a check of its own.
  if (windowsPath == nullptr || windowsPath[0] == '\0') return PL_ERROR_PATH_NOT_FOUND;
  const char* rest = nullptr;
  uint32_t error = SplitDrive(windowsPath, base, &rest);
  if (error != 0) return error;
  *parts = SplitComponents(rest);
  for (size_t i = 0; i < parts->size(); ++i) {
    bool last = i + 1 == parts->size();
    for (char c : (*parts)[i]) {
      // Only the final component may hold a pattern: with wildcardLast set, "a\*.txt" passes but
      // "a*\b" still ends with 123.
      if (last && wildcardLast && (c == '*' || c == '?')) continue;
      if (PosixIsInvalidNameChar(c)) return PL_ERROR_INVALID_NAME;
    }
  }
  return 0;
}

}  // namespace

uint32_t PosixExactPath(const char* windowsPath, std::string* native, bool* reserved) {
  std::string base;
  std::vector<std::string> parts;
  uint32_t error = SplitPath(windowsPath, false, &base, &parts);
  // On failure neither output is written, so callers must look at the return value first.
  if (error != 0) return error;
  *native = base;
  for (const std::string& part : parts) *native = JoinNative(*native, part);
  *reserved = !parts.empty() && PosixIsReservedName(parts.back());
  return 0;
}

// Walks from the drive base folder by folder, taking over the case found on disk, then looks up
// the final name. With C: at /srv, "C:\Data\a.txt" becomes "/srv/data/A.TXT" if those are the
// entries there. A missing folder or file is not an error: the result is still 0 and the flags in
// out tell what was found.
uint32_t PosixResolvePath(const char* windowsPath, bool wildcardLast, PosixPath* out) {
  *out = PosixPath();
  std::string base;
  std::vector<std::string> parts;
  uint32_t error = SplitPath(windowsPath, wildcardLast, &base, &parts);
  if (error != 0) return error;

  std::string current = base;
  bool found = StatFolder(current);
  if (parts.empty()) {
    out->native = current;
    out->folder = current;
    out->folderFound = found;
    out->exists = found;
    out->isFolder = found;
    return 0;
  }
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    std::string next = JoinNative(current, parts[i]);
    // The exact name is tried first, so a folder is scanned only when that fails. Once found is
    // false it stays false, and the remaining names are appended as given without touching the
    // disk.
    if (found && !StatFolder(next)) {
      std::string variant = FindCaseVariant(current, parts[i]);
      if (!variant.empty()) next = JoinNative(current, variant);
      found = !variant.empty() && StatFolder(next);
    }
    current = next;
    if (current.size() >= kMaxNativePath) return PL_ERROR_PATH_NOT_FOUND;
  }

  const std::string& name = parts.back();
  out->folder = current;
  out->name = name;
  out->folderFound = found;
  out->reserved = PosixIsReservedName(name);
  out->native = JoinNative(current, name);
  // A device name is never looked up, so exists stays false even if the disk has an entry of that
  // name.
  if (!found || out->reserved) return 0;
  struct stat st;
  // lstat sees the link itself, so a dangling link counts as present and starts no case search.
  bool present = lstat(out->native.c_str(), &st) == 0;
  if (!present) {
    std::string variant = FindCaseVariant(current, name);
    if (!variant.empty()) {
      out->native = JoinNative(current, variant);
      // The entry may have gone since the folder was read; this call confirms it and fills st for
      // the code below.
      present = lstat(out->native.c_str(), &st) == 0;
    }
  }
  if (present) {
    struct stat target;
    // a link is what it points to; a dangling link still occupies the name
    if (S_ISLNK(st.st_mode) && stat(out->native.c_str(), &target) == 0) st = target;
    out->exists = true;
    // For a dangling link st still describes the link, so isFolder is false while exists is true.
    out->isFolder = S_ISDIR(st.st_mode);
  }
  return 0;
}

uint32_t PosixFileError(int err) {
  switch (err) {
    case 0:
      return 0;
    // The system also reports ENOENT for a missing folder on the way. The errno alone cannot tell
    // the two apart; PosixPath::folderFound can.
    case ENOENT:
      return PL_ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return PL_ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case EBUSY:
    case ETXTBSY:
      return PL_ERROR_ACCESS_DENIED;
    case EBADF:
      return PL_ERROR_INVALID_HANDLE;
    case ENOMEM:
      return PL_ERROR_NOT_ENOUGH_MEMORY;
    case EEXIST:
      return PL_ERROR_ALREADY_EXISTS;
    case EINVAL:
      return PL_ERROR_INVALID_PARAMETER;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return PL_ERROR_DISK_FULL;
    case ENOTEMPTY:
      return PL_ERROR_DIR_NOT_EMPTY;
    case EMFILE:
    case ENFILE:
      return PL_ERROR_TOO_MANY_OPEN_FILES;
    case EXDEV:
      return PL_ERROR_NOT_SAME_DEVICE;
    default:
      return PL_ERROR_GEN_FAILURE;
  }
}

bool PL_ToNativePath(const char* windowsPath, char* native, size_t size) {
  if (windowsPath == nullptr || native == nullptr || size == 0) return false;
  // Only paths with a drive are converted; "a\b" and "\a" are refused, although PosixResolvePath
  // would accept them.
  if (windowsPath[0] == '\0' || windowsPath[1] != ':') return false;
  PosixPath path;
  // Wildcards are let through so that search patterns convert too. A path that does not exist
  // still converts, since resolving it returns 0.
  if (PosixResolvePath(windowsPath, true, &path) != 0) return false;
  // The extra byte is the terminator. A result that does not fit is refused whole, leaving the
  // caller's buffer untouched.
  if (path.native.size() + 1 > size) return false;
  memcpy(native, path.native.c_str(), path.native.size() + 1);
  return true;
}

bool PL_FromNativePath(const char* nativePath, char* windowsPath, size_t size) {
  if (nativePath == nullptr || windowsPath == nullptr || size == 0) return false;
  std::string absolute = nativePath;
  if (absolute.empty() || absolute[0] != '/') {
    char cwd[kMaxNativePath];
    if (getcwd(cwd, sizeof cwd) == nullptr) return false;
    // With /home as the current folder, "a/b" becomes "/home/a/b" and finally "Z:\home\a\b". The
    // result is on Z: even for a file below the folder of drive C:.
    absolute = JoinNative(cwd, absolute);
  }
  std::string result = "Z:";
  for (char c : absolute) result += (c == '/') ? '\\' : c;
  if (result.size() + 1 > size) return false;
  memcpy(windowsPath, result.c_str(), result.size() + 1);
  return true;
}
