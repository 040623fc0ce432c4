// The generator session keys are drawn from: a linear congruential sequence
// whose bits 30-16 are the drawn 15-bit values. There is one generator for
// the whole engine, behind a lock: the completion workers that issue keys at
// the same moment take turns, each key's sixteen draws are one unbroken run
// of the sequence, and no two keys ever get the same draws. The start
// sequence seeds it with the current time; until then it runs from seed 1.
//
// The key maker (session_key.cc) and the tests' single draw
// (crypto_testing.cc) share it.
#pragma once

#include <cstdint>

#include "base/mutex.h"

namespace key_generator {

// Its lock is a leaf outside the engine's order (base/mutex.h): nothing is
// taken under it.
struct Generator {
  Mutex lock;
  uint32_t state GUARDED_BY(lock) = 1;
};

// The engine's one generator. Constant-initialised where the standard mutex
// is (glibc); under mingw-w64 its mutex is made with the other statics of the
// library, before any engine start can draw from it.
extern Generator TheGenerator;

constexpr uint32_t kRandomMask = 0x7FFF;  // the generator yields 15-bit values

// One step of the sequence, the drawn value.
inline uint32_t Step(Generator& generator) REQUIRES(generator.lock) {
  generator.state = generator.state * 214013u + 2531011u;
  return (generator.state >> 16) & kRandomMask;
}

}  // namespace key_generator
