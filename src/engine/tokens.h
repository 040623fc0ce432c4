// The hourly election tokens: two permits and the upload lock. Process-wide,
// set at load, never reset by start or stop. They change only through the
// operations below (interlocked compare-exchange).
#pragma once

#include <cstdint>

extern volatile int32_t ExternalDownloadPermit;  // 1 at load
extern volatile int32_t ClickSendPermit;         // 0 at load
struct UploadLockToken {
  volatile int32_t flag;     // 1: a client is elected to upload
  volatile uint32_t holder;  // its address (network order); 0 when free
};
extern UploadLockToken UploadLock;

// Compare-exchange 1 -> 0; true when the permit was taken.
bool TOK_TakePermit(volatile int32_t* permit);
// Compare-exchange 0 -> 1.
void TOK_RearmPermit(volatile int32_t* permit);
// Compare-exchange of the flag 0 -> 1; on success the holder := address.
bool TOK_TakeUploadLock(uint32_t address);
// Compare-exchange of the flag 1 -> 0; on success the holder := 0.
void TOK_ReleaseUploadLock();
// Plain load of the holder address.
uint32_t TOK_UploadLockHolder();
