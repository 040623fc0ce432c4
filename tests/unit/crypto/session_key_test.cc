// Session keys: the key text, the scrambler, issuing and restoring keys, and
// the generator they are drawn from.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "crypto/session_key.h"

namespace {

constexpr uint32_t kKeyLength = 16;

std::string KeyText(uint32_t seed) {
  char text[17];
  AEKM_KeyText(seed, text);
  return text;
}

uint8_t ScrambleByte(uint8_t b, uint8_t k) {
  AEKM_Scramble(&b, 1, &k, 1);
  return b;
}

// The next `count` values of the generator from `seed`.
std::vector<uint32_t> Draws(uint32_t seed, size_t count) {
  AEKM_SeedGenerator(seed);
  std::vector<uint32_t> values(count);
  for (uint32_t& v : values) v = AEKM_NextRandom();
  return values;
}

// The key alphabet as the client software knows it: Base64, then the pad.
constexpr char kBase64AndPad[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";

// The key a client restores from sixteen draws: each draw picks a character.
std::string KeyFromDraws(const uint32_t* draws) {
  std::string key;
  for (uint32_t i = 0; i < kKeyLength; ++i) key += kBase64AndPad[draws[i] % 65];
  return key;
}

TEST(SessionKeyTest, KeyTextIsTheSeedInHexTwice) {
  const struct {
    uint32_t seed;
    const char* text;
  } cases[] = {{0, "0000000000000000"},
               {1, "0000000100000001"},
               {0xABCDEF, "00ABCDEF00ABCDEF"},
               {0x80000000, "8000000080000000"},
               {0xFFFFFFFF, "FFFFFFFFFFFFFFFF"}};
  for (const auto& c : cases) EXPECT_EQ(KeyText(c.seed), c.text);

  std::mt19937 random(5);
  for (int i = 0; i < 2000; ++i) {
    const uint32_t seed = random();
    const std::string text = KeyText(seed);
    ASSERT_EQ(text.size(), 16u);
    ASSERT_EQ(text.find_first_not_of("0123456789ABCDEF"), std::string::npos) << text;
    ASSERT_EQ(text.substr(0, 8), text.substr(8));
    ASSERT_EQ(std::strtoul(text.substr(0, 8).c_str(), nullptr, 16), seed);
  }
}

// The rotation constants are shared with the client software: these values
// pin down the amounts and their directions.
TEST(SessionKeyTest, ScrambleOfSingleBits) {
  const struct {
    uint8_t b;
    uint8_t k;
    uint8_t out;
  } cases[] = {
      {0x01, 0x00, 0x02},  // rotated left by 3, then right by 2
      {0x80, 0x00, 0x01},
      {0x00, 0x20, 0x40},  // key rotated right by 5, then right by 2
      {0x00, 0x01, 0x02},
      {0x01, 0x01, 0x00},  // the two bits meet and cancel
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ScrambleByte(c.b, c.k), c.out) << int(c.b) << " under " << int(c.k);
  }
}

TEST(SessionKeyTest, ScrambleIsAPermutationUndoneByUnscramble) {
  for (unsigned k = 0; k < 256; ++k) {
    std::array<bool, 256> seen{};
    for (unsigned b = 0; b < 256; ++b) {
      uint8_t byte = uint8_t(b);
      const uint8_t key = uint8_t(k);
      AEKM_Scramble(&byte, 1, &key, 1);
      ASSERT_FALSE(seen[byte]) << "key " << k << " maps two bytes to " << int(byte);
      seen[byte] = true;
      AEKM_Unscramble(&byte, 1, &key, 1);
      ASSERT_EQ(byte, b) << "key " << k;
    }
  }
}

// Byte p uses key byte p modulo the key length, and nothing else.
TEST(SessionKeyTest, EachPositionUsesItsOwnKeyByte) {
  const std::string key = KeyText(0x1234ABCD);
  const auto* keyBytes = reinterpret_cast<const uint8_t*>(key.data());
  std::array<uint8_t, 40> buffer;
  for (size_t p = 0; p < buffer.size(); ++p) buffer[p] = uint8_t(p * 37 + 11);
  std::array<uint8_t, 40> scrambled = buffer;
  AEKM_Scramble(scrambled.data(), 40, keyBytes, 16);
  for (size_t p = 0; p < buffer.size(); ++p) {
    EXPECT_EQ(scrambled[p], ScrambleByte(buffer[p], keyBytes[p % 16])) << "position " << p;
  }
  std::array<uint8_t, 40> restored = scrambled;
  AEKM_Unscramble(restored.data(), 40, keyBytes, 16);
  EXPECT_EQ(restored, buffer);
}

TEST(SessionKeyTest, EmptyScrambleKeyLeavesTheBufferAlone) {
  uint8_t buffer[4] = {1, 2, 3, 4};
  const uint8_t key = 0x55;
  AEKM_Scramble(buffer, 4, &key, 0);
  AEKM_Unscramble(buffer, 4, &key, 0);
  EXPECT_EQ(std::memcmp(buffer, "\x01\x02\x03\x04", 4), 0);
}

TEST(SessionKeyTest, RestoreGivesTheDrawnKey) {
  const std::vector<uint32_t> draws = Draws(1766400000, kKeyLength + 1);
  const std::string expected = KeyFromDraws(draws.data());

  AEKM_SeedGenerator(1766400000);
  uint8_t key[kKeyLength];
  ASSERT_EQ(AEKM_MakeKey(0xC0FFEE01, key, kKeyLength), 0);
  // exactly sixteen draws were taken
  EXPECT_EQ(AEKM_NextRandom(), draws[kKeyLength]);
  // the reply carries the key scrambled, not in the clear
  EXPECT_NE(std::string(reinterpret_cast<char*>(key), kKeyLength), expected);

  ASSERT_EQ(AEKM_RestoreKey(0xC0FFEE01, key, kKeyLength), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(key), kKeyLength), expected);
}

