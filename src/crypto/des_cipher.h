// The DES cipher of both directions, shared by the engine's decryption
// (crypto/des.cc) and the client's encryption (client/des_encrypt.cc): every
// function is inline, so each side compiles only the direction it calls.
//
// A block is two 32-bit halves packed big-endian (bytes 0-3 and 4-7). The
// initial and final permutations are five masked swaps each, and the rounds
// keep both halves rotated left by one bit so that every S-box index is a
// shift and a mask (see des_tables.h). Round keys are derived on every call
// into the caller's stack; nothing is cached and nothing is allocated.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "crypto/des_tables.h"

namespace des {

constexpr int32_t kBlockSize = 8;
constexpr int kBadLength = 2;  // length not a multiple of the block size
constexpr int kRounds = 16;
constexpr int kInterleave = 4;  // blocks run side by side (unrolled loops below)
constexpr uint32_t kMask28 = 0x0FFFFFFF;  // C and D are 28 bits each
constexpr uint32_t kGroupMask = 0x3F3F3F3F;  // the low six bits of each byte

// One 48-bit round key: its 6-bit groups 1, 3, 5, 7 in `odd` and 2, 4, 6, 8
// in `even`, one group in the low six bits of each byte, first group highest.
struct RoundKey {
  uint32_t odd;
  uint32_t even;
};

// The sixteen round keys in the order the rounds use them: the standard order
// for encryption, reversed for decryption.
struct KeySchedule {
  RoundKey round[kRounds];
};

enum class Direction { kEncrypt, kDecrypt };

inline uint32_t Rotate28(uint32_t x, unsigned n) { return ((x << n) | (x >> (28 - n))) & kMask28; }

inline void DeriveSchedule(const uint8_t key[8], Direction direction, KeySchedule& schedule) {
  uint64_t cd = 0;
  for (int i = 0; i < 8; ++i) cd |= kPc1Bytes[i][key[i] >> 1];
  uint32_t c = uint32_t(cd >> 28);
  uint32_t d = uint32_t(cd) & kMask28;
  const auto& pc2 = kPc2Chunks;
  for (int r = 0; r < kRounds; ++r) {
    c = Rotate28(c, kKeyShifts[r]);
    d = Rotate28(d, kKeyShifts[r]);
    const uint64_t k = pc2[0][c >> 21] | pc2[1][(c >> 14) & 127] | pc2[2][(c >> 7) & 127] |
                       pc2[3][c & 127] | pc2[4][d >> 21] | pc2[5][(d >> 14) & 127] |
                       pc2[6][(d >> 7) & 127] | pc2[7][d & 127];
    RoundKey& out = schedule.round[direction == Direction::kDecrypt ? kRounds - 1 - r : r];
    out.odd = uint32_t(k >> 32);
    out.even = uint32_t(k);
  }
}

// The f-function of one round on the rotated half r, already through P and
// in the rotated frame.
inline uint32_t Feistel(uint32_t r, const RoundKey& key) {
  const auto& sp = kSpBoxes;
  // one mask leaves each byte holding one S-box index
  const uint32_t odd = (std::rotr(r, 4) ^ key.odd) & kGroupMask;
  const uint32_t even = (r ^ key.even) & kGroupMask;
  return sp[0][odd >> 24] | sp[2][uint8_t(odd >> 16)] | sp[4][uint8_t(odd >> 8)] |
         sp[6][uint8_t(odd)] | sp[1][even >> 24] | sp[3][uint8_t(even >> 16)] |
         sp[5][uint8_t(even >> 8)] | sp[7][uint8_t(even)];
}

// Exchanges the bits of a selected by mask << shift with the bits of b
// selected by mask.
inline void SwapMasked(uint32_t& a, uint32_t& b, unsigned shift, uint32_t mask) {
  const uint32_t t = ((a >> shift) ^ b) & mask;
  b ^= t;
  a ^= t << shift;
}

// IP on the halves (l, r), leaving both rotated left by one bit.
inline void InitialPermutation(uint32_t& l, uint32_t& r) {
  SwapMasked(l, r, 4, 0x0F0F0F0F);
  SwapMasked(l, r, 16, 0x0000FFFF);
  SwapMasked(r, l, 2, 0x33333333);
  SwapMasked(r, l, 8, 0x00FF00FF);
  r = std::rotl(r, 1);
  SwapMasked(l, r, 0, 0xAAAAAAAA);
  l = std::rotl(l, 1);
}

// IP^-1 on rotated halves: the steps of InitialPermutation undone, last first.
inline void FinalPermutation(uint32_t& l, uint32_t& r) {
  l = std::rotr(l, 1);
  SwapMasked(l, r, 0, 0xAAAAAAAA);
  r = std::rotr(r, 1);
  SwapMasked(r, l, 8, 0x00FF00FF);
  SwapMasked(r, l, 2, 0x33333333);
  SwapMasked(l, r, 16, 0x0000FFFF);
  SwapMasked(l, r, 4, 0x0F0F0F0F);
}

inline uint32_t LoadBigEndian(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

inline void StoreBigEndian(uint32_t v, uint8_t* p) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

// The block function for both directions and for triple DES: runs kLanes
// consecutive blocks in place through one DES pass per schedule (the
// schedule's order decides the direction). The final permutation of one pass
// and the initial permutation of the next cancel out, so only the halves'
// swap remains between passes. The blocks are independent (ECB); running
// several side by side keeps the processor busy while one waits for its
// table lookups.
template <size_t kPasses, size_t kLanes>
inline void CryptBlocks(const KeySchedule* const (&passes)[kPasses], uint8_t* blocks) {
  uint32_t l[kLanes];
  uint32_t r[kLanes];
#pragma GCC unroll 4
  for (size_t b = 0; b < kLanes; ++b) {
    l[b] = LoadBigEndian(blocks + kBlockSize * b);
    r[b] = LoadBigEndian(blocks + kBlockSize * b + 4);
    InitialPermutation(l[b], r[b]);
  }
  for (const KeySchedule* schedule : passes) {
    for (int i = 0; i < kRounds; i += 2) {
#pragma GCC unroll 4
      for (size_t b = 0; b < kLanes; ++b) l[b] ^= Feistel(r[b], schedule->round[i]);
#pragma GCC unroll 4
      for (size_t b = 0; b < kLanes; ++b) r[b] ^= Feistel(l[b], schedule->round[i + 1]);
    }
    // the output of a pass is R16 L16
#pragma GCC unroll 4
    for (size_t b = 0; b < kLanes; ++b) {
      const uint32_t t = l[b];
      l[b] = r[b];
      r[b] = t;
    }
  }
#pragma GCC unroll 4
  for (size_t b = 0; b < kLanes; ++b) {
    FinalPermutation(l[b], r[b]);
    StoreBigEndian(l[b], blocks + kBlockSize * b);
    StoreBigEndian(r[b], blocks + kBlockSize * b + 4);
  }
}

// ECB over `length` bytes: the only length check of the cipher. The
// remainder takes the sign of the length, so -8 passes and -12 does not; a
// length of 0 or below processes no block.
template <size_t kPasses>
inline int CryptEcb(const KeySchedule* const (&passes)[kPasses], int32_t length, uint8_t* data) {
  if (length % kBlockSize != 0) return kBadLength;
  int32_t blocks = length / kBlockSize;
  for (; blocks >= kInterleave; blocks -= kInterleave, data += kInterleave * kBlockSize) {
    CryptBlocks<kPasses, kInterleave>(passes, data);
  }
  for (; blocks > 0; --blocks, data += kBlockSize) CryptBlocks<kPasses, 1>(passes, data);
  return 0;
}

inline int CryptSingle(const uint8_t key[8], Direction direction, int32_t length, uint8_t* data) {
  KeySchedule schedule;
  DeriveSchedule(key, direction, schedule);
  const KeySchedule* const passes[] = {&schedule};
  return CryptEcb(passes, length, data);
}

// Two-key EDE with K3 = K1: the outer passes use K1 in `outer`, the middle
// pass K2 in the other direction. Equal to three full ECB passes over the
// buffer, since the length is checked once before any block changes.
inline int CryptTriple(const uint8_t key[16], Direction outer, int32_t length, uint8_t* data) {
  const Direction inner = outer == Direction::kDecrypt ? Direction::kEncrypt : Direction::kDecrypt;
  KeySchedule k1;
  KeySchedule k2;
  DeriveSchedule(key, outer, k1);
  DeriveSchedule(key + 8, inner, k2);
  const KeySchedule* const passes[] = {&k1, &k2, &k1};
  return CryptEcb(passes, length, data);
}

}  // namespace des
