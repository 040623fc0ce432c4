// POSIX backend: the files of the engine's folders, on open/pread/pwrite/
// fsync/rename/unlink (the system's half of the file calls: the arguments
// are checked in src/platform/file.cc). Names are looked up without regard to case in their
// one folder, and a small table of the process's open files keeps the share
// rules of the contract: readers share everything, a writer shares reading
// only, and nothing shares deletion.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "file_error.h"
#include "handle.h"
#include "platform/file_backend.h"
#include "platform/names.h"
#include "platform/platform.h"

namespace {


// How a name stands in its folder. `path` is the entry on disk when one
// matches the name in any case, else the name as given.
struct Entry {
  std::string path;
  std::string key;  // folder + upper-case name: the share table's key
  bool folderFound = false;
  bool exists = false;
  bool isFolder = false;
};

// Looks for the exact spelling first, then scans the folder for a name that matches in any case.
// The folder is joined to the name as plain text, so it must end with its separator: "/d/" and
// "a.dat" give the path "/d/a.dat" and the key "/d/A.DAT". The folder part of the key stays as
// given, so callers must spell a folder the same way for the share checks to meet. The answer
// holds against the process's other calls only while the share table's lock is held.
Entry Resolve(const char* folder, const char* name) {
  Entry e;
  e.path = std::string(folder) + name;
  std::string upper(name);
  PL_NameToUpper(upper.data(), upper.size());
  e.key = std::string(folder) + upper;
  struct stat st;
  if (stat(e.path.c_str(), &st) == 0) {
    e.folderFound = e.exists = true;
    e.isFolder = S_ISDIR(st.st_mode);
    return e;
  }
  DIR* dir = opendir(folder);
  // Whatever the reason opendir fails, the callers see folderFound false and report
  // PL_ERROR_PATH_NOT_FOUND.
  if (dir == nullptr) return e;
  e.folderFound = true;
  while (dirent* d = readdir(dir)) {
    if (!PL_NameEquals(d->d_name, name)) continue;
    e.path = std::string(folder) + d->d_name;
    // A matching entry that stat cannot reach, such as a link without a target, keeps its spelling
    // on disk in path but leaves exists false.
    if (stat(e.path.c_str(), &st) == 0) {
      e.exists = true;
      e.isFolder = S_ISDIR(st.st_mode);
    }
    break;
  }
  closedir(dir);
  return e;
}

// The open files of the process by key; opens, renames and deletes run
// under its lock, so a check and the change it guards are one step.
struct ShareCount {
  uint32_t readers = 0;
  uint32_t writers = 0;
};
struct ShareTable {
  std::mutex mutex;
  // Holds a key only while one of its counts is above zero. IsOpen tests nothing but the key's
  // presence, so an entry left at zero would block renames and deletes for good.
  std::unordered_map<std::string, ShareCount> open;
  bool IsOpen(const std::string& key) const { return open.count(key) != 0; }
};
ShareTable& Shares() {
  static ShareTable* table = new ShareTable;  // handles may close after main
  return *table;
}

// One open descriptor together with its share in the table. Both are given back in Close and not
// in a destructor, so a handle that is never closed keeps its file counted as open.
class PosixFile : public PosixObject {
 public:
  PosixFile(int fd, std::string key, bool writer)
      : PosixObject(PosixKind::File), fd_(fd), key_(std::move(key)), writer_(writer) {}
  // Gives up the share and the descriptor under one lock, so an open, rename or delete waiting for
  // that lock finds the file either still in use or fully closed.
  uint32_t Close() override {
    ShareTable& t = Shares();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto it = t.open.find(key_);
    if (it != t.open.end()) {
      (writer_ ? it->second.writers : it->second.readers)--;
      if (it->second.writers == 0 && it->second.readers == 0) t.open.erase(it);
    }
    close(fd_);
    return 0;
  }
  int fd() const { return fd_; }
  bool writer() const { return writer_; }

 private:
  const int fd_;
  const std::string key_;
  const bool writer_;
};

std::shared_ptr<PosixFile> FileOf(PL_HANDLE h) {
  return PosixLookupAs<PosixFile>(h, PosixKind::File);
}

uint32_t Open(const char* folder, const char* name, bool writer, PL_WriteOpen how,
              PL_HANDLE* file) {
  ShareTable& t = Shares();
  std::lock_guard<std::mutex> lock(t.mutex);
  const Entry e = Resolve(folder, name);
  if (!e.folderFound) return PL_ERROR_PATH_NOT_FOUND;
  if (e.isFolder) return PL_ERROR_ACCESS_DENIED;
  int flags = O_CLOEXEC;
  if (!writer) {
    if (!e.exists) return PL_ERROR_FILE_NOT_FOUND;
    flags |= O_RDONLY;
  } else {
    auto it = t.open.find(e.key);
    if (it != t.open.end() && it->second.writers > 0) return PL_ERROR_SHARING_VIOLATION;
    if (how == PL_WRITE_EXISTING && !e.exists) return PL_ERROR_FILE_NOT_FOUND;
    flags |= O_RDWR;
    if (how == PL_WRITE_TRUNCATE) flags |= O_CREAT | O_TRUNC;
    if (how == PL_WRITE_APPEND) flags |= O_CREAT | O_APPEND;
  }
  const int fd = open(e.path.c_str(), flags, 0644);
  if (fd < 0) return PosixFileError(errno);
  ShareCount& count = t.open[e.key];
  (writer ? count.writers : count.readers)++;
  *file = PosixRegister(std::make_shared<PosixFile>(fd, e.key, writer));
  return 0;
}

// The folder path without its trailing separator, for the calls on the
// folder itself.
std::string FolderItself(const char* folder) {
  std::string f(folder);
  while (f.size() > 1 && f.back() == '/') f.pop_back();
  return f;
}

}  // namespace

