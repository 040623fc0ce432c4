// A running zads-host for end-to-end tests.
//
// Native mode: Start copies zads-host and the engine library from the build
// folder into a fresh temporary folder, starts the host there as a child
// process with ZADS_DRIVE_C pointing at that folder (so the store is
// <folder>/ZormADSPath and the log <folder>/zadslog.log), sends its output to
// <folder>/host.out and waits until port 9465 accepts connections. Stop sends
// SIGTERM to that child (by its process id) and collects its exit code.
//
// External mode (ZADS_E2E_EXTERNAL=1): someone else runs the host (for
// instance the Windows build under Wine); Start and Stop do nothing, and the
// store and log are the paths in ZADS_E2E_STORE_DIR and ZADS_E2E_LOG.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zads_test {

class HostProcess {
 public:
  HostProcess();
  ~HostProcess();  // stops a host still running
  HostProcess(const HostProcess&) = delete;
  HostProcess& operator=(const HostProcess&) = delete;

  static bool External();

  // Starts the host (again, in the same folder after a Stop). False with a
  // reason when it did not come up within the timeout.
  bool Start(std::string* error, uint32_t timeoutMs = 15000);
  // SIGTERM and wait for the exit. False when it did not end in time (it is
  // then killed). *exitCode is the exit status (-1 for a signal death).
  bool Stop(int* exitCode, std::string* error, uint32_t timeoutMs = 15000);
  // SIGKILL and reap, for crash tests: the host gets no chance to stop.
  // Start may then be called again in the same folder. False when no host
  // of ours runs (and in external mode).
  bool Kill(std::string* error);
  bool running() const { return pid_ > 0; }
  int pid() const { return pid_; }

  // For the next Start: a "NAME=value" added to the host's environment
  // (replacing ours), and its standard error sent into a pipe that nobody
  // reads (held open until the host ends) instead of host.out.
  void AddEnv(const std::string& nameValue) { env_.push_back(nameValue); }
  void SetErrorsUnread(bool unread) { errorsUnread_ = unread; }

  const std::string& folder() const { return folder_; }
  // Store folder and log file, native paths (store with a trailing separator).
  std::string StoreDir() const;
  std::string LogPath() const;
  std::string ReadLog() const;
  std::string ReadOutput() const;  // the host's stdout and stderr
  // Waits until the log holds needle at least count times.
  bool WaitForLog(const std::string& needle, size_t count, uint32_t timeoutMs) const;

 private:
  std::string folder_;  // native mode: the temporary folder, with a trailing '/'
  int pid_ = -1;
  std::vector<std::string> env_;
  bool errorsUnread_ = false;
  int errorPipe_ = -1;  // the read end nobody reads
  void CloseErrorPipe();
};

// Waits until a connection to 127.0.0.1:9465 succeeds from the probe
// address 127.0.0.250.
bool WaitForPort(uint32_t timeoutMs);

// Folder of the build (ZADS_TEST_BUILD_DIR, else the parent of the test
// executable's folder), with a trailing separator.
std::string BuildDir();

}  // namespace zads_test
