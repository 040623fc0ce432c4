// POSIX backend: folder listings with FindFirstFile semantics.
//
// The listing is a snapshot taken by PL_FindFirstFile: "." and ".." first
// (when the pattern matches them), then the matching entries sorted by name
// without regard to case, the order NTFS lists a folder in. Entries whose
// name does not fit PL_FIND_DATA are left out.
#include <dirent.h>
#include <errno.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "handle.h"
#include "path.h"
#include "platform/names.h"
#include "platform/platform.h"

namespace {

constexpr size_t kMaxFindName = sizeof(PL_FIND_DATA::fileName) - 1;

// '*' matches any run of characters, '?' one character; case is ignored.
bool WildcardMatch(const char* pattern, const char* name) { return PL_NameMatches(pattern, name); }

// Windows matching: a pattern that ends in ".*" also matches names without a
// dot by its part before the ".*", so "*.*" matches every name.
bool PatternMatches(const std::string& pattern, const std::string& name) {
  if (WildcardMatch(pattern.c_str(), name.c_str())) return true;
  size_t n = pattern.size();
  if (n >= 2 && pattern.compare(n - 2, 2, ".*") == 0 && name.find('.') == std::string::npos) {
    return WildcardMatch(pattern.substr(0, n - 2).c_str(), name.c_str());
  }
  return false;
}

// Compares names as NTFS orders them: by their upper-case form.
bool LessIgnoringCase(const PL_FIND_DATA& a, const PL_FIND_DATA& b) {
  const int order = PL_NameCompare(a.fileName, b.fileName);
  return order != 0 ? order < 0 : strcmp(a.fileName, b.fileName) < 0;
}

PL_FIND_DATA MakeEntry(const char* name, uint32_t attributes) {
  PL_FIND_DATA data;
  memset(&data, 0, sizeof data);
  data.attributes = attributes;
  strncpy(data.fileName, name, kMaxFindName);
  return data;
}

class PosixFind : public PosixObject {
 public:
  explicit PosixFind(std::vector<PL_FIND_DATA> entries)
      : PosixObject(PosixKind::Find), entries_(std::move(entries)) {}

  // The next entry, false at the end. One caller at a time per handle.
  bool Next(PL_FIND_DATA* data) {
    if (next_ >= entries_.size()) return false;
    *data = entries_[next_++];
    return true;
  }

 private:
  const std::vector<PL_FIND_DATA> entries_;
  size_t next_ = 0;
};

// The matching entries of one folder. Returns 0, 3 for a folder that cannot
// be listed because it is missing, or another Win32 error code.
uint32_t ListFolder(const std::string& folder, const std::string& pattern,
                    std::vector<PL_FIND_DATA>* entries) {
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) {
    if (errno == ENOENT || errno == ENOTDIR) return PL_ERROR_PATH_NOT_FOUND;
    return PosixFileError(errno);
  }
  std::vector<PL_FIND_DATA> found;
  while (dirent* entry = readdir(dir)) {
    const char* name = entry->d_name;
    if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) continue;
    if (strlen(name) > kMaxFindName || !PatternMatches(pattern, name)) continue;
    struct stat st;
    bool folderEntry = fstatat(dirfd(dir), name, &st, 0) == 0 && S_ISDIR(st.st_mode);
    found.push_back(MakeEntry(name, folderEntry ? PL_FILE_ATTRIBUTE_DIRECTORY
                                                : PL_FILE_ATTRIBUTE_NORMAL));
  }
  closedir(dir);
  std::sort(found.begin(), found.end(), LessIgnoringCase);
  for (const char* dots : {".", ".."}) {
    if (PatternMatches(pattern, dots)) {
      entries->push_back(MakeEntry(dots, PL_FILE_ATTRIBUTE_DIRECTORY));
    }
  }
  entries->insert(entries->end(), found.begin(), found.end());
  return 0;
}

bool HasWildcard(const std::string& name) {
  return name.find_first_of("*?") != std::string::npos;
}

}  // namespace

uint32_t PL_FindFirstFile(const char* pattern, PL_FIND_DATA* data, PL_HANDLE* find) {
  if (data == nullptr || find == nullptr) return PL_ERROR_INVALID_PARAMETER;
  PosixPath resolved;
  uint32_t error = PosixResolvePath(pattern, true, &resolved);
  if (error != 0) return error;
  if (resolved.name.empty()) return PL_ERROR_FILE_NOT_FOUND;  // a root or a trailing separator
  if (!resolved.folderFound) return PL_ERROR_PATH_NOT_FOUND;

  std::vector<PL_FIND_DATA> entries;
  if (HasWildcard(resolved.name)) {
    error = ListFolder(resolved.folder, resolved.name, &entries);
    if (error != 0) return error;
  } else if (resolved.exists && !resolved.reserved) {
    // no wildcard: the one entry of that name, spelt as on disk
    std::string name = resolved.native.substr(resolved.native.rfind('/') + 1);
    if (name.size() <= kMaxFindName) {
      entries.push_back(MakeEntry(name.c_str(), resolved.isFolder ? PL_FILE_ATTRIBUTE_DIRECTORY
                                                                  : PL_FILE_ATTRIBUTE_NORMAL));
    }
  }
  if (entries.empty()) return PL_ERROR_FILE_NOT_FOUND;

  auto object = std::make_shared<PosixFind>(std::move(entries));
  PL_FIND_DATA first;
  object->Next(&first);
  PL_HANDLE handle = PosixRegister(object);
  if (handle == nullptr) return PL_ERROR_NOT_ENOUGH_MEMORY;
  *data = first;
  *find = handle;
  return 0;
}

uint32_t PL_FindNextFile(PL_HANDLE find, PL_FIND_DATA* data) {
  std::shared_ptr<PosixFind> object = PosixLookupAs<PosixFind>(find, PosixKind::Find);
  if (!object) return PL_ERROR_INVALID_HANDLE;
  if (data == nullptr) return PL_ERROR_INVALID_PARAMETER;
  if (!object->Next(data)) return PL_ERROR_NO_MORE_FILES;
  return 0;
}

uint32_t PL_FindClose(PL_HANDLE find) {
  std::shared_ptr<PosixFind> object = PosixLookupAs<PosixFind>(find, PosixKind::Find);
  if (!object) return PL_ERROR_INVALID_HANDLE;
  std::shared_ptr<PosixObject> removed = PosixUnregister(find);
  if (!removed) return PL_ERROR_INVALID_HANDLE;  // closed by another thread meanwhile
  return removed->Close();
}
