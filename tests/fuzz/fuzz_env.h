// What the fuzz targets share: a drive C: and a store folder of their own
// beside the fuzz executable, emptied between inputs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzz {

// Points ZADS_DRIVE_C at "<executable folder>/fuzz-drive-c" (created) so the
// log stays out of the way. Call once.
void SetUpDriveC();

// Native path of the store folder the engine uses (ZormADSPath beside the
// executable), with a trailing slash.
const std::string& StoreDir();

// Removes everything in the store folder (the folder stays when it exists).
void EmptyStore();

// Removes the log file now and then so that a long campaign does not fill
// the disk.
void TrimLog();

// Names of the files in the store folder.
size_t StoreFileCount();

// Reads bytes from a fuzz input front to back; past the end every read
// gives zeros.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool empty() const { return pos_ >= size_; }
  size_t left() const { return pos_ < size_ ? size_ - pos_ : 0; }
  uint8_t U8() { return pos_ < size_ ? data_[pos_++] : 0; }
  uint16_t U16() {
    uint16_t lo = U8();
    return static_cast<uint16_t>(lo | (U8() << 8));
  }
  uint32_t U32() {
    uint32_t lo = U16();
    return lo | (static_cast<uint32_t>(U16()) << 16);
  }
  // Up to n bytes from the input (fewer at its end).
  const uint8_t* Take(size_t n, size_t* got) {
    *got = n < left() ? n : left();
    const uint8_t* p = data_ + pos_;
    pos_ += *got;
    return p;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

}  // namespace fuzz
