// Report decryption by cipher mode: which key bytes each mode uses, which
// modes leave the data alone, and the length rules.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>

#include "crypto/des.h"
#include "support/test_env.h"

namespace {

using Buffer = std::array<uint8_t, 24>;

class DecryptDataTest : public ::testing::Test {
 protected:
  DecryptDataTest() {
    for (size_t i = 0; i < data_.size(); ++i) data_[i] = uint8_t(0x30 + 7 * i);
  }
  // Nothing here may reach the fault line of the guard.
  void TearDown() override { EXPECT_EQ(drive_.ReadLog(), ""); }

  Buffer Decrypt(uint8_t mode, const uint8_t* key, int32_t length = 24) {
    Buffer out = data_;
    EXPECT_EQ(AEKM_DecryptData(mode, key, out.data(), length), 0);
    return out;
  }

  zads_test::DriveC drive_;
  Buffer data_;
  uint8_t key_[16] = {'s', 'E', 'c', 'R', '3', 't', '+', 'K', 'e', 'Y', '/', 'x', 'y', 'z', '=', 'A'};
};

TEST_F(DecryptDataTest, ModeZeroIsDesWithTheFirstEightKeyBytes) {
  Buffer expected = data_;
  DES_Decrypt(key_, 24, expected.data());
  EXPECT_EQ(Decrypt(0, key_), expected);
  uint8_t otherTail[16];
  std::memcpy(otherTail, key_, 8);
  std::memset(otherTail + 8, 0x5A, 8);
  EXPECT_EQ(Decrypt(0, otherTail), expected);
}

TEST_F(DecryptDataTest, ModeOneIsTripleDesWithAllSixteen) {
  Buffer expected = data_;
  TDES_Decrypt(key_, 24, expected.data());
  EXPECT_EQ(Decrypt(1, key_), expected);
  for (int i = 8; i < 16; ++i) {
    uint8_t other[16];
    std::memcpy(other, key_, 16);
    other[i] ^= 0x10;  // not a parity bit
    EXPECT_NE(Decrypt(1, other), expected) << "key byte " << i;
  }
}

TEST_F(DecryptDataTest, OtherModesLeaveTheDataAlone) {
  for (int mode : {2, 3, 0x10, 0x80, 0xFE, 0xFF}) {
    EXPECT_EQ(Decrypt(uint8_t(mode), key_), data_) << "mode " << mode;
  }
}

TEST_F(DecryptDataTest, LengthRules) {
  const struct {
    int32_t length;
    bool firstBlockChanges;
  } cases[] = {{0, false}, {8, true}, {12, false}, {-8, false}, {-12, false}};
  for (uint8_t mode : {0, 1}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << "mode " << int(mode) << " length " << c.length);
      const Buffer out = Decrypt(mode, key_, c.length);
      EXPECT_EQ(std::memcmp(out.data(), data_.data(), 8) != 0, c.firstBlockChanges);
      EXPECT_EQ(std::memcmp(out.data() + 8, data_.data() + 8, 16), 0);
    }
  }
}

}  // namespace
