// The tests' views of the running engine. Built into zads_core_testing,
// which only the tests and the soak link: the shipped library has none of it.
#include "engine/engine.h"
#include "engine/parts.h"

Engine* ENG_Running() { return engine_internal::Running; }
EngineParts* ENGINE_Parts() {
  return engine_internal::Running != nullptr ? engine_internal::Running->parts() : nullptr;
}
KeptState* ENG_Kept() { return &engine_internal::Kept; }
