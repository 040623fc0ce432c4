// The cipher against OpenSSL's DES, for many random keys and buffers.
#include <gtest/gtest.h>
#include <openssl/des.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "client/des_encrypt.h"
#include "crypto/des.h"

namespace {

constexpr int kTrials = 400;
constexpr int kMaxBlocks = 64;

struct OpenSslKeys {
  explicit OpenSslKeys(const uint8_t key[16]) {
    DES_cblock k1;
    DES_cblock k2;
    std::memcpy(k1, key, 8);
    std::memcpy(k2, key + 8, 8);
    DES_set_key_unchecked(&k1, &first);
    DES_set_key_unchecked(&k2, &second);
  }
  DES_key_schedule first;
  DES_key_schedule second;
};

// OpenSSL over the buffer block by block: single DES with the first key, or
// two-key triple DES (K3 = K1).
std::vector<uint8_t> OpenSslEcb(OpenSslKeys& keys, bool triple, int direction,
                                std::vector<uint8_t> data) {
  for (size_t offset = 0; offset < data.size(); offset += 8) {
    auto* block = reinterpret_cast<DES_cblock*>(data.data() + offset);
    if (triple) {
      DES_ecb3_encrypt(block, block, &keys.first, &keys.second, &keys.first, direction);
    } else {
      DES_ecb_encrypt(block, block, &keys.first, direction);
    }
  }
  return data;
}

TEST(DesOpenSslTest, AllRoutinesAgreeWithOpenSsl) {
  std::mt19937 random(20260101);
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_int_distribution<int> blocks(1, kMaxBlocks);
  for (int trial = 0; trial < kTrials; ++trial) {
    uint8_t key[16];
    for (uint8_t& k : key) k = uint8_t(byte(random));
    std::vector<uint8_t> data(8 * size_t(blocks(random)));
    for (uint8_t& d : data) d = uint8_t(byte(random));
    OpenSslKeys keys(key);
    const int32_t length = int32_t(data.size());
    SCOPED_TRACE(testing::Message() << "trial " << trial << " length " << length);

    std::vector<uint8_t> ours = data;
    ASSERT_EQ(DES_Decrypt(key, length, ours.data()), 0);
    EXPECT_EQ(ours, OpenSslEcb(keys, false, DES_DECRYPT, data));
    ours = data;
    ASSERT_EQ(DES_Encrypt(key, length, ours.data()), 0);
    EXPECT_EQ(ours, OpenSslEcb(keys, false, DES_ENCRYPT, data));
    ours = data;
    ASSERT_EQ(TDES_Decrypt(key, length, ours.data()), 0);
    EXPECT_EQ(ours, OpenSslEcb(keys, true, DES_DECRYPT, data));
    ours = data;
    ASSERT_EQ(TDES_Encrypt(key, length, ours.data()), 0);
    EXPECT_EQ(ours, OpenSslEcb(keys, true, DES_ENCRYPT, data));
  }
}

// Session keys are made of the key alphabet; check such keys too.
TEST(DesOpenSslTest, AlphabetKeysAgreeWithOpenSsl) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";
  std::mt19937 random(99);
  std::uniform_int_distribution<int> pick(0, 64);
  for (int trial = 0; trial < kTrials; ++trial) {
    uint8_t key[16];
    for (uint8_t& k : key) k = uint8_t(kAlphabet[pick(random)]);
    std::vector<uint8_t> data(464);
    for (uint8_t& d : data) d = uint8_t(random());
    OpenSslKeys keys(key);
    std::vector<uint8_t> ours = data;
    TDES_Decrypt(key, int32_t(ours.size()), ours.data());
    ASSERT_EQ(ours, OpenSslEcb(keys, true, DES_DECRYPT, data)) << "trial " << trial;
    ours = data;
    DES_Decrypt(key, int32_t(ours.size()), ours.data());
    ASSERT_EQ(ours, OpenSslEcb(keys, false, DES_DECRYPT, data)) << "trial " << trial;
  }
}

}  // namespace
