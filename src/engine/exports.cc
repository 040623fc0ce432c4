// The two exports of the engine library.
#include "zads/engine.h"

#include "base/log.h"
#include "engine/engine.h"

extern "C" ZADS_EXPORT int32_t ZADS_CALL ZADS_StartTrevik(void) {
  try {
    LOG_Open();
    LOG_Write("[20070315]: This is the newest Trevik !\n");
    LOG_Write("[20070315]: Starting ADS Io Data-Service....\n");
    uint32_t result = IOCM_StartIoService();
    if (result != 0) {
      LOG_Write("IOCM_StartIoService failed: %d\n", static_cast<int>(result));
      LOG_Close();
    }
    return static_cast<int32_t>(result);
  } catch (...) {
    // Nothing reaches the host; every step inside has its own guard.
    return 0;
  }
}

extern "C" ZADS_EXPORT int32_t ZADS_CALL ZADS_StopTrevik(void) {
  try {
    LOG_Write("[20070315]: Closing ADS Io Data-Service....\n");
    IOCM_StopIoService();
    LOG_Close();
  } catch (...) {
  }
  return 0;
}
