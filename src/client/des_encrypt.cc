// The client's encryption: the shared cipher (crypto/des_cipher.h) run in the
// encrypting direction.
#include "client/des_encrypt.h"

#include "crypto/des_cipher.h"

int DES_Encrypt(const uint8_t key[8], int32_t length, uint8_t* data) {
  return des::CryptSingle(key, des::Direction::kEncrypt, length, data);
}

int TDES_Encrypt(const uint8_t key[16], int32_t length, uint8_t* data) {
  return des::CryptTriple(key, des::Direction::kEncrypt, length, data);
}
