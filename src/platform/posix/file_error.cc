// POSIX backend: errno of a file operation as its Win32 code.
#include "file_error.h"

#include <cerrno>

#include "platform/errors.h"

// Folds the many errno values into fewer Win32 codes, so ENOSPC, EDQUOT and EFBIG all become
// PL_ERROR_DISK_FULL, and a value not listed becomes PL_ERROR_GEN_FAILURE. ENOENT always means a
// missing file here; callers for whom it means a missing folder test for it before they call.
uint32_t PosixFileError(int err) {
  switch (err) {
    case 0:
      return 0;
    case ENOENT:
      return PL_ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return PL_ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case EBUSY:
    case ETXTBSY:
      return PL_ERROR_ACCESS_DENIED;
    case EBADF:
      return PL_ERROR_INVALID_HANDLE;
    case ENOMEM:
      return PL_ERROR_NOT_ENOUGH_MEMORY;
    case EEXIST:
      return PL_ERROR_ALREADY_EXISTS;
    case EINVAL:
      return PL_ERROR_INVALID_PARAMETER;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return PL_ERROR_DISK_FULL;
    case ENOTEMPTY:
      return PL_ERROR_DIR_NOT_EMPTY;
    case EMFILE:
    case ENFILE:
      return PL_ERROR_TOO_MANY_OPEN_FILES;
    case EXDEV:
      return PL_ERROR_NOT_SAME_DEVICE;
    default:
      return PL_ERROR_GEN_FAILURE;
  }
}
