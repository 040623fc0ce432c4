/*
 * Runs the host as a child process in a private folder and polls it through its port, its log and
 * its exit status. On POSIX, Start fills the folder once, spawns the host and returns only when a
 * probe connection also shows up in that host's own log. Stop and Kill signal the child, reap it
 * and reset the pid, which is the single record of whether a host runs. In external mode the same
 * calls only probe the port or read paths from the environment, and no process is touched.
 */
#include "support/host_process.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

#include "platform/platform.h"
#include "support/test_env.h"

namespace fs = std::filesystem;

namespace zads_test {

namespace {

constexpr uint32_t kPollMs = 20;
// A source address of its own lets Start recognise its probes in the log by counting this text.
constexpr const char kProbeAddress[] = "127.0.0.250";

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

}  // namespace

bool HostProcess::External() { return Env("ZADS_E2E_EXTERNAL") == "1"; }

std::string BuildDir() {
  std::string dir = Env("ZADS_TEST_BUILD_DIR");
  if (!dir.empty()) return dir.back() == '/' ? dir : dir + "/";
  char folder[4096];
  if (!PL_ExecutableFolder(folder, sizeof folder)) return "./";
  // The folder ends in a separator, so the first parent_path only strips that and the second goes
  // up: "/b/tests/" becomes "/b/tests", then "/b", and "/b/" is returned.
  return (fs::path(folder).parent_path().parent_path()).string() + "/";
}

bool WaitForPort(uint32_t timeoutMs) {
  uint32_t address = 0, local = 0;
  PL_InetAddr("127.0.0.1", &address);
  PL_InetAddr(kProbeAddress, &local);
  // Only the sleeps count as waited time, not the connection attempts. A timeout of 0 therefore
  // makes exactly one attempt, followed by one sleep if it fails.
  for (uint32_t waited = 0; waited <= timeoutMs; waited += kPollMs) {
    PL_SOCKET s = PL_INVALID_SOCKET;
    if (PL_ClientConnect(address, 9465, local, 1000, &s) == 0) {
      PL_ClientClose(s);
      return true;
    }
    PL_Sleep(kPollMs);
  }
  return false;
}

HostProcess::HostProcess() = default;

// The host is ended before its folder is removed, since it runs from there and writes its log and
// output there. In external mode folder_ stays empty and nothing is deleted.
HostProcess::~HostProcess() {
  if (running()) {
    int code = 0;
    std::string error;
    Stop(&code, &error);
  }
  if (!folder_.empty()) RemoveTree(folder_);
}

std::string HostProcess::StoreDir() const {
  if (External()) {
    std::string dir = Env("ZADS_E2E_STORE_DIR");
    if (!dir.empty() && dir.back() != '/' && dir.back() != '\\') dir += '/';
    return dir;
  }
  return folder_ + "ZormADSPath/";
}

std::string HostProcess::LogPath() const {
  return External() ? Env("ZADS_E2E_LOG") : folder_ + "zadslog.log";
}

std::string HostProcess::ReadLog() const { return ReadFile(LogPath()); }
std::string HostProcess::ReadOutput() const { return folder_.empty() ? "" : ReadFile(folder_ + "host.out"); }

// Rereads the whole log on each pass, so lines left by an earlier run in the same folder count
// too.
bool HostProcess::WaitForLog(const std::string& needle, size_t count, uint32_t timeoutMs) const {
  for (uint32_t waited = 0; waited <= timeoutMs; waited += kPollMs) {
    if (CountOf(ReadLog(), needle) >= count) return true;
    PL_Sleep(kPollMs);
  }
  return false;
}

#ifndef _WIN32

void HostProcess::CloseErrorPipe() {
  if (errorPipe_ >= 0) close(errorPipe_);
  errorPipe_ = -1;
}

bool HostProcess::Start(std::string* error, uint32_t timeoutMs) {
  if (External()) {
    if (WaitForPort(timeoutMs)) return true;
    *error = "no host answers on port 9465";
    return false;
  }
  if (running()) {
    *error = "already running";
    return false;
  }
  if (folder_.empty()) {
    std::string pattern = (fs::temp_directory_path() / "zads-e2e-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
      *error = "cannot make a temporary folder";
      return false;
    }
    folder_ = pattern + "/";
    std::error_code ec;
    for (const char* file : {"zads-host", "libzads.so"}) {
      fs::copy_file(BuildDir() + file, folder_ + file, fs::copy_options::overwrite_existing, ec);
      if (ec) {
        *error = "cannot copy " + BuildDir() + file + ": " + ec.message();
        return false;
      }
    }
  }

  // The child's environment: ours with ZADS_DRIVE_C replaced.
  std::vector<std::string> env;
  std::vector<std::string> given = env_;
  given.push_back("ZADS_DRIVE_C=" + folder_.substr(0, folder_.size() - 1));
  for (char** e = environ; *e; ++e) {
    bool replaced = false;
    // Compares up to and including the '=', so "ZADS_DRIVE_C=/x" compares 13 characters and a
    // longer name with the same beginning is kept. Each given entry must hold a '=': without one,
    // npos + 1 wraps to 0 and every inherited variable would count as replaced.
    for (const std::string& g : given) replaced |= std::strncmp(*e, g.c_str(), g.find('=') + 1) == 0;
    if (!replaced) env.push_back(*e);
  }
  env.insert(env.end(), given.begin(), given.end());
  // These pointers refer into the strings of env, which must not change until the spawn has
  // returned.
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  // Counted before the spawn, because after a restart the log may still hold probes of the
  // previous run.
  const size_t probesBefore = CountOf(ReadLog(), kProbeAddress);
  std::string program = folder_ + "zads-host";
  std::string output = folder_ + "host.out";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Appending keeps the output of earlier runs in this folder.
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  int errors[2] = {-1, -1};
  // Close-on-exec keeps both original ends out of the host; the copy made as descriptor 2 stays
  // open there. If no pipe can be made, errors go to host.out.
  if (errorsUnread_ && pipe2(errors, O_CLOEXEC) == 0) {
    posix_spawn_file_actions_adddup2(&actions, errors[1], 2);
  } else {
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  }
  char* argv[] = {program.data(), nullptr};
  pid_t pid = -1;
  int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (errors[1] >= 0) {
    // With our write end closed, only the host's side keeps the pipe open for writing. The read
    // end is kept, as closing it would make the host's writes fail with SIGPIPE or EPIPE.
    close(errors[1]);
    if (errorPipe_ >= 0) close(errorPipe_);
    errorPipe_ = errors[0];
  }
  if (rc != 0) {
    *error = std::string("cannot start the host: ") + std::strerror(rc);
    return false;
  }
  pid_ = pid;

  for (uint32_t waited = 0; waited <= timeoutMs; waited += kPollMs) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      // The child is reaped here, so its pid may be reused; forgetting it keeps a later Stop from
      // signalling a stranger.
      pid_ = -1;
      CloseErrorPipe();
      *error = "the host ended at once: " + ReadOutput();
      return false;
    }
    // Served by this host only when its own log records the probe's
    // connection: another engine on the machine may hold the port.
    if (WaitForPort(0) && CountOf(ReadLog(), kProbeAddress) > probesBefore) return true;
    PL_Sleep(kPollMs);
  }
  *error = WaitForPort(0) ? "port 9465 is served by another process; host output: " + ReadOutput()
                          : "port 9465 did not accept connections in time; host output: " + ReadOutput();
  // On a timeout the child is still running and pid_ stays set, so Stop or the destructor can end
  // it.
  return false;
}

