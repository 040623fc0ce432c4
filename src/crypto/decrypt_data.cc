// Decryption of click reports with the session key, as the report handler
// asks for it.
#include "crypto/des.h"
#include "base/guard.h"

namespace {

constexpr uint8_t kModeDes = 0;        // DES with key bytes 0-7
constexpr uint8_t kModeTripleDes = 1;  // two-key triple DES with all 16

}  // namespace

// The DES routine's result is not passed on: with a bad length the data stays
// as it arrived and the caller reads it as it is.
int AEKM_DecryptData(uint8_t mode, const uint8_t key[16], uint8_t* data, int32_t length) {
  ZADS_Guard("AEKM_DecryptData_Exception is catched!\r\n", [&] {
    if (mode == kModeDes) {
      DES_Decrypt(key, length, data);
    } else if (mode == kModeTripleDes) {
      TDES_Decrypt(key, length, data);
    }
  });
  return 0;
}
