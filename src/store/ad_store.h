// The ad store: the store folder ZormADSPath\ beside the host executable, its
// lock, store names and the file operations on store files.
#pragma once

#include <cstdint>

#include "platform/platform.h"

constexpr uint32_t kMaxPath = 260;

struct AdStoreRecord {
  char path[kMaxPath];       // store folder, ends in a backslash
  PL_CRITICAL_SECTION lock;  // the store lock
};
// Built when the library is loaded.
extern AdStoreRecord AdStore;

// Fills buffer (260 characters) with the store folder: the host
// executable's folder followed by "ZormADSPath\".
void FDM_GetStorePath(char* buffer);

// True when name is a plain store name: 1 to 31 bytes before its NUL within
// `field` bytes, no byte \ / : * ? " < > | or control character anywhere
// (also as the trail byte of a two-byte GBK character), not ending inside a
// two-byte character, not "." or "..", not a device name (CON, PRN, AUX,
// NUL, COM1-9, LPT1-9, CONIN$, CONOUT$ in any case, also followed by a dot
// or spaces), and not ending in '~' (its file would be taken for the
// temporary file of an upload). Every operation that takes a name refuses
// any other with 123 (ERROR_INVALID_NAME).
bool FDM_IsStoreName(const char* name, uint32_t field);

// Why a name is not a plain store name; kNone when it is one.
enum class StoreNameFault : uint8_t {
  kNone,
  kUnterminated,
  kEmpty,
  kTooLong,
  kForbiddenByte,
  kEndsInsideCharacter,
  kDots,
  kDevice,
  kEndsInTilde,
};
StoreNameFault FDM_StoreNameFault(const char* name, uint32_t field);
// A short English text for the log.
const char* FDM_StoreNameFaultText(StoreNameFault fault);

// True when a file name of the store folder is an upload's temporary file
// ("Name~.dat", any case): the scan does not read it as an ad.
bool FDM_IsUploadFileName(const char* fileName);
constexpr uint32_t kRefusedName = 123;

// Every operation returns the Win32 code of the call that failed (0 for
// success) and logs nothing. Out handles are written only on success.

// Opens name.dat for a download, under the store lock; never creates
// anything (2 when the file is missing).
uint32_t FDM_OpenDownloadFile(AdStoreRecord* store, const char* name, PL_HANDLE* file);
// Creates (or truncates) name~.dat for an upload, making missing folders.
uint32_t FDM_OpenUploadFile(AdStoreRecord* store, const char* name, PL_HANDLE* file);
// Under the store lock: releases the client downloading name, then renames
// name~.dat over name.dat. The writer must have closed its handle first.
uint32_t FDM_CommitUploadFile(AdStoreRecord* store, const char* name);
// Read and write access, read and write sharing (no delete sharing), write
// through; creates missing folders only when `create` is set.
uint32_t FDM_OpenFile(const char* path, bool overlapped, bool create, PL_HANDLE* file);
// Creates every missing folder on the way to the file `path`; the string is
// given back unchanged.
uint32_t FDM_CreateDirectories(char* path);
// Positioned transfers, waited for at once. With an event (the client's
// manual-reset file event) a pending transfer is awaited on it and the event
// is reset before returning; without one, a pending transfer is returned as
// 997 (plain handles never pend). A read of fewer bytes than asked is 38; a
// write never compares its count.
uint32_t FDM_ReadFile(PL_HANDLE file, void* buffer, uint32_t offset,
                      uint32_t length, PL_HANDLE event);
uint32_t FDM_WriteFile(PL_HANDLE file, const void* buffer, uint32_t offset,
                       uint32_t length, PL_HANDLE event);
// Size (low 32 bits, written in every case once the time was read) and
// last-write time.
uint32_t FDM_GetFileInfo(PL_HANDLE file, uint32_t* size, PL_FILETIME* lastWrite);
// Always 0.
uint32_t FDM_CloseFile(PL_HANDLE file);

// Library load / unload of the AdStore (called from the library's
// constructor and destructor).
void FDM_ConstructAdStore();
void FDM_DestroyAdStore();