bool HostProcess::Stop(int* exitCode, std::string* error, uint32_t timeoutMs) {
  *exitCode = 0;
  if (External()) return true;
  if (!running()) {
    *error = "not running";
    return false;
  }
  kill(pid_, SIGTERM);
  for (uint32_t waited = 0; waited <= timeoutMs; waited += kPollMs) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      CloseErrorPipe();
      *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      return true;
    }
    PL_Sleep(kPollMs);
  }
  kill(pid_, SIGKILL);
  int status = 0;
  // A blocking wait is enough here, as SIGKILL cannot be caught or ignored.
  waitpid(pid_, &status, 0);
  pid_ = -1;
  CloseErrorPipe();
  *exitCode = -1;
  *error = "the host did not end after SIGTERM";
  return false;
}

bool HostProcess::Kill(std::string* error) {
  if (External() || !running()) {
    *error = "no host of ours runs";
    return false;
  }
  kill(pid_, SIGKILL);
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
  CloseErrorPipe();
  return true;
}

#else  // Windows: only the external mode is supported.

bool HostProcess::Start(std::string* error, uint32_t timeoutMs) {
  if (External() && WaitForPort(timeoutMs)) return true;
  *error = External() ? "no host answers on port 9465" : "set ZADS_E2E_EXTERNAL=1 on Windows";
  return false;
}

bool HostProcess::Stop(int* exitCode, std::string* error, uint32_t) {
  *exitCode = 0;
  return true;
}

bool HostProcess::Kill(std::string* error) {
  *error = "no host of ours runs";
  return false;
}

#endif

}  // namespace zads_test
