// POSIX backend: what the host program and the tool need besides the
// engine: shared libraries, the executable's folder, the stop signals, the
// environment, the descriptor limit, the process id and file identity.
#include <dlfcn.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "exe_path.h"
#include "file_error.h"
#include "platform/host_support.h"
#include "waitable.h"

namespace {

// SIGINT / SIGTERM and SIGHUP write one byte to a pipe (async-signal-safe);
// a watcher thread reads it and sets every stop (or reload) event handed
// out.
constexpr char kStopByte = 1;
constexpr char kReloadByte = 2;
// The handler writes to end 1 and the watcher reads from end 0. Both stay -1 until
// StartStopWatcher makes the pipe, which it does before it installs a handler.
int gStopPipe[2] = {-1, -1};
std::mutex gStopMutex;
// Both lists hold strong references and nothing here takes an entry out, so the watcher can still
// set a signal whose handle has been closed.
std::vector<std::shared_ptr<PosixSignal>> gStopSignals;    // guarded by gStopMutex
std::vector<std::shared_ptr<PosixSignal>> gReloadSignals;  // guarded by gStopMutex
// Set by PL_InstallInterruptHandler: a hang-up stops as well.
std::atomic<bool> gHangUpStops{false};

void OnSignal(int number) {
  // The handler can run between a failed call and the interrupted code's look at errno, and the
  // write below may change errno, so it is put back at the end.
  int saved = errno;
  char byte = number == SIGHUP ? kReloadByte : kStopByte;
  ssize_t n = write(gStopPipe[1], &byte, 1);
  (void)n;
  errno = saved;
}

void StopWatcher() {
  for (;;) {
    char byte;
    ssize_t n = read(gStopPipe[0], &byte, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    // Held through the loops, because an install on another thread may grow a vector while it is
    // being walked.
    std::lock_guard<std::mutex> lock(gStopMutex);
    for (const auto& s : byte == kReloadByte ? gReloadSignals : gStopSignals) PosixSignalSet(*s);
    // With the flag set, one SIGHUP sets both lists: first the reload events, then the stop
    // events.
    if (byte == kReloadByte && gHangUpStops.load()) {
      for (const auto& s : gStopSignals) PosixSignalSet(*s);
    }
  }
}

// Once per process: the pipe, the watcher and the handlers.
uint32_t StartStopWatcher() {
  // The order matters: the pipe must exist before the thread reads it and before a handler can
  // write to it.
  if (pipe2(gStopPipe, O_CLOEXEC) != 0) return PL_ERROR_NOT_ENOUGH_MEMORY;
  try {
    // Detached because nothing joins it: it spends the life of the process blocked in read.
    std::thread(StopWatcher).detach();
  } catch (const std::system_error&) {
    return PL_ERROR_NOT_ENOUGH_MEMORY;
  }
  struct sigaction action;
  std::memset(&action, 0, sizeof(action));
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  // SA_RESTART lets many interrupted system calls resume by themselves instead of failing with
  // EINTR.
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGHUP, &action, nullptr);
  // A reader of standard output or error that went away (a viewer that
  // quit) costs the server its lines, not its life.
  signal(SIGPIPE, SIG_IGN);
  return 0;
}

// The first caller starts the watcher and concurrent callers wait for it. The result is kept, so a
// failed start is not tried again and later callers get the same error.
uint32_t EnsureStopWatcher() {
  static std::once_flag once;
  static uint32_t started = 0;
  std::call_once(once, [] { started = StartStopWatcher(); });
  return started;
}

}  // namespace

uint32_t PL_LoadLibrary(const char* nativePath, void** library) {
  if (nativePath == nullptr || library == nullptr) return PL_ERROR_INVALID_PARAMETER;
  // RTLD_NOW makes an unresolved function fail here rather than at its first call; RTLD_LOCAL
  // keeps the library's symbols from resolving those of libraries loaded later.
  void* handle = dlopen(nativePath, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr)
    return access(nativePath, F_OK) == 0 ? PL_ERROR_MOD_NOT_FOUND : PL_ERROR_FILE_NOT_FOUND;
  *library = handle;
  return 0;
}

void* PL_GetProcAddress(void* library, const char* name) {
  if (library == nullptr || name == nullptr) return nullptr;
  return dlsym(library, name);
}

void PL_FreeLibrary(void* library) {
  if (library != nullptr) dlclose(library);
}

