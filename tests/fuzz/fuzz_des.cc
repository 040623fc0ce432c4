// DES, two-key triple DES and the key scrambler on random keys and buffers:
// DES against OpenSSL's legacy DES (triple DES with K3 = K1), the scrambler
// against a plain per-byte reference, and every pair of directions round
// trip.
//
// Input: 16 key bytes, one byte choosing the length adjustment, then the
// data (at most kMaxData bytes).
#include <openssl/des.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "client/des_encrypt.h"
#include "crypto/des.h"
#include "crypto/session_key.h"
#include "fuzz_env.h"

namespace {

constexpr size_t kMaxData = 4096;

void Check(bool ok) {
  if (!ok) std::abort();
}

uint8_t Rotl(uint8_t v, unsigned n) {
  n &= 7;
  return static_cast<uint8_t>((v << n) | (v >> ((8 - n) & 7)));
}
uint8_t Rotr(uint8_t v, unsigned n) {
  n &= 7;
  return static_cast<uint8_t>((v >> n) | (v << ((8 - n) & 7)));
}

// The scrambler written out per byte.
void RefScramble(uint8_t* b, size_t n, const uint8_t* key, size_t keyLength) {
  for (size_t p = 0; p < n; ++p) {
    uint8_t t = Rotl(b[p], kScrambleDataRotation);
    t = static_cast<uint8_t>(t ^ Rotr(key[p % keyLength], kScrambleKeyRotation));
    b[p] = Rotr(t, kScrambleOutputRotation);
  }
}
void RefUnscramble(uint8_t* b, size_t n, const uint8_t* key, size_t keyLength) {
  for (size_t p = 0; p < n; ++p) {
    uint8_t t = Rotl(b[p], kScrambleOutputRotation);
    t = static_cast<uint8_t>(t ^ Rotr(key[p % keyLength], kScrambleKeyRotation));
    b[p] = Rotr(t, kScrambleDataRotation);
  }
}

std::vector<uint8_t> OpenSsl(const uint8_t key[16], bool triple, int direction,
                             std::vector<uint8_t> data) {
  DES_cblock k1;
  DES_cblock k2;
  std::memcpy(k1, key, 8);
  std::memcpy(k2, key + 8, 8);
  DES_key_schedule s1;
  DES_key_schedule s2;
  DES_set_key_unchecked(&k1, &s1);
  DES_set_key_unchecked(&k2, &s2);
  for (size_t off = 0; off + 8 <= data.size(); off += 8) {
    auto* block = reinterpret_cast<DES_cblock*>(data.data() + off);
    if (triple) {
      DES_ecb3_encrypt(block, block, &s1, &s2, &s1, direction);
    } else {
      DES_ecb_encrypt(block, block, &s1, direction);
    }
  }
  return data;
}

// One engine call on a copy; a length that is not a multiple of 8 must
// return 2 and leave the data alone.
using Cipher = int (*)(const uint8_t*, int32_t, uint8_t*);
void CheckCipher(Cipher cipher, const uint8_t key[16], bool triple, int direction,
                 const std::vector<uint8_t>& plain) {
  std::vector<uint8_t> mine = plain;
  const int rc = cipher(key, static_cast<int32_t>(mine.size()), mine.data());
  if (mine.size() % 8 != 0) {
    Check(rc == 2);
    Check(mine == plain);
    return;
  }
  Check(rc == 0);
  Check(mine == OpenSsl(key, triple, direction, plain));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 17) return 0;
  uint8_t key[16];
  std::memcpy(key, data, 16);
  const uint8_t shape = data[16];
  size_t n = size - 17;
  if (n > kMaxData) n = kMaxData;
  std::vector<uint8_t> plain(data + 17, data + 17 + n);
  // Mostly whole blocks, sometimes the raw length (refusal path).
  if ((shape & 0x80) == 0) plain.resize(plain.size() & ~static_cast<size_t>(7));

  CheckCipher(DES_Encrypt, key, false, DES_ENCRYPT, plain);
  CheckCipher(DES_Decrypt, key, false, DES_DECRYPT, plain);
  CheckCipher(TDES_Decrypt, key, true, DES_DECRYPT, plain);
  CheckCipher(TDES_Encrypt, key, true, DES_ENCRYPT, plain);

  if (plain.size() % 8 == 0) {
    std::vector<uint8_t> round = plain;
    const int32_t len = static_cast<int32_t>(round.size());
    Check(TDES_Encrypt(key, len, round.data()) == 0);
    Check(TDES_Decrypt(key, len, round.data()) == 0);
    Check(round == plain);
    // Mode 0 is DES with the first half of the key, mode 1 triple DES, any
    // other mode leaves the data alone.
    std::vector<uint8_t> byMode = plain;
    Check(AEKM_DecryptData(shape & 3, key, byMode.data(), len) == 0);
    std::vector<uint8_t> expected = plain;
    if ((shape & 3) == 0) expected = OpenSsl(key, false, DES_DECRYPT, plain);
    if ((shape & 3) == 1) expected = OpenSsl(key, true, DES_DECRYPT, plain);
    Check(byMode == expected);
  }

  // Scrambler: key length 1 to 16 from the input, the data as it came.
  const uint32_t keyLength = 1 + (shape & 15);
  std::vector<uint8_t> mine = plain;
  std::vector<uint8_t> ref = plain;
  AEKM_Scramble(mine.data(), static_cast<uint32_t>(mine.size()), key, keyLength);
  RefScramble(ref.data(), ref.size(), key, keyLength);
  Check(mine == ref);
  AEKM_Unscramble(mine.data(), static_cast<uint32_t>(mine.size()), key, keyLength);
  Check(mine == plain);
  std::vector<uint8_t> back = plain;
  AEKM_Unscramble(back.data(), static_cast<uint32_t>(back.size()), key, keyLength);
  ref = plain;
  RefUnscramble(ref.data(), ref.size(), key, keyLength);
  Check(back == ref);

  // Key restore with the seed taken from the key bytes undoes key issue's
  // scramble.
  const uint32_t seed = static_cast<uint32_t>(key[0]) | (static_cast<uint32_t>(key[1]) << 8) |
                        (static_cast<uint32_t>(key[2]) << 16) |
                        (static_cast<uint32_t>(key[3]) << 24);
  uint8_t issued[16];
  AEKM_SeedGenerator(seed);
  Check(AEKM_MakeKey(seed, issued, 16) == 0);
  Check(AEKM_RestoreKey(seed, issued, 16) == 0);
  for (uint8_t c : issued) Check(std::memchr(kKeyAlphabet, c, 65) != nullptr);
  return 0;
}
