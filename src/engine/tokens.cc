// The election tokens. They change only by interlocked compare-exchange; the
// holder address is stored right after the flag was won or released.
#include "engine/tokens.h"

#include "platform/platform.h"

volatile int32_t ExternalDownloadPermit = 1;
volatile int32_t ClickSendPermit = 0;
UploadLockToken UploadLock = {0, 0};

namespace {
volatile int32_t* HolderWord() {
  return reinterpret_cast<volatile int32_t*>(&UploadLock.holder);
}
}  // namespace

bool TOK_TakePermit(volatile int32_t* permit) {
  return PL_InterlockedCompareExchange(permit, 0, 1) != 0;
}

void TOK_RearmPermit(volatile int32_t* permit) {
  PL_InterlockedCompareExchange(permit, 1, 0);
}

bool TOK_TakeUploadLock(uint32_t address) {
  if (PL_InterlockedCompareExchange(&UploadLock.flag, 1, 0) != 0) return false;
  PL_InterlockedWrite(HolderWord(), static_cast<int32_t>(address));
  return true;
}

void TOK_ReleaseUploadLock() {
  if (PL_InterlockedCompareExchange(&UploadLock.flag, 0, 1) != 0) {
    PL_InterlockedWrite(HolderWord(), 0);
  }
}

uint32_t TOK_UploadLockHolder() {
  return static_cast<uint32_t>(PL_InterlockedRead(HolderWord()));
}