bool PL_ExecutableFolder(char* out, size_t size) {
  std::string path = PosixExecutablePath();
  size_t slash = path.rfind('/');
  // The copy needs slash + 1 bytes and the terminator. For "/opt/app/tool" slash is 8, so
  // "/opt/app/" takes 10 bytes: a size of 10 fits and 9 returns false.
  if (out == nullptr || slash == std::string::npos || slash + 2 > size) return false;
  std::memcpy(out, path.data(), slash + 1);
  out[slash + 1] = '\0';
  return true;
}

uint32_t PL_InstallReloadHandler(PL_HANDLE* reloadEvent) {
  if (reloadEvent == nullptr) return PL_ERROR_INVALID_PARAMETER;
  if (uint32_t started = EnsureStopWatcher()) return started;
  auto signal = std::make_shared<PosixSignal>();
  // Auto reset, unlike the stop event: a wait uses up one reload request, so a later SIGHUP can be
  // noticed as a new one.
  signal->autoReset = true;
  {
    std::lock_guard<std::mutex> lock(gStopMutex);
    gReloadSignals.push_back(signal);
  }
  *reloadEvent = PosixNewEventHandle(std::move(signal));
  return 0;
}

// Each call makes an event of its own, and a single SIGINT or SIGTERM sets all those handed out so
// far.
uint32_t PL_InstallStopHandler(PL_HANDLE* stopEvent) {
  if (stopEvent == nullptr) return PL_ERROR_INVALID_PARAMETER;
  if (uint32_t started = EnsureStopWatcher()) return started;
  auto signal = std::make_shared<PosixSignal>();  // manual reset, clear
  {
    std::lock_guard<std::mutex> lock(gStopMutex);
    gStopSignals.push_back(signal);
  }
  *stopEvent = PosixNewEventHandle(std::move(signal));
  return 0;
}

const char* PL_GetEnv(const char* name) {
  return name == nullptr ? nullptr : std::getenv(name);
}

std::string PL_SharedLibraryFileName(const char* baseName) {
  return std::string("lib") + baseName + ".so";
}

PL_CounterBlock* PL_HostCounterBlock() { return PL_SharedCounterBlock(); }

uint32_t PL_GetCurrentProcessId() { return static_cast<uint32_t>(getpid()); }

// Raises the soft limit to the hard one, which needs no privilege: with 1024 soft and 4096 hard,
// before is 1024 and after 4096. False also means there was nothing to raise, and then neither
// output is written.
bool PL_RaiseOpenFileLimit(uint64_t* before, uint64_t* after) {
  rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return false;
  rlim_t was = limit.rlim_cur;
  limit.rlim_cur = limit.rlim_max;
  if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  *before = static_cast<uint64_t>(was);
  *after = static_cast<uint64_t>(limit.rlim_max);
  return true;
}

bool PL_IsFolder(const char* nativePath) {
  struct stat st;
  return nativePath != nullptr && stat(nativePath, &st) == 0 && S_ISDIR(st.st_mode);
}

// Returns the reason as text, or an empty string when entries can be made in the folder, which
// takes both write and search permission.
std::string PL_FolderWritable(const char* nativePath, bool* missing) {
  *missing = false;
  struct stat st;
  if (nativePath == nullptr) return std::strerror(EINVAL);
  if (stat(nativePath, &st) != 0) {
    *missing = errno == ENOENT;
    return std::strerror(errno);
  }
  if (!S_ISDIR(st.st_mode)) return "not a folder";
  // As the effective user meets it; a read-only file system counts too.
  if (faccessat(AT_FDCWD, nativePath, W_OK | X_OK, AT_EACCESS) != 0) return std::strerror(errno);
  return "";
}

// Tests by really opening the file: a missing one is created and stays behind empty, while
// existing content is kept because O_TRUNC is not given.
std::string PL_FileAppendable(const char* nativePath) {
  if (nativePath == nullptr) return std::strerror(EINVAL);
  int fd = open(nativePath, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0644);
  if (fd < 0) return std::strerror(errno);
  close(fd);
  return "";
}

// The strings of the entry lie in the local buffer, so the name is returned as a copy. A user
// without an entry gives text such as "uid 1000".
std::string PL_UserName() {
  const uid_t uid = geteuid();
  passwd entry;
  passwd* found = nullptr;
  char buffer[4096];
  if (getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr)
    return found->pw_name;
  return "uid " + std::to_string(uid);
}

