// DES and two-key triple DES decryption in ECB mode, in place: the
// engine's side of the cipher (encryption is the client's, in
// client/des_encrypt.cc).
#include "crypto/des.h"

#include "crypto/des_cipher.h"

int DES_Decrypt(const uint8_t key[8], int32_t length, uint8_t* data) {
  return des::CryptSingle(key, des::Direction::kDecrypt, length, data);
}

int TDES_Decrypt(const uint8_t key[16], int32_t length, uint8_t* data) {
  return des::CryptTriple(key, des::Direction::kDecrypt, length, data);
}