uint32_t PL_OsFileOpenRead(const char* folder, const char* name, PL_HANDLE* file) {
  return Open(folder, name, false, PL_WRITE_EXISTING, file);
}

uint32_t PL_OsFileOpenWrite(const char* folder, const char* name, PL_WriteOpen how,
                            PL_HANDLE* file) {
  return Open(folder, name, true, how, file);
}

uint32_t PL_OsFileReadAt(PL_HANDLE file, void* buffer, uint32_t length, uint32_t offset) {
  std::shared_ptr<PosixFile> f = FileOf(file);
  if (!f) return PL_ERROR_INVALID_HANDLE;
  uint32_t done = 0;
  while (done < length) {
    const ssize_t n = pread(f->fd(), static_cast<char*>(buffer) + done, length - done,
                            static_cast<off_t>(offset) + done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return PosixFileError(errno);
    if (n == 0) return PL_ERROR_HANDLE_EOF;
    done += static_cast<uint32_t>(n);
  }
  return 0;
}

uint32_t PL_OsFileWriteAt(PL_HANDLE file, const void* buffer, uint32_t length, uint32_t offset) {
  std::shared_ptr<PosixFile> f = FileOf(file);
  if (!f) return PL_ERROR_INVALID_HANDLE;
  if (!f->writer()) return PL_ERROR_ACCESS_DENIED;
  uint32_t done = 0;
  while (done < length) {
    const ssize_t n = pwrite(f->fd(), static_cast<const char*>(buffer) + done, length - done,
                             static_cast<off_t>(offset) + done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? PosixFileError(errno) : PL_ERROR_DISK_FULL;
    done += static_cast<uint32_t>(n);
  }
  return 0;
}

uint32_t PL_OsFileAppend(PL_HANDLE file, const void* buffer, uint32_t length, uint32_t* written) {
  std::shared_ptr<PosixFile> f = FileOf(file);
  if (!f) return PL_ERROR_INVALID_HANDLE;
  if (!f->writer()) return PL_ERROR_ACCESS_DENIED;
  // One write (O_APPEND): the system adds it whole at the end.
  ssize_t n;
  do {
    n = write(f->fd(), buffer, length);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return PosixFileError(errno);
  if (written != nullptr) *written = static_cast<uint32_t>(n);
  return 0;
}

uint32_t PL_OsFileSize(PL_HANDLE file, uint32_t* size) {
  std::shared_ptr<PosixFile> f = FileOf(file);
  if (!f) return PL_ERROR_INVALID_HANDLE;
  struct stat st;
  if (fstat(f->fd(), &st) != 0) return PosixFileError(errno);
  if (size != nullptr) *size = static_cast<uint32_t>(static_cast<uint64_t>(st.st_size));
  return 0;
}

uint32_t PL_OsFileLastWriteTime(PL_HANDLE file, PL_FILETIME* lastWrite) {
  std::shared_ptr<PosixFile> f = FileOf(file);
  if (!f) return PL_ERROR_INVALID_HANDLE;
  struct stat st;
  if (fstat(f->fd(), &st) != 0) return PosixFileError(errno);
  // 100-ns intervals since 1601-01-01 UTC.
  const uint64_t ticks = (static_cast<uint64_t>(st.st_mtim.tv_sec) + 11644473600ull) * 10000000ull +
                         static_cast<uint64_t>(st.st_mtim.tv_nsec) / 100;
  if (lastWrite != nullptr) {
    lastWrite->dwLowDateTime = static_cast<uint32_t>(ticks);
    lastWrite->dwHighDateTime = static_cast<uint32_t>(ticks >> 32);
  }
  return 0;
}

uint32_t PL_OsFileFlush(PL_HANDLE file) {
  std::shared_ptr<PosixFile> f = FileOf(file);
  if (!f) return PL_ERROR_INVALID_HANDLE;
  if (!f->writer()) return PL_ERROR_ACCESS_DENIED;
  return fsync(f->fd()) == 0 ? 0 : PosixFileError(errno);
}

uint32_t PL_OsFileFacts(const char* folder, const char* name, PL_FileFacts* facts) {
  // Resolve only stats and lists the folder: the file itself is never
  // opened, and the share table does not know of this look.
  const Entry e = Resolve(folder, name);
  if (!e.folderFound) return PL_ERROR_PATH_NOT_FOUND;
  if (!e.exists || e.isFolder) return PL_ERROR_FILE_NOT_FOUND;
  struct stat st;
  if (stat(e.path.c_str(), &st) != 0) return PosixFileError(errno);
  facts->size = static_cast<uint64_t>(st.st_size);
  facts->lastWrite = static_cast<uint32_t>(st.st_mtim.tv_sec);
  return 0;
}

uint32_t PL_OsFileRename(const char* folder, const char* from, const char* to) {
  ShareTable& t = Shares();
  std::lock_guard<std::mutex> lock(t.mutex);
  const Entry source = Resolve(folder, from);
  if (!source.folderFound) return PL_ERROR_PATH_NOT_FOUND;
  if (!source.exists) return PL_ERROR_FILE_NOT_FOUND;
  if (t.IsOpen(source.key)) return PL_ERROR_SHARING_VIOLATION;
  // The destination keeps its own spelling when it exists in another case;
  // a name that differs from the source only in case is the same file.
  const Entry target = Resolve(folder, to);
  if (target.exists && source.key != target.key) {
    if (t.IsOpen(target.key) || target.isFolder) return PL_ERROR_ACCESS_DENIED;
  }
  const std::string& onto = source.key == target.key ? std::string(folder) + to : target.path;
  return rename(source.path.c_str(), onto.c_str()) == 0 ? 0 : PosixFileError(errno);
}

uint32_t PL_OsFileDelete(const char* folder, const char* name) {
  ShareTable& t = Shares();
  std::lock_guard<std::mutex> lock(t.mutex);
  const Entry e = Resolve(folder, name);
  if (!e.folderFound) return PL_ERROR_PATH_NOT_FOUND;
  if (!e.exists) return PL_ERROR_FILE_NOT_FOUND;
  if (e.isFolder) return PL_ERROR_ACCESS_DENIED;
  if (t.IsOpen(e.key)) return PL_ERROR_SHARING_VIOLATION;
  return unlink(e.path.c_str()) == 0 ? 0 : PosixFileError(errno);
}

uint32_t PL_OsFolderList(const char* folder, PL_FileNameCallback callback, void* user) {
  DIR* dir = opendir(folder);
  if (dir == nullptr) return errno == ENOENT || errno == ENOTDIR ? PL_ERROR_PATH_NOT_FOUND
                                                                 : PosixFileError(errno);
  std::vector<std::string> names;
  while (dirent* d = readdir(dir)) {
    struct stat st;
    const std::string path = std::string(folder) + d->d_name;
    if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) names.emplace_back(d->d_name);
  }
  closedir(dir);
  // In the order NTFS lists a folder: by the upper-case form of the names.
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    const int order = PL_NameCompare(a.c_str(), b.c_str());
    return order != 0 ? order < 0 : a < b;
  });
  for (const std::string& name : names) callback(name.c_str(), user);
  return 0;
}

