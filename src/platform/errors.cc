/*
 * Expands the shared error list into two switches, so a code added there gets its name and meaning
 * here without an edit.
 */
#include "platform/errors.h"

const char* PL_ErrorName(uint32_t code) {
  switch (code) {
#define PL_ERROR_NAME(value, name, meaning) \
  case (value):                             \
    return #name;
    // Two list entries with the same value would be duplicate cases and fail to compile.
    PL_ERROR_LIST(PL_ERROR_NAME)
#undef PL_ERROR_NAME
    default:
      return "unknown";
  }
}

const char* PL_ErrorMeaning(uint32_t code) {
  switch (code) {
#define PL_ERROR_MEANING(value, name, meaning) \
  case (value):                                \
    return meaning;
    PL_ERROR_LIST(PL_ERROR_MEANING)
#undef PL_ERROR_MEANING
    default:
      return "unknown error";
  }
}
