// Session keys: drawn from the key alphabet, issued scrambled under the key
// text of the client's seed, and restored from it.
#include "crypto/session_key.h"

#include <cstdio>

#include "crypto/key_generator.h"

namespace {

constexpr uint32_t kAlphabetSize = 65;     // kKeyAlphabet without its NUL
constexpr uint32_t kKeyTextLength = 16;    // "%.8X%.8X"

uint8_t RotateLeft8(uint8_t x, unsigned n) { return uint8_t((x << n) | (x >> (8 - n))); }
uint8_t RotateRight8(uint8_t x, unsigned n) { return uint8_t((x >> n) | (x << (8 - n))); }

static_assert(kScrambleDataRotation >= 1 && kScrambleDataRotation <= 7);
static_assert(kScrambleKeyRotation >= 1 && kScrambleKeyRotation <= 7);
static_assert(kScrambleOutputRotation >= 1 && kScrambleOutputRotation <= 7);

}  // namespace

key_generator::Generator key_generator::TheGenerator;

const char kKeyAlphabet[66] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";

void AEKM_KeyText(uint32_t seed, char out[17]) {
  std::snprintf(out, kKeyTextLength + 1, "%.8X%.8X", static_cast<unsigned>(seed),
                static_cast<unsigned>(seed));
}

void AEKM_Scramble(uint8_t* buffer, uint32_t length, const uint8_t* key, uint32_t keyLength) {
  if (keyLength == 0) return;
  for (uint32_t p = 0; p < length; ++p) {
    uint8_t t = RotateLeft8(buffer[p], kScrambleDataRotation);
    t ^= RotateRight8(key[p % keyLength], kScrambleKeyRotation);
    buffer[p] = RotateRight8(t, kScrambleOutputRotation);
  }
}

void AEKM_Unscramble(uint8_t* buffer, uint32_t length, const uint8_t* key, uint32_t keyLength) {
  if (keyLength == 0) return;
  for (uint32_t p = 0; p < length; ++p) {
    uint8_t t = RotateLeft8(buffer[p], kScrambleOutputRotation);
    t ^= RotateRight8(key[p % keyLength], kScrambleKeyRotation);
    buffer[p] = RotateRight8(t, kScrambleDataRotation);
  }
}

int AEKM_MakeKey(uint32_t seed, uint8_t* buffer, uint32_t length) {
  char keyText[kKeyTextLength + 1];
  AEKM_KeyText(seed, keyText);
  {
    key_generator::Generator& generator = key_generator::TheGenerator;
    MutexLock hold(&generator.lock);
    for (uint32_t p = 0; p < length; ++p) {
      buffer[p] = uint8_t(kKeyAlphabet[key_generator::Step(generator) % kAlphabetSize]);
    }
  }
  AEKM_Scramble(buffer, length, reinterpret_cast<const uint8_t*>(keyText), kKeyTextLength);
  return 0;
}

int AEKM_RestoreKey(uint32_t seed, uint8_t* buffer, uint32_t length) {
  char keyText[kKeyTextLength + 1];
  AEKM_KeyText(seed, keyText);
  AEKM_Unscramble(buffer, length, reinterpret_cast<const uint8_t*>(keyText), kKeyTextLength);
  return 0;
}

void AEKM_SeedGenerator(uint32_t seed) {
  key_generator::Generator& generator = key_generator::TheGenerator;
  MutexLock hold(&generator.lock);
  generator.state = seed;
}
