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
#include <mutex>

namespace key_generator {

struct Generator {
  std::mutex lock;
  uint32_t state = 1;  // guarded by lock
};

// The engine's one generator (constant-initialised: usable at any time).
extern Generator TheGenerator;

constexpr uint32_t kRandomMask = 0x7FFF;  // the generator yields 15-bit values

// One step of the sequence, the drawn value. The caller holds the lock.
inline uint32_t Step(uint32_t& state) {
  state = state * 214013u + 2531011u;
  return (state >> 16) & kRandomMask;
}

}  // namespace key_generator
