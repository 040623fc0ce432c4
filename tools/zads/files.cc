/*
 * Moves bytes between local files and the caller, turning open failures into a code and a message.
 * Open must succeed before Read, which uses the handle unchecked; Write and Close tolerate a null
 * one. For "-" the objects borrow stdin or stdout and leave them open.
 */
#include "files.h"

#include <cerrno>
#include <cstring>
#include <filesystem>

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
  // Checked before fopen because on POSIX systems opening a folder for reading can succeed and
  // fail only at the first read.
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
  // Pipes and devices have no fixed length, so they stay unsized like standard input.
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
  // A short fread does not end the loop; only 0 bytes does, at end of file or on an error.
  while (have < n) {
    size_t r = std::fread(data + have, 1, n - have, file_);
    have += r;
    if (r == 0) break;
  }
  *got = have;
  return std::ferror(file_) == 0;
}

OutputFile::~OutputFile() { Close(); }

bool OutputFile::Open(const std::string& path, uint32_t* code, std::string* message) {
  path_ = path;
  if (path == "-") {
    PL_SetBinaryStdio();
    file_ = stdout;
    stdout_ = true;
    return true;
  }
  const std::string native = PL_NativePathFromUtf8(path);
  std::error_code ec;
  if (fs::is_directory(fs::path(native), ec)) {
    *code = PL_ERROR_ACCESS_DENIED;
    *message = "cannot write " + path + ": it is a folder (give a file name with -o)";
    return false;
  }
  file_ = std::fopen(native.c_str(), "wb");
  // Mode "wb" creates a missing file, so ENOENT points to a missing parent folder.
  if (file_ == nullptr) {
    *code = errno == ENOENT ? PL_ERROR_PATH_NOT_FOUND : PL_ERROR_ACCESS_DENIED;
    *message = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

bool OutputFile::Write(const uint8_t* data, size_t n) {
  return file_ != nullptr && std::fwrite(data, 1, n, file_) == n;
}

bool OutputFile::Close() {
  if (file_ == nullptr) return true;
  bool ok = std::fflush(file_) == 0 && std::ferror(file_) == 0;
  // fclose comes before "&& ok" so that the file is closed even after a failed flush.
  if (!stdout_) ok = std::fclose(file_) == 0 && ok;
  file_ = nullptr;
  return ok;
}

void OutputFile::Discard() {
  // Taken before Close, which sets file_ to null.
  bool created = file_ != nullptr && !stdout_;
  Close();
  if (created) {
    std::error_code ec;
    fs::remove(fs::path(PL_NativePathFromUtf8(path_)), ec);
  }
}

}  // namespace zads_tool
