// Election tokens: values at load, one take per arming, the upload lock.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "engine/tokens.h"

namespace {

TEST(TokensTest, ValuesAtLoadGrantOneExternalDownloadAndNoClickSend) {
  // Runs first in this executable: the tokens still hold their load values.
  EXPECT_EQ(ExternalDownloadPermit, 1);
  EXPECT_EQ(ClickSendPermit, 0);
  EXPECT_EQ(UploadLock.flag, 0);
  EXPECT_EQ(TOK_UploadLockHolder(), 0u);
}

TEST(TokensTest, PermitIsTakenOncePerArming) {
  volatile int32_t permit = 0;
  EXPECT_FALSE(TOK_TakePermit(&permit));
  for (int hour = 0; hour < 3; ++hour) TOK_RearmPermit(&permit);
  EXPECT_TRUE(TOK_TakePermit(&permit));
  EXPECT_FALSE(TOK_TakePermit(&permit));
}

TEST(TokensTest, ConcurrentTakersWinOnce) {
  volatile int32_t permit = 1;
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
  ASSERT_TRUE(TOK_TakeUploadLock(0x0200007f));
  EXPECT_FALSE(TOK_TakeUploadLock(0x0300007f));
  EXPECT_EQ(TOK_UploadLockHolder(), 0x0200007fu);
  TOK_ReleaseUploadLock();
  EXPECT_EQ(UploadLock.flag, 0);
  EXPECT_EQ(TOK_UploadLockHolder(), 0u);
  TOK_ReleaseUploadLock();  // releasing a free lock changes nothing
  EXPECT_EQ(UploadLock.flag, 0);
  EXPECT_TRUE(TOK_TakeUploadLock(0x0300007f));
  TOK_ReleaseUploadLock();
}

}  // namespace
