// A plain DES for the tests: every permutation is applied bit by bit from the
// standard's tables, the f-function looks up the S-boxes by row and column.
// Slow and obvious, to check the table-driven cipher against.
#pragma once

#include <cstdint>

#include "crypto/des_tables.h"

namespace des_reference {

// Applies `table` (1-based bit numbers of an input `inWidth` bits wide, bit 1
// the most significant) and returns the `outWidth`-bit result.
inline uint64_t Permute(uint64_t in, unsigned inWidth, const uint8_t* table, unsigned outWidth) {
  uint64_t out = 0;
  for (unsigned i = 0; i < outWidth; ++i) {
    out = (out << 1) | ((in >> (inWidth - table[i])) & 1);
  }
  return out;
}

inline uint64_t Load(const uint8_t bytes[8]) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | bytes[i];
  return v;
}

inline void Store(uint64_t v, uint8_t bytes[8]) {
  for (int i = 7; i >= 0; --i, v >>= 8) bytes[i] = uint8_t(v);
}

// The 4-bit output of S-box `box` (0-based) for the 6-bit input x.
inline uint32_t SBox(unsigned box, unsigned x) {
  const unsigned row = ((x >> 5) << 1) | (x & 1);
  const unsigned column = (x >> 1) & 0xF;
  return des::kSBoxes[box][row * 16 + column];
}

inline uint32_t Feistel(uint32_t r, uint64_t roundKey) {
  const uint64_t e = Permute(r, 32, des::kExpansion, 48) ^ roundKey;
  uint32_t s = 0;
  for (unsigned box = 0; box < 8; ++box) s = (s << 4) | SBox(box, unsigned(e >> (42 - 6 * box)) & 63);
  return uint32_t(Permute(s, 32, des::kPermutation, 32));
}

inline void Block(const uint8_t key[8], const uint8_t in[8], uint8_t out[8], bool decrypt) {
  const uint64_t cd = Permute(Load(key), 64, des::kPermutedChoice1, 56);
  uint32_t c = uint32_t(cd >> 28);
  uint32_t d = uint32_t(cd & 0x0FFFFFFF);
  uint64_t roundKeys[16];
  for (int i = 0; i < 16; ++i) {
    for (unsigned n = 0; n < des::kKeyShifts[i]; ++n) {
      c = ((c << 1) | (c >> 27)) & 0x0FFFFFFF;
      d = ((d << 1) | (d >> 27)) & 0x0FFFFFFF;
    }
    roundKeys[i] = Permute((uint64_t{c} << 28) | d, 56, des::kPermutedChoice2, 48);
  }
  const uint64_t block = Permute(Load(in), 64, des::kInitialPermutation, 64);
  uint32_t l = uint32_t(block >> 32);
  uint32_t r = uint32_t(block);
  for (int i = 0; i < 16; ++i) {
    const uint32_t next = l ^ Feistel(r, roundKeys[decrypt ? 15 - i : i]);
    l = r;
    r = next;
  }
  Store(Permute((uint64_t{r} << 32) | l, 64, des::kFinalPermutation, 64), out);
}

}  // namespace des_reference
