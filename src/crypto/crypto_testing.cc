// The tests' view of the key generator: one draw of the sequence the keys
// are made from (zads_core_testing, which only the tests and the soak link).
#include "crypto/key_generator.h"
#include "crypto/session_key.h"

uint32_t AEKM_NextRandom() {
  key_generator::Generator& generator = key_generator::TheGenerator;
  MutexLock hold(&generator.lock);
  return key_generator::Step(generator);
}
