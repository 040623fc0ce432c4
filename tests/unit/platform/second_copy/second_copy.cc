// A second copy of the platform layer in a library of its own, as the
// engine library is next to the host program: the named event tests load it
// and let it act on their events.
#include <cstring>

#include "platform/platform.h"

// Does `action` on the event `name` with this copy's calls and returns the
// first error: "open-set", "open-reset", "create-set" (the name exists
// already, so it is opened), "open-wait" (waits up to 5 s for it) and
// "open" (opens and closes it).
extern "C" uint32_t SecondCopyAct(const char* name, const char* action) {
  PL_HANDLE h = nullptr;
  uint32_t rc = std::strcmp(action, "create-set") == 0
                    ? PL_CreateEvent(true, false, name, &h)
                    : PL_OpenEvent(name, &h);
  if (rc != 0) return rc;
  if (std::strcmp(action, "open-set") == 0 || std::strcmp(action, "create-set") == 0) {
    rc = PL_SetEvent(h);
  } else if (std::strcmp(action, "open-reset") == 0) {
    rc = PL_ResetEvent(h);
  } else if (std::strcmp(action, "open-wait") == 0) {
    rc = PL_WaitForSingleObject(h, 5000);
  }
  uint32_t closed = PL_CloseHandle(h);
  return rc != 0 ? rc : closed;
}
