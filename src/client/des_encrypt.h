// DES and two-key triple DES encryption in ECB mode, in place: what a client
// does to its click report before sending it (the engine only decrypts,
// crypto/des.h). Same key layout and return values as the decryption.
#pragma once

#include <cstdint>

// 0, or 2 when length is not a multiple of 8 (data untouched). A length of 0
// or below processes nothing.
int DES_Encrypt(const uint8_t key[8], int32_t length, uint8_t* data);
// Inverse of TDES_Decrypt: key bytes 0-7 are K1 (and K3), 8-15 K2.
int TDES_Encrypt(const uint8_t key[16], int32_t length, uint8_t* data);