TEST(SessionKeyTest, KeysAreDrawnFromTheAlphabet) {
  AEKM_SeedGenerator(42);
  std::array<int, 65> counts{};
  for (int i = 0; i < 2000; ++i) {
    uint8_t key[kKeyLength];
    AEKM_MakeKey(uint32_t(i), key, kKeyLength);
    AEKM_RestoreKey(uint32_t(i), key, kKeyLength);
    for (uint8_t c : key) {
      const char* at = std::strchr(kBase64AndPad, c);
      ASSERT_TRUE(c != 0 && at != nullptr) << "byte " << int(c);
      ++counts[at - kBase64AndPad];
    }
  }
  // 32000 characters: every one of the 65 comes up, "=" included
  EXPECT_GT(*std::min_element(counts.begin(), counts.end()), 0);
}

TEST(SessionKeyTest, EmptyKeyDrawsNothing) {
  const std::vector<uint32_t> draws = Draws(77, 1);
  AEKM_SeedGenerator(77);
  uint8_t untouched = 0xEE;
  AEKM_MakeKey(5, &untouched, 0);
  EXPECT_EQ(untouched, 0xEE);
  EXPECT_EQ(AEKM_NextRandom(), draws[0]);
}

TEST(SessionKeyTest, WrongSeedDiffersWhereKeyTextsDiffer) {
  const uint32_t issued = 0x0000A1B2;
  AEKM_SeedGenerator(9);
  uint8_t key[kKeyLength];
  AEKM_MakeKey(issued, key, kKeyLength);
  uint8_t right[kKeyLength];
  std::memcpy(right, key, kKeyLength);
  AEKM_RestoreKey(issued, right, kKeyLength);
  for (uint32_t wrong : {0x0000A1B3u, 0x1000A1B2u, 0xFFFF5E4Du}) {
    uint8_t restored[kKeyLength];
    std::memcpy(restored, key, kKeyLength);
    AEKM_RestoreKey(wrong, restored, kKeyLength);
    const std::string issuedText = KeyText(issued);
    const std::string wrongText = KeyText(wrong);
    for (uint32_t p = 0; p < kKeyLength; ++p) {
      EXPECT_EQ(restored[p] != right[p], issuedText[p] != wrongText[p])
          << "seed " << std::hex << wrong << " position " << std::dec << p;
    }
  }
}

TEST(SessionKeyTest, GeneratorYieldsFifteenBitValues) {
  const std::vector<uint32_t> values = Draws(123456789, 100000);
  EXPECT_LE(*std::max_element(values.begin(), values.end()), 32767u);
  EXPECT_GT(*std::max_element(values.begin(), values.end()), 32000u);
  EXPECT_LT(*std::min_element(values.begin(), values.end()), 700u);
  // the same seed repeats the sequence, another seed gives another one
  EXPECT_EQ(Draws(123456789, 16), std::vector<uint32_t>(values.begin(), values.begin() + 16));
  EXPECT_NE(Draws(123456790, 16), std::vector<uint32_t>(values.begin(), values.begin() + 16));
}

// Four workers issuing keys at once: every key is one unbroken run of sixteen
// draws, no run is handed out twice, and no draw is lost.
TEST(SessionKeyTest, ConcurrentKeysTakeDistinctRuns) {
  constexpr int kThreads = 4;
  constexpr int kKeysPerThread = 1500;
  constexpr uint32_t kSeed = 1766443200;
  const std::vector<uint32_t> sequence = Draws(kSeed, kThreads * kKeysPerThread * kKeyLength + 1);
  std::vector<std::string> expected;
  for (size_t at = 0; at + kKeyLength < sequence.size(); at += kKeyLength) {
    expected.push_back(KeyFromDraws(sequence.data() + at));
  }

  AEKM_SeedGenerator(kSeed);
  std::vector<std::vector<std::string>> issued(kThreads);
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t) {
    workers.emplace_back([t, &issued] {
      for (int i = 0; i < kKeysPerThread; ++i) {
        const uint32_t seed = uint32_t(t * 100000 + i);
        uint8_t key[kKeyLength];
        AEKM_MakeKey(seed, key, kKeyLength);
        AEKM_RestoreKey(seed, key, kKeyLength);
        issued[t].emplace_back(reinterpret_cast<char*>(key), kKeyLength);
      }
    });
  }
  for (std::thread& w : workers) w.join();

  std::vector<std::string> all;
  for (const auto& keys : issued) all.insert(all.end(), keys.begin(), keys.end());
  std::sort(all.begin(), all.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(all, expected);
  EXPECT_EQ(AEKM_NextRandom(), sequence.back());
}

}  // namespace
