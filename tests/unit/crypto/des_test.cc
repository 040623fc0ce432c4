// DES and two-key triple DES: published known answers, the table-driven
// cipher against the bit-by-bit definition, length rules and properties.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "client/des_encrypt.h"
#include "crypto/des.h"
#include "crypto/des_tables.h"
#include "des_reference.h"

namespace {

using Block = std::array<uint8_t, 8>;

Block FromHex(uint64_t v) {
  Block b;
  des_reference::Store(v, b.data());
  return b;
}

struct KnownAnswer {
  uint64_t key;
  uint64_t plain;
  uint64_t cipher;
};

// From the NIST SP 800-20 tables: variable plaintext, variable key,
// permutation operation and substitution table tests, and the textbook
// example key.
constexpr KnownAnswer kKnownAnswers[] = {
    {0x0101010101010101, 0x8000000000000000, 0x95F8A5E5DD31D900},
    {0x0101010101010101, 0x4000000000000000, 0xDD7F121CA5015619},
    {0x0101010101010101, 0x2000000000000000, 0x2E8653104F3834EA},
    {0x0101010101010101, 0x0100000000000000, 0x0D9F279BA5D87260},
    {0x0101010101010101, 0x0080000000000000, 0xD9031B0271BD5A0A},
    {0x0101010101010101, 0x0000000000000001, 0x166B40B44ABA4BD6},
    {0x8001010101010101, 0x0000000000000000, 0x95A8D72813DAA94D},
    {0x4001010101010101, 0x0000000000000000, 0x0EEC1487DD8C26D5},
    {0x0180010101010101, 0x0000000000000000, 0x2055123350C00858},
    {0x0101010101010102, 0x0000000000000000, 0x869EFD7F9F265A09},
    {0x1046913489980131, 0x0000000000000000, 0x88D55E54F54C97B4},
    {0x1007103489988020, 0x0000000000000000, 0x0C0CC00C83EA48FD},
    {0x10071034C8980120, 0x0000000000000000, 0x83BC8EF3A6570183},
    {0x1086911519190101, 0x0000000000000000, 0xE652B53B550BE8B0},
    {0x7CA110454A1A6E57, 0x01A1D6D039776742, 0x690F5B0D9A26939B},
    {0x0131D9619DC1376E, 0x5CD54CA83DEF57DA, 0x7A389D10354BD271},
    {0x07A1133E4A0B2686, 0x0248D43806F67172, 0x868EBB51CAB4599A},
    {0x3849674C2602319E, 0x51454B582DDF440A, 0x7178876E01F19B2A},
    {0x04B915BA43FEB5B6, 0x42FD443059577FA2, 0xAF37FB421F8C4095},
    {0x0170F175468FB5E6, 0x0756D8E0774761D2, 0x0CD3DA020021DC09},
    {0x43297FAD38E373FE, 0x762514B829BF486A, 0xEA676B2CB7DB2B7A},
    {0x1F08260D1AC2465E, 0x6B056E18759F5CCA, 0xEF1BF03E5DFA575A},
    {0x49E95D6D4CA229BF, 0x02FE55778117F12A, 0x5A6B612CC26CCE4A},
    {0x1C587F1C13924FEF, 0x305532286D6F295A, 0x63FAC0D034D9F793},
    {0x133457799BBCDFF1, 0x0123456789ABCDEF, 0x85E813540F0AB405},
};

TEST(DesTest, KnownAnswers) {
  for (const KnownAnswer& kat : kKnownAnswers) {
    SCOPED_TRACE(testing::Message() << std::hex << "key " << kat.key << " plain " << kat.plain);
    const Block key = FromHex(kat.key);
    Block data = FromHex(kat.plain);
    ASSERT_EQ(DES_Encrypt(key.data(), 8, data.data()), 0);
    EXPECT_EQ(des_reference::Load(data.data()), kat.cipher);
    ASSERT_EQ(DES_Decrypt(key.data(), 8, data.data()), 0);
    EXPECT_EQ(des_reference::Load(data.data()), kat.plain);
    // the reference itself must agree with the published values
    Block ref;
    des_reference::Block(key.data(), FromHex(kat.plain).data(), ref.data(), false);
    EXPECT_EQ(des_reference::Load(ref.data()), kat.cipher);
  }
}

// Buffers of five blocks: four run side by side, the fifth alone.
TEST(DesTest, MatchesBitByBitReference) {
  constexpr int kBlocks = 5;
  std::mt19937_64 random(0x5EED);
  for (int i = 0; i < 1000; ++i) {
    const Block key = FromHex(random());
    std::array<uint8_t, 8 * kBlocks> plain;
    for (int b = 0; b < kBlocks; ++b) des_reference::Store(random(), plain.data() + 8 * b);
    for (bool decrypt : {false, true}) {
      std::array<uint8_t, 8 * kBlocks> expected;
      for (int b = 0; b < kBlocks; ++b) {
        des_reference::Block(key.data(), plain.data() + 8 * b, expected.data() + 8 * b, decrypt);
      }
      std::array<uint8_t, 8 * kBlocks> data = plain;
      if (decrypt) {
        DES_Decrypt(key.data(), 8 * kBlocks, data.data());
      } else {
        DES_Encrypt(key.data(), 8 * kBlocks, data.data());
      }
      ASSERT_EQ(data, expected) << "iteration " << i << (decrypt ? " decrypt" : " encrypt");
    }
  }
}

// Each fast S-box entry is the S-box output for that input, through P, in
// the rounds' frame (rotated left by one).
TEST(DesTest, SpBoxesFollowFromSBoxesAndP) {
  for (unsigned box = 0; box < 8; ++box) {
    for (unsigned x = 0; x < 64; ++x) {
      const uint32_t placed = des_reference::SBox(box, x) << (28 - 4 * box);
      const uint32_t expected = uint32_t(des_reference::Permute(placed, 32, des::kPermutation, 32));
      ASSERT_EQ(des::kSpBoxes[box][x], std::rotl(expected, 1)) << "box " << box << " input " << x;
    }
  }
}

struct LengthCase {
  int32_t length;
  int result;
  int blocks;  // blocks of the 16-byte buffer that change
};

constexpr LengthCase kLengthCases[] = {
    {0, 0, 0}, {8, 0, 1}, {16, 0, 2}, {12, 2, 0}, {7, 2, 0}, {-8, 0, 0}, {-12, 2, 0},
};

using Routine = int (*)(const uint8_t*, int32_t, uint8_t*);

TEST(DesTest, LengthRules) {
  const uint8_t key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  const struct {
    const char* name;
    Routine routine;
  } routines[] = {{"DES_Encrypt", DES_Encrypt},
                  {"DES_Decrypt", DES_Decrypt},
                  {"TDES_Decrypt", TDES_Decrypt},
                  {"TDES_Encrypt", TDES_Encrypt}};
  for (const auto& r : routines) {
    for (const LengthCase& c : kLengthCases) {
      SCOPED_TRACE(testing::Message() << r.name << " length " << c.length);
      std::array<uint8_t, 16> data;
      data.fill(0xA5);
      const std::array<uint8_t, 16> original = data;
      EXPECT_EQ(r.routine(key, c.length, data.data()), c.result);
      for (int block = 0; block < 2; ++block) {
        const bool changed = std::memcmp(data.data() + 8 * block, original.data() + 8 * block, 8) != 0;
        EXPECT_EQ(changed, block < c.blocks) << "block " << block;
      }
    }
  }
}

TEST(DesTest, TripleDesWithEqualKeysIsSingleDes) {
  std::mt19937_64 random(7);
  for (int i = 0; i < 100; ++i) {
    uint8_t key[16];
    des_reference::Store(random(), key);
    std::memcpy(key + 8, key, 8);
    uint8_t single[32];
    for (int j = 0; j < 4; ++j) des_reference::Store(random(), single + 8 * j);
    uint8_t triple[32];
    std::memcpy(triple, single, sizeof triple);
    uint8_t encrypted[32];
    std::memcpy(encrypted, single, sizeof encrypted);
    DES_Decrypt(key, 32, single);
    TDES_Decrypt(key, 32, triple);
    ASSERT_EQ(std::memcmp(single, triple, 32), 0);
    std::memcpy(triple, encrypted, sizeof triple);
    DES_Encrypt(key, 32, encrypted);
    TDES_Encrypt(key, 32, triple);
    ASSERT_EQ(std::memcmp(encrypted, triple, 32), 0);
  }
}

// Triple DES decryption is three full ECB passes: decrypt with K1, encrypt
// with K2, decrypt with K1; encryption is its inverse.
TEST(DesTest, TripleDesIsThreePasses) {
  std::mt19937_64 random(11);
  for (int i = 0; i < 100; ++i) {
    uint8_t key[16];
    des_reference::Store(random(), key);
    des_reference::Store(random(), key + 8);
    uint8_t data[40];
    for (int j = 0; j < 5; ++j) des_reference::Store(random(), data + 8 * j);
    uint8_t passes[40];
    std::memcpy(passes, data, sizeof passes);
    DES_Decrypt(key, 40, passes);
    DES_Encrypt(key + 8, 40, passes);
    DES_Decrypt(key, 40, passes);
    uint8_t triple[40];
    std::memcpy(triple, data, sizeof triple);
    TDES_Decrypt(key, 40, triple);
    ASSERT_EQ(std::memcmp(passes, triple, 40), 0);
    TDES_Encrypt(key, 40, triple);
    ASSERT_EQ(std::memcmp(data, triple, 40), 0);
  }
}

TEST(DesTest, ParityBitsAreIgnored) {
  std::mt19937_64 random(3);
  for (int i = 0; i < 50; ++i) {
    uint8_t key[16];
    des_reference::Store(random(), key);
    des_reference::Store(random(), key + 8);
    uint8_t flipped[16];
    const uint64_t parityFlips = random();
    for (int j = 0; j < 16; ++j) flipped[j] = key[j] ^ uint8_t((parityFlips >> j) & 1);
    uint8_t a[16];
    for (int j = 0; j < 2; ++j) des_reference::Store(random(), a + 8 * j);
    uint8_t b[16];
    std::memcpy(b, a, sizeof b);
    DES_Decrypt(key, 16, a);
    DES_Decrypt(flipped, 16, b);
    ASSERT_EQ(std::memcmp(a, b, 16), 0);
    TDES_Decrypt(key, 16, a);
    TDES_Decrypt(flipped, 16, b);
    ASSERT_EQ(std::memcmp(a, b, 16), 0);
  }
}

TEST(DesTest, EcbHasNoChaining) {
  const uint8_t key[16] = {'Q', 'm', '9', '+', 'a', 'Z', '0', '=', 'k', 'L', '/', 'x', 'B', '7', 'r', 'E'};
  uint8_t data[32];
  for (int j = 0; j < 32; ++j) data[j] = uint8_t(j % 16 * 17);  // blocks 0, 2 and 1, 3 equal
  uint8_t single[32];
  std::memcpy(single, data, sizeof single);
  DES_Decrypt(key, 32, single);
  EXPECT_EQ(std::memcmp(single, single + 16, 16), 0);
  EXPECT_NE(std::memcmp(single, single + 8, 8), 0);
  TDES_Decrypt(key, 32, data);
  EXPECT_EQ(std::memcmp(data, data + 16, 16), 0);
  EXPECT_NE(std::memcmp(data, data + 8, 8), 0);
}

// Under a weak key encryption is its own inverse.
TEST(DesTest, WeakKeyEncryptsTwiceToTheInput) {
  const Block weak = FromHex(0xFEFEFEFEFEFEFEFE);
  Block data = FromHex(0x0123456789ABCDEF);
  DES_Encrypt(weak.data(), 8, data.data());
  EXPECT_NE(des_reference::Load(data.data()), 0x0123456789ABCDEFu);
  DES_Encrypt(weak.data(), 8, data.data());
  EXPECT_EQ(des_reference::Load(data.data()), 0x0123456789ABCDEFu);
}

}  // namespace
