// Ctrl-C, SIGINT and SIGTERM (and on POSIX a hang-up) while a command runs:
// the download in progress leaves nothing behind and the file it was to
// replace stays as it was.
#pragma once

#include <functional>
#include <string>

namespace zads_tool {

// From this call on, an interrupt removes the temporary file of the
// download in progress (if there is one), prints "zads: interrupted ..."
// (with --json also the error object) and ends the process with exit
// status 130. False when the system gave no handler (an interrupt then
// ends the process as it would anyway, leaving the temporary file).
bool InstallInterruptHandler(bool json);

// Where the error object of an interrupt goes: standard error while the
// data goes to standard output (get -o -).
void SetInterruptJsonToStderr(bool toStderr);

// The download in progress: its temporary file (a native path) and the
// path it is to replace, as the user gave it. The file is removed by an
// interrupt until ReleasePartFile.
void RegisterPartFile(const std::string& nativeTemp, const std::string& target);
// Runs step with interrupts held off (the rename of the temporary file
// over its target, or its removal), then forgets the temporary file.
void ReleasePartFile(const std::function<void()>& step);

}  // namespace zads_tool
