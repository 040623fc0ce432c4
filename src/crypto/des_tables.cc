// The DES tables of FIPS 46-3, and the fast tables of the cipher derived from
// them at compile time.
#include "crypto/des_tables.h"

namespace des {

// Initial permutation IP.
constexpr uint8_t kInitialPermutation[64] = {
    58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
    62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
    57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
    61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7,
};

// Final permutation IP^-1.
constexpr uint8_t kFinalPermutation[64] = {
    40, 8, 48, 16, 56, 24, 64, 32, 39, 7, 47, 15, 55, 23, 63, 31,
    38, 6, 46, 14, 54, 22, 62, 30, 37, 5, 45, 13, 53, 21, 61, 29,
    36, 4, 44, 12, 52, 20, 60, 28, 35, 3, 43, 11, 51, 19, 59, 27,
    34, 2, 42, 10, 50, 18, 58, 26, 33, 1, 41, 9,  49, 17, 57, 25,
};

// Expansion E: eight overlapping 6-bit groups of the 32-bit half.
constexpr uint8_t kExpansion[48] = {
    32, 1,  2,  3,  4,  5,  4,  5,  6,  7,  8,  9,  8,  9,  10, 11,
    12, 13, 12, 13, 14, 15, 16, 17, 16, 17, 18, 19, 20, 21, 20, 21,
    22, 23, 24, 25, 24, 25, 26, 27, 28, 29, 28, 29, 30, 31, 32, 1,
};

// Substitution boxes S1 to S8, four rows of sixteen columns each.
constexpr uint8_t kSBoxes[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8,  3,  10, 6,  12, 5,  9,  0, 7,
     0,  15, 7,  4, 14, 2,  13, 1,  10, 6,  12, 11, 9,  5,  3, 8,
     4,  1,  14, 8, 13, 6,  2,  11, 15, 12, 9,  7,  3,  10, 5, 0,
     15, 12, 8,  2, 4,  9,  1,  7,  5,  11, 3,  14, 10, 0,  6, 13},
    {15, 1,  8,  14, 6,  11, 3,  4,  9,  7, 2,  13, 12, 0, 5,  10,
     3,  13, 4,  7,  15, 2,  8,  14, 12, 0, 1,  10, 6,  9, 11, 5,
     0,  14, 7,  11, 10, 4,  13, 1,  5,  8, 12, 6,  9,  3, 2,  15,
     13, 8,  10, 1,  3,  15, 4,  2,  11, 6, 7,  12, 0,  5, 14, 9},
    {10, 0,  9,  14, 6, 3,  15, 5,  1,  13, 12, 7,  11, 4,  2,  8,
     13, 7,  0,  9,  3, 4,  6,  10, 2,  8,  5,  14, 12, 11, 15, 1,
     13, 6,  4,  9,  8, 15, 3,  0,  11, 1,  2,  12, 5,  10, 14, 7,
     1,  10, 13, 0,  6, 9,  8,  7,  4,  15, 14, 3,  11, 5,  2,  12},
    {7,  13, 14, 3, 0,  6,  9,  10, 1,  2, 8, 5,  11, 12, 4,  15,
     13, 8,  11, 5, 6,  15, 0,  3,  4,  7, 2, 12, 1,  10, 14, 9,
     10, 6,  9,  0, 12, 11, 7,  13, 15, 1, 3, 14, 5,  2,  8,  4,
     3,  15, 0,  6, 10, 1,  13, 8,  9,  4, 5, 11, 12, 7,  2,  14},
    {2,  12, 4,  1,  7,  10, 11, 6,  8,  5,  3,  15, 13, 0, 14, 9,
     14, 11, 2,  12, 4,  7,  13, 1,  5,  0,  15, 10, 3,  9, 8,  6,
     4,  2,  1,  11, 10, 13, 7,  8,  15, 9,  12, 5,  6,  3, 0,  14,
     11, 8,  12, 7,  1,  14, 2,  13, 6,  15, 0,  9,  10, 4, 5,  3},
    {12, 1,  10, 15, 9, 2,  6,  8,  0,  13, 3,  4,  14, 7,  5,  11,
     10, 15, 4,  2,  7, 12, 9,  5,  6,  1,  13, 14, 0,  11, 3,  8,
     9,  14, 15, 5,  2, 8,  12, 3,  7,  0,  4,  10, 1,  13, 11, 6,
     4,  3,  2,  12, 9, 5,  15, 10, 11, 14, 1,  7,  6,  0,  8,  13},
    {4,  11, 2,  14, 15, 0, 8,  13, 3,  12, 9, 7,  5,  10, 6, 1,
     13, 0,  11, 7,  4,  9, 1,  10, 14, 3,  5, 12, 2,  15, 8, 6,
     1,  4,  11, 13, 12, 3, 7,  14, 10, 15, 6, 8,  0,  5,  9, 2,
     6,  11, 13, 8,  1,  4, 10, 7,  9,  5,  0, 15, 14, 2,  3, 12},
    {13, 2,  8,  4, 6,  15, 11, 1,  10, 9,  3,  14, 5,  0,  12, 7,
     1,  15, 13, 8, 10, 3,  7,  4,  12, 5,  6,  11, 0,  14, 9,  2,
     7,  11, 4,  1, 9,  12, 14, 2,  0,  6,  10, 13, 15, 3,  5,  8,
     2,  1,  14, 7, 4,  10, 8,  13, 15, 12, 9,  0,  3,  5,  6,  11},
};

