// The hourly election tokens: two permits and the upload lock. They belong
// to the process, not to a run of the engine: set when the library loads,
// never reset by start or stop (the engine keeps them in its state kept
// across starts). They change only through the operations below.
#pragma once

#include <atomic>
#include <cstdint>

struct ElectionTokens {
  std::atomic<int32_t> externalDownloadPermit{1};
  std::atomic<int32_t> clickSendPermit{0};
  std::atomic<int32_t> uploadLockFlag{0};     // 1: a client is elected to upload
  std::atomic<uint32_t> uploadLockHolder{0};  // its address (network order); 0 when free
  // PL_GetUnixTime when the lock was taken; 0 when free. For the status
  // view only: no decision reads it.
  std::atomic<uint32_t> uploadLockSince{0};
};

// Compare-exchange 1 -> 0; true when the permit was taken.
bool TOK_TakePermit(std::atomic<int32_t>* permit);
// Compare-exchange 0 -> 1.
void TOK_RearmPermit(std::atomic<int32_t>* permit);
// Compare-exchange of the flag 0 -> 1; on success the holder := address
// and the time taken := now.
bool TOK_TakeUploadLock(ElectionTokens* tokens, uint32_t address);
// Compare-exchange of the flag 1 -> 0; on success the holder and the time
// := 0.
void TOK_ReleaseUploadLock(ElectionTokens* tokens);
// The holder's address, 0 when the lock is free.
uint32_t TOK_UploadLockHolder(const ElectionTokens* tokens);
