// The list of the store's last failures (store/store_failures.h).
#include "store/store_failures.h"

#include <cstdio>

#include "base/log.h"
#include "base/mutex.h"
#include "platform/errors.h"
#include "platform/platform.h"

namespace {

class FailureList {
 public:
  void Add(const StoreFailure& failure) EXCLUDES(mutex_) {
    MutexLock hold(&mutex_);
    ring_[next_ % kRecentStoreFailures] = failure;
    ++next_;
  }
  void Copy(std::vector<StoreFailure>* out) EXCLUDES(mutex_) {
    out->clear();
    out->reserve(kRecentStoreFailures);
    MutexLock hold(&mutex_);
    const uint64_t first = next_ > kRecentStoreFailures ? next_ - kRecentStoreFailures : 0;
    for (uint64_t i = first; i < next_; ++i) out->push_back(ring_[i % kRecentStoreFailures]);
  }

 private:
  Mutex mutex_;  // a leaf: nothing is taken under it
  StoreFailure ring_[kRecentStoreFailures] GUARDED_BY(mutex_) = {};
  uint64_t next_ GUARDED_BY(mutex_) = 0;  // failures added so far
};

// Never destroyed: a failure may be noted while static objects go.
FailureList& TheList() {
  static FailureList* list = new FailureList;
  return *list;
}

}  // namespace

void FDM_NoteFailure(counters::StoreCall call, const char* name, uint32_t code) {
  if (code == 0 || call >= counters::kStoreCallCount) return;
  CNT_Add(counters::kStoreFailure0 + static_cast<uint32_t>(call));
  StoreFailure failure{};
  failure.at = PL_GetUnixTime();
  failure.call = call;
  std::snprintf(failure.name, sizeof failure.name, "%s", name != nullptr ? name : "");
  failure.code = code;
  TheList().Add(failure);
  char line[kMaxPath + 96];
  std::snprintf(line, sizeof line, "Store %s of %s failed: %u (%s)\n",
                counters::kStoreCallNames[call], failure.name, code, PL_ErrorMeaning(code));
  LOG_DebugOnly(line);
}

void FDM_RecentFailures(std::vector<StoreFailure>* out) { TheList().Copy(out); }
