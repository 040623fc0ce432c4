// Election tokens: values at load, one take per arming, the upload lock.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "protocol/election.h"
#include "engine/engine.h"

namespace {

TEST(TokensTest, ValuesAtLoadGrantOneExternalDownloadAndNoClickSend) {
  // Runs first in this executable: the tokens still hold their load values.
  EXPECT_EQ(ENG_Kept()->election.externalDownloadPermit.load(), 1);
  EXPECT_EQ(ENG_Kept()->election.clickSendPermit.load(), 0);
  EXPECT_EQ(ENG_Kept()->election.uploadLockFlag.load(), 0);
  EXPECT_EQ(TOK_UploadLockHolder(&ENG_Kept()->election), 0u);
}

TEST(TokensTest, PermitIsTakenOncePerArming) {
  std::atomic<int32_t> permit{0};
  EXPECT_FALSE(TOK_TakePermit(&permit));
  for (int hour = 0; hour < 3; ++hour) TOK_RearmPermit(&permit);
  EXPECT_TRUE(TOK_TakePermit(&permit));
  EXPECT_FALSE(TOK_TakePermit(&permit));
}

TEST(TokensTest, ConcurrentTakersWinOnce) {
  std::atomic<int32_t> permit{1};
  std::atomic<int> winners{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      if (TOK_TakePermit(&permit)) ++winners;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(winners.load(), 1);
}

TEST(TokensTest, UploadLockHasOneHolder) {
  ASSERT_TRUE(TOK_TakeUploadLock(&ENG_Kept()->election, 0x0200007f));
  EXPECT_FALSE(TOK_TakeUploadLock(&ENG_Kept()->election, 0x0300007f));
  EXPECT_EQ(TOK_UploadLockHolder(&ENG_Kept()->election), 0x0200007fu);
  TOK_ReleaseUploadLock(&ENG_Kept()->election);
  EXPECT_EQ(ENG_Kept()->election.uploadLockFlag.load(), 0);
  EXPECT_EQ(TOK_UploadLockHolder(&ENG_Kept()->election), 0u);
  TOK_ReleaseUploadLock(&ENG_Kept()->election);  // releasing a free lock changes nothing
  EXPECT_EQ(ENG_Kept()->election.uploadLockFlag.load(), 0);
  EXPECT_TRUE(TOK_TakeUploadLock(&ENG_Kept()->election, 0x0300007f));
  TOK_ReleaseUploadLock(&ENG_Kept()->election);
}

}  // namespace
