// The tests' view of the click table (zads_core_testing, which only the tests
// and the soak link).
#include "stats/click_table.h"

uint32_t ClickTable::AdIdAt(uint32_t row) const {
  MutexLock lock(&mu_);
  return rows_[row].ADId;
}