// Permutation P of the f-function.
constexpr uint8_t kPermutation[32] = {
    16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
    2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25,
};

// Permuted choice 1: the 56 key bits that are not parity bits.
constexpr uint8_t kPermutedChoice1[56] = {
    57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
    10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
    63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
    14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4,
};

// Permuted choice 2: 48 of the 56 bits of C and D form each round key.
constexpr uint8_t kPermutedChoice2[48] = {
    14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10,
    23, 19, 12, 4,  26, 8,  16, 7,  27, 20, 13, 2,
    41, 52, 31, 37, 47, 55, 30, 40, 51, 45, 33, 48,
    44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32,
};

// Left rotations of C and D before each of the sixteen rounds.
constexpr uint8_t kKeyShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

namespace {

constexpr uint32_t RotateLeft(uint32_t x, unsigned n) { return (x << n) | (x >> (32 - n)); }

// Bit `number` (1 = most significant) of a value `width` bits wide.
constexpr uint64_t Bit(uint64_t value, unsigned width, unsigned number) {
  return (value >> (width - number)) & 1;
}

// The expansion E must be the pattern that the rounds' shifts and masks
// assume: group g (0-based) holds half bits 4g, 4g+1, ..., 4g+5 (1-based,
// cyclic, so group 0 starts with bit 32).
constexpr bool ExpansionIsRegular() {
  for (unsigned g = 0; g < 8; ++g) {
    for (unsigned m = 0; m < 6; ++m) {
      if (kExpansion[6 * g + m] != (4 * g + m + 31) % 32 + 1) return false;
    }
  }
  return true;
}
static_assert(ExpansionIsRegular(), "E is not the regular overlapping pattern");

constexpr bool FinalIsInverseOfInitial() {
  for (unsigned i = 0; i < 64; ++i) {
    if (kInitialPermutation[kFinalPermutation[i] - 1] != i + 1) return false;
  }
  return true;
}
static_assert(FinalIsInverseOfInitial(), "IP^-1 is not the inverse of IP");

constexpr std::array<std::array<uint32_t, 64>, 8> BuildSpBoxes() {
  std::array<std::array<uint32_t, 64>, 8> boxes{};
  for (unsigned s = 0; s < 8; ++s) {
    for (unsigned x = 0; x < 64; ++x) {
      const unsigned row = ((x >> 4) & 2) | (x & 1);
      const unsigned column = (x >> 1) & 15;
      const uint32_t placed = uint32_t{kSBoxes[s][row * 16 + column]} << (28 - 4 * s);
      uint32_t permuted = 0;
      for (unsigned i = 0; i < 32; ++i) {
        permuted |= uint32_t(Bit(placed, 32, kPermutation[i])) << (31 - i);
      }
      boxes[s][x] = RotateLeft(permuted, 1);
    }
  }
  return boxes;
}

constexpr std::array<std::array<uint64_t, 128>, 8> BuildPc1Bytes() {
  std::array<std::array<uint64_t, 128>, 8> table{};
  for (unsigned byte = 0; byte < 8; ++byte) {
    for (unsigned v = 0; v < 128; ++v) {
      const uint64_t value = uint64_t{v << 1} << (8 * (7 - byte));
      uint64_t cd = 0;
      for (unsigned o = 0; o < 56; ++o) cd |= Bit(value, 64, kPermutedChoice1[o]) << (55 - o);
      table[byte][v] = cd;
    }
  }
  return table;
}

// Where round key bit `o` (0-based, 0..47) goes in the two-word layout.
constexpr unsigned RoundKeyPosition(unsigned o) {
  const unsigned group = o / 6;  // 0-based: even indices are groups 1, 3, 5, 7
  const unsigned low = 5 - o % 6;
  return group % 2 == 0 ? 56 - 8 * (group / 2) + low : 24 - 8 * (group / 2) + low;
}

constexpr std::array<std::array<uint64_t, 128>, 8> BuildPc2Chunks() {
  std::array<std::array<uint64_t, 128>, 8> table{};
  for (unsigned chunk = 0; chunk < 8; ++chunk) {
    for (unsigned v = 0; v < 128; ++v) {
      const uint64_t cd = uint64_t{v} << (7 * (7 - chunk));
      uint64_t key = 0;
      for (unsigned o = 0; o < 48; ++o) {
        key |= Bit(cd, 56, kPermutedChoice2[o]) << RoundKeyPosition(o);
      }
      table[chunk][v] = key;
    }
  }
  return table;
}

}  // namespace

alignas(64) constexpr std::array<std::array<uint32_t, 64>, 8> kSpBoxes = BuildSpBoxes();
alignas(64) constexpr std::array<std::array<uint64_t, 128>, 8> kPc1Bytes = BuildPc1Bytes();
alignas(64) constexpr std::array<std::array<uint64_t, 128>, 8> kPc2Chunks = BuildPc2Chunks();

}  // namespace des
