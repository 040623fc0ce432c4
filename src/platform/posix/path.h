// POSIX backend: the Windows namespace on a POSIX file system.
//
// A Windows path "X:\a\b" is turned into a native path component by
// component. Drive Z: is the native root, drive C: the folder named by
// ZADS_DRIVE_C (read on every call; default: the folder of the executable);
// other drives do not exist. A path without a drive is relative to the
// current folder, one that starts with a separator is relative to the root
// of Z:. Both '\' and '/' separate components.
//
// Names are matched without regard to case (platform/names.h: ASCII letters
// that are not the trail byte of a GBK character): when the exact
// name of a component is missing, its folder is searched for an entry that
// differs only in case, and that entry's own name is used. So only one case
// variant of a name is ever created by this layer.
#pragma once

#include <cstdint>
#include <string>

struct PosixPath {
  std::string native;    // the native path (final component as on disk when it exists)
  std::string folder;    // the native folder that holds the final component
  std::string name;      // the final component as given (empty for a root)
  bool folderFound = false;  // every folder on the way exists and is a folder
  bool exists = false;       // the final entry exists (always true for a root)
  bool isFolder = false;     // the final entry is a folder (when it exists)
  bool reserved = false;     // the final component is a device name (CON, NUL, ...)
};

// Characters that a Windows file name cannot hold.
bool PosixIsInvalidNameChar(char c);

// Resolves a Windows path. Returns 0, or 3 when the drive is unknown or the
// path cannot be resolved at all, or 123 when a component holds a character
// that no Windows name may hold ('*' and '?' are allowed in the final
// component when wildcardLast is set, for search patterns).
uint32_t PosixResolvePath(const char* windowsPath, bool wildcardLast, PosixPath* out);

// The native path of a Windows path built from the names exactly as given,
// without looking at the disk (no case search): what an open tries first,
// since the exact name is nearly always the one on disk. Returns 0, 3 or 123
// as PosixResolvePath does; *reserved tells a device name.
uint32_t PosixExactPath(const char* windowsPath, std::string* native, bool* reserved);

// True when the name is a reserved device name: the part before the first
// '.', with trailing blanks dropped, is CON, PRN, AUX, NUL, COM1-COM9,
// LPT1-LPT9, CONIN$ or CONOUT$ in any case.
bool PosixIsReservedName(const std::string& name);

// Equality of two names, case ignored as platform/names.h does.
bool PosixNameEquals(const std::string& a, const std::string& b);

// Win32 error code for an errno value of a file system call.
uint32_t PosixFileError(int err);
