// The tables of the DES standard (FIPS 46-3) and the fast tables derived from
// them. Bit numbers in the standard's tables count from 1, bit 1 being the
// most significant bit of the first byte.
#pragma once

#include <array>
#include <cstdint>

namespace des {

// ---- the standard's tables, as published
extern const uint8_t kInitialPermutation[64];  // IP: output bit i is input bit IP[i]
extern const uint8_t kFinalPermutation[64];    // IP^-1, applied to R16 L16
extern const uint8_t kExpansion[48];           // E: 32-bit half to 48 bits
extern const uint8_t kSBoxes[8][64];           // S1..S8, row-major: [row * 16 + column]
extern const uint8_t kPermutation[32];         // P: applied to the S-box outputs
extern const uint8_t kPermutedChoice1[56];     // PC-1: key bits to C (1-28) and D (29-56)
extern const uint8_t kPermutedChoice2[48];     // PC-2: C and D to the 48-bit round key
extern const uint8_t kKeyShifts[16];           // left rotations of C and D per round

// ---- derived tables
//
// The rounds keep both halves rotated left by one bit. In that frame, for the
// half R, the 6-bit inputs of S-boxes 2, 4, 6, 8 sit in bits 29-24, 21-16,
// 13-8, 5-0 of R itself, and those of S-boxes 1, 3, 5, 7 in the same bits of
// R rotated right by 4: the expansion E is a shift and a mask per S-box.

// kSpBoxes[s][x]: S-box s+1's output for the 6-bit input x (bits b1..b6,
// b1 the most significant), placed at its bits, moved through P and rotated
// left by one, so that one round's f-function is the OR of eight lookups.
extern const std::array<std::array<uint32_t, 64>, 8> kSpBoxes;

// kPc1Bytes[i][v]: the contribution of key byte i, without its parity bit
// (v = byte >> 1), to C (bits 55-28) and D (bits 27-0) after PC-1.
extern const std::array<std::array<uint64_t, 128>, 8> kPc1Bytes;

// kPc2Chunks[c][v]: the contribution of the 7-bit chunk c of C (c = 0..3,
// most significant first) or D (c = 4..7) to the round key after PC-2. The
// round key's groups 1, 3, 5, 7 go to bits 61-56, 53-48, 45-40, 37-32 and
// groups 2, 4, 6, 8 to bits 29-24, 21-16, 13-8, 5-0: the high word holds the
// odd groups and the low word the even groups, one group per byte.
extern const std::array<std::array<uint64_t, 128>, 8> kPc2Chunks;

}  // namespace des
