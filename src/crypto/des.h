// DES (FIPS 46-3) and two-key triple DES (EDE, K3 = K1) decryption in ECB
// mode, in place. Table-driven; the key schedule is derived on every call.
// The engine only decrypts; the client's encryption is client/des_encrypt.h.
#pragma once

#include <cstdint>

// 0, or 2 when length is not a multiple of 8 (data untouched). A length of 0
// or below processes nothing.
int DES_Decrypt(const uint8_t key[8], int32_t length, uint8_t* data);
int TDES_Decrypt(const uint8_t key[16], int32_t length, uint8_t* data);

// Mode 0: DES with key bytes 0-7; 1: triple DES with all 16; other: nothing.
// Always 0.
int AEKM_DecryptData(uint8_t mode, const uint8_t key[16], uint8_t* data, int32_t length);
