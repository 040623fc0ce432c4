// The election tokens. They change only by compare-exchange; the holder
// address is stored right after the flag was won or released.
#include "protocol/election.h"

#include "platform/platform.h"

bool TOK_TakePermit(std::atomic<int32_t>* permit) {
  int32_t expected = 1;
  return permit->compare_exchange_strong(expected, 0);
}

void TOK_RearmPermit(std::atomic<int32_t>* permit) {
  int32_t expected = 0;
  permit->compare_exchange_strong(expected, 1);
}

bool TOK_TakeUploadLock(ElectionTokens* tokens, uint32_t address) {
  int32_t expected = 0;
  if (!tokens->uploadLockFlag.compare_exchange_strong(expected, 1)) return false;
  tokens->uploadLockHolder.store(address);
  tokens->uploadLockSince.store(PL_GetUnixTime(), std::memory_order_relaxed);
  return true;
}

void TOK_ReleaseUploadLock(ElectionTokens* tokens) {
  int32_t expected = 1;
  if (tokens->uploadLockFlag.compare_exchange_strong(expected, 0)) {
    tokens->uploadLockHolder.store(0);
    tokens->uploadLockSince.store(0, std::memory_order_relaxed);
  }
}

uint32_t TOK_UploadLockHolder(const ElectionTokens* tokens) {
  return tokens->uploadLockHolder.load();
}
