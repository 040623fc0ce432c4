// Win32 backend: events, named ones shared by the whole machine.
#include "platform/platform.h"

uint32_t PL_CreateEvent(bool manualReset, bool initialState, const char* name,
                        PL_HANDLE* event) {
  // An existing event of that name is opened (last error 183): still success.
  HANDLE h = CreateEventA(nullptr, manualReset ? TRUE : FALSE,
                          initialState ? TRUE : FALSE, name);
  if (h == nullptr) return GetLastError();
  *event = h;
  return 0;
}

// A name under a namespace that does not exist ("global\\X": the prefix is
// case-sensitive) gives 3 from Windows; for the layer it is one more name
// that no event has, so 2, as the POSIX backend answers.
uint32_t PL_OpenEvent(const char* name, PL_HANDLE* event) {
  HANDLE h = OpenEventA(EVENT_ALL_ACCESS, FALSE, name);
  if (h == nullptr) {
    uint32_t error = GetLastError();
    return error == ERROR_PATH_NOT_FOUND ? ERROR_FILE_NOT_FOUND : error;
  }
  *event = h;
  return 0;
}

uint32_t PL_SetEvent(PL_HANDLE event) { return SetEvent(event) ? 0 : GetLastError(); }
