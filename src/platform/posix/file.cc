// POSIX backend: files with Win32 semantics.
//
// Share modes are enforced inside the process: every open file handle is
// listed in one table keyed by the file's identity (device and inode) with
// its access and share mode, and every open, delete and rename checks the
// table and acts while holding the table's lock, so that no other thread can
// slip in between the check and the act. Other processes are not stopped.
//
// Overlapped records: the I/O is always done at once. On a handle opened
// with FILE_FLAG_OVERLAPPED every positioned operation then reports
// ERROR_IO_PENDING and leaves its outcome in the record (Internal: the Win32
// error code, InternalHigh: the byte count) for PL_GetOverlappedResult; on
// any other handle it completes at once. The record's event is set in both
// cases.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "handle.h"
#include "path.h"
#include "platform/platform.h"

namespace {

// Seconds from 1601-01-01 (FILETIME epoch) to 1970-01-01 (Unix epoch).
constexpr int64_t kFileTimeEpochOffsetSeconds = 11644473600LL;
constexpr int64_t kFileTimeTicksPerSecond = 10000000LL;  // 100-ns ticks
constexpr uint32_t kSetFilePointerFailed = 0xFFFFFFFFu;
constexpr uint32_t kFileCurrent = 1;  // SetFilePointer's FILE_CURRENT
constexpr mode_t kNewFileMode = 0666;    // before the umask
constexpr mode_t kNewFolderMode = 0777;  // before the umask

using FileKey = std::pair<dev_t, ino_t>;

class PosixFile;

// The open files of the process and the lock for every check-then-act.
std::mutex g_tableLock;
std::multimap<FileKey, PosixFile*> g_openFiles;  // guarded by g_tableLock

class PosixFile : public PosixObject {
 public:
  PosixFile(int fd, FileKey key, uint32_t access, uint32_t share, bool overlapped)
      : PosixObject(PosixKind::File),
        fd_(fd),
        key_(key),
        access_(access),
        share_(share),
        overlapped_(overlapped) {}
  ~PosixFile() override { ::close(fd_); }

  // Leaves the share table at once; the descriptor stays valid for calls
  // still running on it and is closed with the object.
  uint32_t Close() override {
    std::lock_guard<std::mutex> lock(g_tableLock);
    auto range = g_openFiles.equal_range(key_);
    for (auto it = range.first; it != range.second; ++it) {
      if (it->second == this) {
        g_openFiles.erase(it);
        break;
      }
    }
    return 0;
  }

  int fd() const { return fd_; }
  uint32_t access() const { return access_; }
  uint32_t share() const { return share_; }
  bool overlapped() const { return overlapped_; }

