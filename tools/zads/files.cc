/*
 * Moves bytes between the tool and local files, leaving an existing regular output file untouched
 * until its replacement is complete. For output, Open picks one of three routes: the standard
 * stream, direct writing to a device or pipe, or a part file beside the target. A non-empty temp_
 * marks the third route, and only there do Commit and Discard have something to rename or remove.
 * Callers open, write, then commit; without a commit the destructor removes the part file.
 */
#include "files.h"

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "interrupt.h"
#include "platform/host_support.h"
#include "platform/platform.h"

namespace zads_tool {

namespace fs = std::filesystem;

InputFile::~InputFile() {
  if (file_ != nullptr && !stdin_) std::fclose(file_);
}

bool InputFile::Open(const std::string& path, uint32_t* code, std::string* message) {
  path_ = path;
  if (path == "-") {
    PL_SetBinaryStdio();
    file_ = stdin;
    stdin_ = true;
    return true;
  }
  const std::string native = PL_NativePathFromUtf8(path);
  std::error_code ec;
  fs::file_status st = fs::status(fs::path(native), ec);
  if (ec || !fs::exists(st)) {
    *code = PL_ERROR_FILE_NOT_FOUND;
    *message = "cannot read " + path + ": no such file";
    return false;
  }
  if (fs::is_directory(st)) {
    *code = PL_ERROR_ACCESS_DENIED;
    *message = "cannot read " + path + ": it is a folder, not a file";
    return false;
  }
  file_ = std::fopen(native.c_str(), "rb");
  if (file_ == nullptr) {
    *code = PL_ERROR_ACCESS_DENIED;
    *message = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  // Only a regular file has a size known in advance; if asking for it fails, the file still opens,
  // with sized_ false.
  if (fs::is_regular_file(st)) {
    uintmax_t n = fs::file_size(fs::path(native), ec);
    if (!ec) {
      sized_ = true;
      size_ = n;
    }
  }
  return true;
}

bool InputFile::Read(uint8_t* data, size_t n, size_t* got) {
  size_t have = 0;
  while (have < n) {
    size_t r = std::fread(data + have, 1, n - have, file_);
    have += r;
    if (r == 0) break;
  }
  *got = have;
  // fread gives 0 both at the end and on an error, so only ferror tells a short last chunk from a
  // failed read.
  return std::ferror(file_) == 0;
}

OutputFile::~OutputFile() { Discard(); }

bool OutputFile::Open(const std::string& path, uint32_t* code, std::string* message) {
  path_ = path;
  if (path == "-") {
    PL_SetBinaryStdio();
    file_ = stdout;
    stdout_ = true;
    return true;
  }
  target_ = PL_NativePathFromUtf8(path);
  std::error_code ec;
  const fs::file_status link = fs::symlink_status(fs::path(target_), ec);
  if (!ec && fs::is_symlink(link)) {
    // replaced where it points, so the link stays a link
    fs::path to = fs::canonical(fs::path(target_), ec);
    if (!ec) target_ = to.string();
  }
  const fs::file_status st = fs::status(fs::path(target_), ec);
  if (!ec && fs::is_directory(st)) {
    *code = PL_ERROR_ACCESS_DENIED;
    *message = "cannot write " + path + ": it is a folder (give a file name with -o)";
    return false;
  }
  if (PL_IsDeviceOrPipe(target_.c_str()) || (!ec && fs::exists(st) && !fs::is_regular_file(st))) {
    direct_ = true;  // a device or a pipe: nothing to replace, nothing to remove
    file_ = std::fopen(target_.c_str(), "wb");
    if (file_ == nullptr) {
      *code = PL_ERROR_ACCESS_DENIED;
      *message = "cannot write " + path + ": " + std::strerror(errno);
      return false;
    }
    return true;
  }
  // PATH.zads-PID-N.part: beside the target, so that the rename stays in
  // one folder (and one volume); N counts past names that exist.
  const std::string stem = target_ + ".zads-" + std::to_string(PL_GetCurrentProcessId()) + "-";
  // Starting as a name clash lets the loop run once; any other error ends it, and after 100
  // clashes the clash itself is reported.
  uint32_t error = PL_ERROR_FILE_EXISTS;
  std::string why;
  for (unsigned n = 0; n < 100 && error == PL_ERROR_FILE_EXISTS; ++n) {
    temp_ = stem + std::to_string(n) + ".part";
    error = PL_CreateNewFile(temp_.c_str(), &file_, &why);
  }
  if (error != 0) {
    // The name may belong to another process's file, so it is cleared to keep the destructor from
    // removing it.
    temp_.clear();
    file_ = nullptr;
    *code = error == PL_ERROR_FILE_NOT_FOUND ? PL_ERROR_PATH_NOT_FOUND : error;
    *message = "cannot write " + path + ": " + why;
    return false;
  }
  RegisterPartFile(temp_, path);
  return true;
}

bool OutputFile::Write(const uint8_t* data, size_t n) {
  return file_ != nullptr && std::fwrite(data, 1, n, file_) == n;
}

bool OutputFile::Close() {
  if (file_ == nullptr) return true;
  bool ok = std::fflush(file_) == 0 && std::ferror(file_) == 0;
  // fclose is called before ok is looked at, so the file is closed even when the flush failed;
  // standard output is only flushed.
  if (!stdout_) ok = std::fclose(file_) == 0 && ok;
  file_ = nullptr;
  return ok;
}

bool OutputFile::Commit(uint32_t* code, std::string* message) {
  if (!Close()) {
    // Discard makes further system calls that may change errno, so it is saved for the message
    // first.
    const int err = errno;
    Discard();
    *code = PL_ERROR_HANDLE_DISK_FULL;
    *message = "cannot write " + path_ + ": " + std::strerror(err);
    return false;
  }
  if (temp_.empty()) return true;
  uint32_t error = 0;
  std::string why;
  ReleasePartFile([&] {
    error = PL_ReplaceFile(temp_.c_str(), target_.c_str(), &why);
    if (error != 0) PL_RemoveFile(temp_.c_str());
  });
  temp_.clear();
  if (error != 0) {
    *code = error;
    *message = "cannot replace " + path_ + ": " + why + " (it is as it was)";
    return false;
  }
  return true;
}

void OutputFile::Discard() {
  // Windows can refuse to delete an open file, so it is closed first. After a Commit both file_
  // and temp_ are empty and nothing happens.
  Close();
  if (temp_.empty()) return;
  ReleasePartFile([&] { PL_RemoveFile(temp_.c_str()); });
  temp_.clear();
}

}  // namespace zads_tool
