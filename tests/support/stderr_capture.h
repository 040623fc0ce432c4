// Standard error captured in a pipe while a test runs (POSIX): what the
// engine's debugger output writes there. Finish restores standard error and
// returns what was written (the output must fit the pipe, 64 KiB).
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

namespace zads_test {

class StderrCapture {
 public:
  StderrCapture() {
    EXPECT_EQ(pipe(fds_), 0);
    saved_ = dup(2);
    dup2(fds_[1], 2);
  }
  std::string Finish() {
    dup2(saved_, 2);
    close(saved_);
    close(fds_[1]);
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = read(fds_[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
    close(fds_[0]);
    return out;
  }

 private:
  int fds_[2];
  int saved_;
};

}  // namespace zads_test