 private:
  const int fd_;
  const FileKey key_;
  const uint32_t access_;
  const uint32_t share_;
  const bool overlapped_;
};

std::shared_ptr<PosixFile> LookupFile(PL_HANDLE h) {
  return PosixLookupAs<PosixFile>(h, PosixKind::File);
}

// Windows share matrix: the new handle's access must be within every open
// handle's share mode, and every open handle's access within the new share
// mode. REQUIRES: g_tableLock held.
bool ShareConflict(FileKey key, uint32_t access, uint32_t share) {
  auto range = g_openFiles.equal_range(key);
  for (auto it = range.first; it != range.second; ++it) {
    const PosixFile& old = *it->second;
    if ((access & PL_GENERIC_READ) && !(old.share() & PL_FILE_SHARE_READ)) return true;
    if ((access & PL_GENERIC_WRITE) && !(old.share() & PL_FILE_SHARE_WRITE)) return true;
    if ((old.access() & PL_GENERIC_READ) && !(share & PL_FILE_SHARE_READ)) return true;
    if ((old.access() & PL_GENERIC_WRITE) && !(share & PL_FILE_SHARE_WRITE)) return true;
  }
  return false;
}

// True when a handle that does not share delete access has the file open
// (such a handle stops a delete and a rename of the file).
// REQUIRES: g_tableLock held.
bool OpenWithoutDeleteShare(FileKey key) {
  auto range = g_openFiles.equal_range(key);
  for (auto it = range.first; it != range.second; ++it) {
    if (!(it->second->share() & PL_FILE_SHARE_DELETE)) return true;
  }
  return false;
}

bool KeyOf(const std::string& native, bool followLinks, FileKey* key) {
  struct stat st;
  int rc = followLinks ? stat(native.c_str(), &st) : lstat(native.c_str(), &st);
  if (rc != 0) return false;
  *key = FileKey(st.st_dev, st.st_ino);
  return true;
}

// 2 when the folder of the path still exists, else 3: Windows tells a
// missing file from a missing folder.
uint32_t MissingError(const PosixPath& path) {
  struct stat st;
  bool folder = stat(path.folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  return folder ? PL_ERROR_FILE_NOT_FOUND : PL_ERROR_PATH_NOT_FOUND;
}

uint32_t OpenError(int err, const PosixPath& path) {
  return err == ENOENT ? MissingError(path) : PosixFileError(err);
}

// Opens the descriptor according to the disposition. *created tells whether
// the file is new. Returns 0 or a Win32 error code.
uint32_t OpenDescriptor(const PosixPath& path, uint32_t disposition, int flags, int* fd,
                        bool* created) {
  *created = false;
  if (disposition == PL_CREATE_NEW) {
    if (path.exists) return PL_ERROR_FILE_EXISTS;
    *fd = ::open(path.native.c_str(), flags | O_CREAT | O_EXCL, kNewFileMode);
    if (*fd < 0 && errno == EEXIST) return PL_ERROR_FILE_EXISTS;
    if (*fd < 0) return OpenError(errno, path);
    *created = true;
    return 0;
  }
  if (path.isFolder) return PL_ERROR_ACCESS_DENIED;
  // Two attempts: another process may create the file between them.
  for (int attempt = 0; attempt < 2; ++attempt) {
    *fd = ::open(path.native.c_str(), flags);
    if (*fd >= 0 || errno != ENOENT || disposition == PL_OPEN_EXISTING) break;
    *fd = ::open(path.native.c_str(), flags | O_CREAT | O_EXCL, kNewFileMode);
    if (*fd >= 0) *created = true;
    if (*fd >= 0 || errno != EEXIST) break;
  }
  if (*fd < 0) return OpenError(errno, path);
  return 0;
}

// Sets the event of a record; the low bit of hEvent only asks Win32 not to
// queue a completion packet and is not part of the handle.
void SignalRecord(PL_OVERLAPPED* overlapped, uint32_t error, uint32_t count) {
  overlapped->Internal = error;
  overlapped->InternalHigh = count;
  uintptr_t event = reinterpret_cast<uintptr_t>(overlapped->hEvent) & ~static_cast<uintptr_t>(1);
  if (event != 0) PL_SetEvent(reinterpret_cast<PL_HANDLE>(event));
}

int64_t RecordOffset(const PL_OVERLAPPED* overlapped) {
  return static_cast<int64_t>((static_cast<uint64_t>(overlapped->OffsetHigh) << 32) |
                              overlapped->Offset);
}

// Reads up to length bytes at offset (or at the file position when offset
// is negative) until the end of the file. Returns 0 or a Win32 error code.
uint32_t ReadAll(int fd, char* buffer, uint32_t length, int64_t offset, uint32_t* count) {
  *count = 0;
  while (*count < length) {
    ssize_t n = offset < 0 ? ::read(fd, buffer + *count, length - *count)
                           : ::pread(fd, buffer + *count, length - *count, offset + *count);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return PosixFileError(errno);
    if (n == 0) break;
    *count += static_cast<uint32_t>(n);
  }
  return 0;
}

// Writes length bytes at offset (or at the file position when offset is
// negative). Returns 0 or a Win32 error code, *count the bytes written.
uint32_t WriteAll(int fd, const char* buffer, uint32_t length, int64_t offset, uint32_t* count) {
  *count = 0;
  while (*count < length) {
    ssize_t n = offset < 0 ? ::write(fd, buffer + *count, length - *count)
                           : ::pwrite(fd, buffer + *count, length - *count, offset + *count);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return PosixFileError(errno);
    if (n == 0) return PL_ERROR_DISK_FULL;
    *count += static_cast<uint32_t>(n);
  }
  return 0;
}

}  // namespace

uint32_t PL_CreateFile(const char* path, uint32_t access, uint32_t shareMode,
                       uint32_t disposition, uint32_t flagsAndAttributes, PL_HANDLE* file) {
  uint32_t error = 0;
  if (PL_TestFault_Hit(PL_FAULT_FILE_OPEN, &error)) return error;
  if (file == nullptr || disposition < PL_CREATE_NEW || disposition > PL_OPEN_ALWAYS) {
    return PL_ERROR_INVALID_PARAMETER;
  }
  // Truncation needs a writable descriptor even for a read-only handle; the
  // handle's own access is checked by every read and write.
  bool writable = (access & PL_GENERIC_WRITE) || disposition == PL_CREATE_ALWAYS;
  bool readable = (access & PL_GENERIC_READ) != 0;
  int flags = O_CLOEXEC | O_NONBLOCK;  // no blocking open of a FIFO
  flags |= writable ? (readable || disposition == PL_CREATE_ALWAYS ? O_RDWR : O_WRONLY) : O_RDONLY;
  if (flagsAndAttributes & PL_FILE_FLAG_WRITE_THROUGH) flags |= O_DSYNC;

  std::shared_ptr<PosixFile> object;
  {
    // The name is resolved under the lock too, so that two threads creating
    // the same name in different cases make one file.
    std::lock_guard<std::mutex> lock(g_tableLock);
    int fd = -1;
    bool created = false;
    // Fast path: the file exists under the exact name given, which is the
    // entry the full resolution would pick as well; one open instead of a
    // stat per component. A new file (CREATE_NEW) needs the full check.
    std::string exact;
    bool reserved = false;
    error = PosixExactPath(path, &exact, &reserved);
    if (error != 0) return error;
    // Device names never reach the disk; refusing them is the one answer that
    // Windows gives for some of them (PRN, LPT1) and that creates nothing.
    if (reserved) return PL_ERROR_FILE_NOT_FOUND;
    if (disposition != PL_CREATE_NEW) fd = ::open(exact.c_str(), flags);
    if (fd < 0) {
      PosixPath resolved;
      error = PosixResolvePath(path, false, &resolved);
      if (error != 0) return error;
      if (!resolved.folderFound) return PL_ERROR_PATH_NOT_FOUND;
      error = OpenDescriptor(resolved, disposition, flags, &fd, &created);
      if (error != 0) return error;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
      error = PosixFileError(errno);
      ::close(fd);
      return error;
    }
    if (S_ISDIR(st.st_mode)) {
      ::close(fd);
      return PL_ERROR_ACCESS_DENIED;
    }
    FileKey key(st.st_dev, st.st_ino);
    if (ShareConflict(key, access, shareMode)) {
      ::close(fd);
      return PL_ERROR_SHARING_VIOLATION;
    }
    if (disposition == PL_CREATE_ALWAYS && !created && ftruncate(fd, 0) != 0) {
      error = PosixFileError(errno);
      ::close(fd);
      return error;
    }
    // O_NONBLOCK only kept the open of a FIFO from blocking; regular files
    // ignore it, so only other kinds pay for the call that clears it.
    if (!S_ISREG(st.st_mode)) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    object = std::make_shared<PosixFile>(fd, key, access, shareMode,
                                         (flagsAndAttributes & PL_FILE_FLAG_OVERLAPPED) != 0);
    g_openFiles.emplace(key, object.get());
  }
  // Registered outside the table lock, so that the two locks never nest.
  PL_HANDLE handle = PosixRegister(object);
  if (handle == nullptr) {
    object->Close();
    return PL_ERROR_NOT_ENOUGH_MEMORY;
  }
  *file = handle;
  return 0;
}

uint32_t PL_ReadFile(PL_HANDLE file, void* buffer, uint32_t length, uint32_t* transferred,
                     PL_OVERLAPPED* overlapped) {
  if (transferred != nullptr) *transferred = 0;
  uint32_t error = 0;
  if (PL_TestFault_Hit(PL_FAULT_FILE_READ, &error)) return error;
  std::shared_ptr<PosixFile> object = LookupFile(file);
  if (!object) return PL_ERROR_INVALID_HANDLE;
  if (!(object->access() & PL_GENERIC_READ)) return PL_ERROR_ACCESS_DENIED;
  if (buffer == nullptr && length > 0) return PL_ERROR_INVALID_PARAMETER;
  char* bytes = static_cast<char*>(buffer);
  uint32_t count = 0;
  if (overlapped == nullptr) {
    // an overlapped handle has no file position to use
    if (object->overlapped()) return PL_ERROR_INVALID_PARAMETER;
    error = ReadAll(object->fd(), bytes, length, -1, &count);
    if (error == 0 && transferred != nullptr) *transferred = count;
    return error;
  }
  error = ReadAll(object->fd(), bytes, length, RecordOffset(overlapped), &count);
  if (error == 0 && length > 0 && count == 0) error = PL_ERROR_HANDLE_EOF;
  SignalRecord(overlapped, error, count);
  if (object->overlapped()) return PL_ERROR_IO_PENDING;
  if (error == 0 && transferred != nullptr) *transferred = count;
  return error;
}

uint32_t PL_WriteFile(PL_HANDLE file, const void* buffer, uint32_t length,
                      uint32_t* transferred, PL_OVERLAPPED* overlapped) {
  if (transferred != nullptr) *transferred = 0;
  uint32_t error = 0;
  if (PL_TestFault_Hit(PL_FAULT_FILE_WRITE, &error)) return error;
  std::shared_ptr<PosixFile> object = LookupFile(file);
  if (!object) return PL_ERROR_INVALID_HANDLE;
  if (!(object->access() & PL_GENERIC_WRITE)) return PL_ERROR_ACCESS_DENIED;
  if (buffer == nullptr && length > 0) return PL_ERROR_INVALID_PARAMETER;
  const char* bytes = static_cast<const char*>(buffer);
  uint32_t count = 0;
  if (overlapped == nullptr) {
    if (object->overlapped()) return PL_ERROR_INVALID_PARAMETER;
    error = WriteAll(object->fd(), bytes, length, -1, &count);
    if (transferred != nullptr) *transferred = count;
    return error;
  }
  error = WriteAll(object->fd(), bytes, length, RecordOffset(overlapped), &count);
  SignalRecord(overlapped, error, count);
  if (object->overlapped()) return PL_ERROR_IO_PENDING;
  if (transferred != nullptr) *transferred = count;
  return error;
}

uint32_t PL_GetOverlappedResult(PL_HANDLE file, PL_OVERLAPPED* overlapped, uint32_t* transferred,
                                bool wait) {
  if (!LookupFile(file)) return PL_ERROR_INVALID_HANDLE;
  if (overlapped == nullptr) return PL_ERROR_INVALID_PARAMETER;
  // every operation has completed by the time it returned: nothing to wait for
  if (transferred != nullptr) *transferred = static_cast<uint32_t>(overlapped->InternalHigh);
  return static_cast<uint32_t>(overlapped->Internal);
}

uint32_t PL_GetFileSize(PL_HANDLE file, uint32_t* sizeLow) {
  uint32_t ignored = 0;
  uint32_t* out = sizeLow != nullptr ? sizeLow : &ignored;
  *out = 0xFFFFFFFFu;
  std::shared_ptr<PosixFile> object = LookupFile(file);
  if (!object) return PL_ERROR_INVALID_HANDLE;
  struct stat st;
  if (fstat(object->fd(), &st) != 0) return PosixFileError(errno);
  *out = static_cast<uint32_t>(static_cast<uint64_t>(st.st_size));
  return 0;
}

uint32_t PL_GetFileLastWriteTime(PL_HANDLE file, PL_FILETIME* lastWrite) {
  std::shared_ptr<PosixFile> object = LookupFile(file);
  if (!object) return PL_ERROR_INVALID_HANDLE;
  if (lastWrite == nullptr) return PL_ERROR_INVALID_PARAMETER;
  struct stat st;
  if (fstat(object->fd(), &st) != 0) return PosixFileError(errno);
  int64_t ticks = (static_cast<int64_t>(st.st_mtim.tv_sec) + kFileTimeEpochOffsetSeconds) *
                      kFileTimeTicksPerSecond +
                  st.st_mtim.tv_nsec / 100;
  uint64_t value = static_cast<uint64_t>(ticks < 0 ? 0 : ticks);
  lastWrite->dwLowDateTime = static_cast<uint32_t>(value);
  lastWrite->dwHighDateTime = static_cast<uint32_t>(value >> 32);
  return 0;
}

uint32_t PL_SetFilePointer(PL_HANDLE file, int32_t distance, uint32_t method, uint32_t* newPos) {
  std::shared_ptr<PosixFile> object = LookupFile(file);
  if (!object) return PL_ERROR_INVALID_HANDLE;
  int whence = method == PL_FILE_BEGIN ? SEEK_SET
               : method == kFileCurrent ? SEEK_CUR
               : method == PL_FILE_END  ? SEEK_END
                                        : -1;
  if (whence < 0) return PL_ERROR_INVALID_PARAMETER;
  off_t position = lseek(object->fd(), static_cast<off_t>(distance), whence);
  if (position < 0 && errno == EINVAL) return PL_ERROR_NEGATIVE_SEEK;
  if (position < 0) return PosixFileError(errno);
  if (newPos != nullptr) {
    *newPos = static_cast<uint32_t>(static_cast<uint64_t>(position) & kSetFilePointerFailed);
  }
  return 0;
}

uint32_t PL_MoveFileEx(const char* from, const char* to, uint32_t flags) {
  uint32_t error = 0;
  if (PL_TestFault_Hit(PL_FAULT_MOVE, &error)) return error;
  std::lock_guard<std::mutex> lock(g_tableLock);
  PosixPath source;
  PosixPath target;
  error = PosixResolvePath(from, false, &source);
  if (error != 0) return error;
  error = PosixResolvePath(to, false, &target);
  if (error != 0) return error;
  if (source.reserved) return PL_ERROR_FILE_NOT_FOUND;
  if (!source.folderFound) return PL_ERROR_PATH_NOT_FOUND;
  if (!source.exists) return PL_ERROR_FILE_NOT_FOUND;
  if (target.reserved) return PL_ERROR_ACCESS_DENIED;
  if (!target.folderFound) return PL_ERROR_PATH_NOT_FOUND;

  FileKey sourceKey;
  if (!KeyOf(source.native, false, &sourceKey)) return OpenError(errno, source);
  if (OpenWithoutDeleteShare(sourceKey)) return PL_ERROR_SHARING_VIOLATION;
  FileKey targetKey;
  if (target.exists && KeyOf(target.native, false, &targetKey) && targetKey != sourceKey) {
    if (!(flags & PL_MOVEFILE_REPLACE_EXISTING)) return PL_ERROR_ALREADY_EXISTS;
    if (target.isFolder) return PL_ERROR_ACCESS_DENIED;
    FileKey followed;
    bool open = g_openFiles.count(targetKey) > 0 ||
                (KeyOf(target.native, true, &followed) && g_openFiles.count(followed) > 0);
    if (open) return PL_ERROR_ACCESS_DENIED;
  }
  // When the target is the source under another case, its resolved name is
  // the source's own and the rename changes nothing: the old case stays.
  // rename(2) replaces an existing target in one step.
  if (::rename(source.native.c_str(), target.native.c_str()) != 0) {
    if (errno == ENOENT) return MissingError(target);
    return PosixFileError(errno);
  }
  return 0;
}

uint32_t PL_FlushFileBuffers(PL_HANDLE file) {
  std::shared_ptr<PosixFile> object = LookupFile(file);
  if (!object) return PL_ERROR_INVALID_HANDLE;
  if (::fsync(object->fd()) != 0) return PosixFileError(errno);
  return 0;
}

uint32_t PL_FlushFolder(const char* folderPath) {
  PosixPath resolved;
  {
    std::lock_guard<std::mutex> lock(g_tableLock);
    uint32_t error = PosixResolvePath(folderPath, false, &resolved);
    if (error != 0) return error;
  }
  if (!resolved.exists || !resolved.isFolder) return PL_ERROR_PATH_NOT_FOUND;
  int fd = ::open(resolved.native.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return PosixFileError(errno);
  const uint32_t result = ::fsync(fd) == 0 ? 0u : PosixFileError(errno);
  ::close(fd);
  return result;
}

uint32_t PL_DeleteFile(const char* path) {
  std::lock_guard<std::mutex> lock(g_tableLock);
  PosixPath resolved;
  uint32_t error = PosixResolvePath(path, false, &resolved);
  if (error != 0) return error;
  if (resolved.reserved) return PL_ERROR_FILE_NOT_FOUND;
  if (!resolved.folderFound) return PL_ERROR_PATH_NOT_FOUND;
  if (!resolved.exists) return PL_ERROR_FILE_NOT_FOUND;
  if (resolved.isFolder) return PL_ERROR_ACCESS_DENIED;

  FileKey key;
  if (!KeyOf(resolved.native, false, &key)) return OpenError(errno, resolved);
  if (OpenWithoutDeleteShare(key)) return PL_ERROR_SHARING_VIOLATION;
  if (::unlink(resolved.native.c_str()) != 0) return OpenError(errno, resolved);
  return 0;
}

uint32_t PL_CreateDirectory(const char* path) {
  std::lock_guard<std::mutex> lock(g_tableLock);
  PosixPath resolved;
  uint32_t error = PosixResolvePath(path, false, &resolved);
  if (error != 0) return error;
  // a device name "exists" everywhere
  if (resolved.reserved) return PL_ERROR_ALREADY_EXISTS;
  if (!resolved.folderFound) return PL_ERROR_PATH_NOT_FOUND;
  if (resolved.exists) return PL_ERROR_ALREADY_EXISTS;
  if (::mkdir(resolved.native.c_str(), kNewFolderMode) != 0) {
    if (errno == ENOENT) return PL_ERROR_PATH_NOT_FOUND;
    return PosixFileError(errno);
  }
  return 0;
}
