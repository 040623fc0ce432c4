// Session keys: 16 characters of the key alphabet, issued scrambled under a
// key text formed from the client's 32-bit seed.
#pragma once

#include <cstdint>

// Rotation amounts of the scrambler: constants of the protocol, shared with
// the client software.
constexpr unsigned kScrambleDataRotation = 3;    // A
constexpr unsigned kScrambleKeyRotation = 5;     // K
constexpr unsigned kScrambleOutputRotation = 2;  // B

extern const char kKeyAlphabet[66];  // Base64 alphabet followed by '='

// Key text: the seed as "%.8X%.8X" (16 characters plus NUL).
void AEKM_KeyText(uint32_t seed, char out[17]);
// Draws `length` characters of the key alphabet, one generator value each in
// buffer order, and scrambles them under the seed's key text. Always 0.
int AEKM_MakeKey(uint32_t seed, uint8_t* buffer, uint32_t length);
// Unscrambles `length` bytes under the seed's key text. Always 0.
int AEKM_RestoreKey(uint32_t seed, uint8_t* buffer, uint32_t length);
// Byte p is transformed with key byte p % keyLength alone; Unscramble undoes
// Scramble. A key of length 0 leaves the buffer unchanged.
void AEKM_Scramble(uint8_t* buffer, uint32_t length, const uint8_t* key, uint32_t keyLength);
void AEKM_Unscramble(uint8_t* buffer, uint32_t length, const uint8_t* key, uint32_t keyLength);

// The generator of 15-bit values (0..32767) from which keys are drawn: one
// sequence for the engine, behind a lock (crypto/key_generator.h). The start
// sequence seeds it with the current time in seconds.
void AEKM_SeedGenerator(uint32_t seed);
// For tests (crypto_testing.cc, not in the shipped library): draws one value.
uint32_t AEKM_NextRandom();