// Device and inode together identify a file, so two paths that reach it through links compare
// equal. A missing path or anything but a regular file leaves exists unset.
PL_FileIdentity PL_GetFileIdentity(const char* nativePath) {
  PL_FileIdentity id;
  struct stat st;
  if (nativePath == nullptr || stat(nativePath, &st) != 0 || !S_ISREG(st.st_mode)) return id;
  id.exists = true;
  id.volume = static_cast<uint64_t>(st.st_dev);
  id.index = static_cast<uint64_t>(st.st_ino);
  id.size = static_cast<uint64_t>(st.st_size);
  return id;
}

PL_FileInfo PL_GetFileInfo(const char* nativePath) {
  PL_FileInfo info;
  struct stat st;
  if (nativePath == nullptr || stat(nativePath, &st) != 0 || !S_ISREG(st.st_mode)) return info;
  info.exists = true;
  info.size = static_cast<uint64_t>(st.st_size);
  // A time before 1970 is negative and would wrap to a huge unsigned value, so it becomes 0.
  info.lastWrite = st.st_mtime > 0 ? static_cast<uint32_t>(st.st_mtime) : 0;
  return info;
}

uint32_t PL_ReadFileTail(const char* nativePath, uint32_t maxBytes, std::string* tail, uint64_t* size) {
  if (nativePath == nullptr || tail == nullptr || size == nullptr) return PL_ERROR_INVALID_PARAMETER;
  tail->clear();
  *size = 0;
  // POSIX opens never stop a rename or an append: nothing to share.
  int fd = open(nativePath, O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return PosixFileError(errno);
  struct stat st;
  // Anything other than a regular file is reported as EISDIR, whatever its type.
  int err = fstat(fd, &st) != 0 ? errno : S_ISREG(st.st_mode) ? 0 : EISDIR;
  if (err != 0) {
    close(fd);
    return PosixFileError(err);
  }
  const uint64_t length = static_cast<uint64_t>(st.st_size);
  // With maxBytes 300, a file of 1000 bytes is read from offset 700; one of 200 bytes is read
  // whole from 0.
  const uint64_t from = length > maxBytes ? length - maxBytes : 0;
  tail->resize(static_cast<size_t>(length - from));
  size_t got = 0;
  while (got < tail->size()) {
    ssize_t n = pread(fd, &(*tail)[got], tail->size() - got, static_cast<off_t>(from + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the file was cut short meanwhile: what was there
    got += static_cast<size_t>(n);
  }
  close(fd);
  // Drops the part that was not filled. The size reported below remains the length seen by fstat,
  // so it can exceed what was read.
  tail->resize(got);
  *size = length;
  return 0;
}

uint32_t PL_InstallInterruptHandler(PL_HANDLE* event) {
  // Set before the handlers go in, so that the first SIGHUP already finds it. It holds for the
  // whole process and is not cleared here.
  gHangUpStops.store(true);
  return PL_InstallStopHandler(event);
}

uint32_t PL_CreateNewFile(const char* nativePath, std::FILE** file, std::string* why) {
  if (nativePath == nullptr || file == nullptr) return PL_ERROR_INVALID_PARAMETER;
  // O_EXCL makes the existence check and the creation one step, so an existing file is refused and
  // never overwritten.
  int fd = open(nativePath, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    const int err = errno;
    if (why) *why = std::strerror(err);
    return err == EEXIST ? PL_ERROR_FILE_EXISTS : PosixFileError(err);
  }
  std::FILE* f = fdopen(fd, "wb");
  if (f == nullptr) {
    // Saved first, since the calls that follow may change errno.
    const int err = errno;
    if (why) *why = std::strerror(err);
    close(fd);
    // This call has just created the file, so removing it loses no earlier content.
    unlink(nativePath);
    return PosixFileError(err);
  }
  *file = f;
  return 0;
}

uint32_t PL_ReplaceFile(const char* from, const char* to, std::string* why) {
  if (from == nullptr || to == nullptr) return PL_ERROR_INVALID_PARAMETER;
  // On one file system, rename replaces the target in a single step: others see the old file or
  // the new one. Across file systems it fails with EXDEV, and nothing is copied instead.
  if (rename(from, to) == 0) return 0;
  const int err = errno;
  if (why) *why = std::strerror(err);
  return PosixFileError(err);
}

uint32_t PL_RemoveFile(const char* nativePath) {
  if (nativePath == nullptr) return PL_ERROR_INVALID_PARAMETER;
  return unlink(nativePath) == 0 ? 0 : PosixFileError(errno);
}

// Follows symbolic links, so a link to /dev/null counts as a device. Regular files, folders and
// missing paths give false.
bool PL_IsDeviceOrPipe(const char* nativePath) {
  struct stat st;
  if (nativePath == nullptr || stat(nativePath, &st) != 0) return false;
  return S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode);
}
