// Win32 backend: folder listings.
#include <cstring>

#include "platform/platform.h"

// Lists the entries that match a pattern through the system's find calls, one entry per call,
// copied into the caller's record. The first call yields both the first entry and the handle that
// the next calls and the close take. When it fails, it writes neither.
static void CopyFindData(const WIN32_FIND_DATAA& from, PL_FIND_DATA* to) {
  static_assert(sizeof(to->fileName) == sizeof(from.cFileName), "MAX_PATH names");
  to->attributes = from.dwFileAttributes;
  std::memcpy(to->fileName, from.cFileName, sizeof(to->fileName));
  to->fileName[sizeof(to->fileName) - 1] = '\0';
}

static bool IsFindHandle(PL_HANDLE h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }

uint32_t PL_FindFirstFile(const char* pattern, PL_FIND_DATA* data, PL_HANDLE* find) {
  if (pattern == nullptr || data == nullptr || find == nullptr) return ERROR_INVALID_PARAMETER;
  WIN32_FIND_DATAA w;
  HANDLE h = FindFirstFileA(pattern, &w);
  if (h == INVALID_HANDLE_VALUE) return GetLastError();
  CopyFindData(w, data);
  *find = h;
  return 0;
}

uint32_t PL_FindNextFile(PL_HANDLE find, PL_FIND_DATA* data) {
  if (!IsFindHandle(find)) return ERROR_INVALID_HANDLE;
  WIN32_FIND_DATAA w;
  // The end of the listing comes back here too, as ERROR_NO_MORE_FILES (18), with data left as it
  // was.
  if (!FindNextFileA(find, &w)) return GetLastError();
  if (data != nullptr) CopyFindData(w, data);
  return 0;
}

uint32_t PL_FindClose(PL_HANDLE find) {
  if (!IsFindHandle(find)) return ERROR_INVALID_HANDLE;
  return FindClose(find) ? 0 : GetLastError();
}
