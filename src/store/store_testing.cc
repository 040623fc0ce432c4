// The tests' views of the store and the catalogue (zads_core_testing, which
// only the tests and the soak link).
#include "store/ad_store.h"
#include "store/catalogue.h"

uint32_t FDM_WriteFile(PL_HANDLE file, const void* buffer, uint32_t offset, uint32_t length) {
  return PL_FileWriteAt(file, buffer, length, offset);
}

AdCatalogueEntry AdCatalogue::RowAt(uint32_t row) const {
  MutexLock lock(&mu_);
  return rows_[row];
}
