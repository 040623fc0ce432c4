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

// The output of a download. A file is never written in place: the data goes
// to a new file beside it, PATH.zads-PID-N.part (created exclusively), which
// Commit renames over PATH once the whole transfer arrived and was checked;
// Discard, a failure or an interrupt (interrupt.h) removes it, so an
// existing PATH stays as it was. A PATH that is a link is replaced where it
// points (the link stays); one that exists and is not a regular file (a
// device such as /dev/null, a pipe) is written directly. "-" is standard
// output.
class OutputFile {
 public:
  ~OutputFile();
  bool Open(const std::string& path, uint32_t* code, std::string* message);
  bool Write(const uint8_t* data, size_t n);
  // Flushes and closes, then puts the file in place; false with a code and a
  // message when the last bytes could not be written or the rename failed
  // (the temporary file is removed then).
  bool Commit(uint32_t* code, std::string* message);
  // Closes and removes what this object created (never standard output, nor
  // a device written directly).
  void Discard();
  bool is_stdout() const { return stdout_; }

 private:
  bool Close();

  std::FILE* file_ = nullptr;
  bool stdout_ = false;
  bool direct_ = false;     // written in place: not a regular file
  std::string path_;        // as the user gave it
  std::string target_;      // native: the file to replace
  std::string temp_;        // native: the part file, empty when none
};

}  // namespace zads_tool