uint32_t PL_OsFolderCreate(const char* folder) {
  if (mkdir(FolderItself(folder).c_str(), 0755) == 0) return 0;
  return errno == ENOENT ? PL_ERROR_PATH_NOT_FOUND : PosixFileError(errno);
}

uint32_t PL_OsFolderSync(const char* folder) {
  const int fd = open(FolderItself(folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? PL_ERROR_PATH_NOT_FOUND : PosixFileError(errno);
  const int synced = fsync(fd);
  const int err = errno;
  close(fd);
  return synced == 0 ? 0 : PosixFileError(err);
}

bool PL_StoreFolderOf(const char* name, char* out, size_t size) {
  if (name == nullptr || out == nullptr) return false;
  // An installed service keeps its store in its state folder (the unit
  // sets ZADS_STORE_FOLDER); the folder is used as given, not created.
  const char* store = std::getenv("ZADS_STORE_FOLDER");
  if (store != nullptr && store[0] != '\0') {
    const bool slash = store[std::strlen(store) - 1] == '/';
    const int n = std::snprintf(out, size, "%s%s", store, slash ? "" : "/");
    return n >= 0 && static_cast<size_t>(n) < size;
  }
  char folder[4096];
  if (!PL_ExecutableFolder(folder, sizeof folder)) return false;
  const int n = std::snprintf(out, size, "%s%s/", folder, name);
  return n >= 0 && static_cast<size_t>(n) < size;
}

bool PL_LogFolder(char* out, size_t size) {
  if (out == nullptr || size == 0) return false;
  const char* drive = std::getenv("ZADS_DRIVE_C");
  if (drive == nullptr || drive[0] == '\0') return PL_ExecutableFolder(out, size);
  const size_t length = std::strlen(drive);
  // The test above has ruled out an empty text, so length - 1 is a valid index. "/c" becomes
  // "/c/", and "/c/" stays as it is.
  const bool slash = drive[length - 1] == '/';
  const int n = std::snprintf(out, size, "%s%s", drive, slash ? "" : "/");
  return n >= 0 && static_cast<size_t>(n) < size;
}
