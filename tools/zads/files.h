// Local files of the tool: the input of an upload and the output of a
// download, streamed a chunk at a time ("-" is standard input or output).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace zads_tool {

class InputFile {
 public:
  ~InputFile();
  // Opens the file; false with a Win32-style code and a message for a
  // missing file, a folder or an unreadable file.
  bool Open(const std::string& path, uint32_t* code, std::string* message);
  bool sized() const { return sized_; }  // false for standard input
  uint64_t size() const { return size_; }
  // Reads up to n bytes (fewer only at the end); false on a read error.
  bool Read(uint8_t* data, size_t n, size_t* got);
  const std::string& path() const { return path_; }

 private:
  std::FILE* file_ = nullptr;
  bool stdin_ = false, sized_ = false;
  uint64_t size_ = 0;
  std::string path_;
};

class OutputFile {
 public:
  ~OutputFile();
  bool Open(const std::string& path, uint32_t* code, std::string* message);
  bool Write(const uint8_t* data, size_t n);
  // Flushes and closes; false when the last bytes could not be written.
  bool Close();
  // Closes and removes a file this object created (not standard output).
  void Discard();

 private:
  std::FILE* file_ = nullptr;
  bool stdout_ = false;
  std::string path_;
};

}  // namespace zads_tool
