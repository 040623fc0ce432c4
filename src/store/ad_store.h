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

// True when name is a plain store name: 1 to 31 characters before its NUL
// within `field` bytes, no \ / : * ? " < > | or control characters, not "."
// or "..", not a reserved device name (CON, PRN, AUX, NUL, COM1-9, LPT1-9 in
// any case, also followed by a dot or spaces). Every operation that takes a
// name refuses any other with 123 (ERROR_INVALID_NAME).
bool FDM_IsStoreName(const char* name, uint32_t field);
constexpr uint32_t kRefusedName = 123;

uint32_t FDM_OpenDownloadFile(AdStoreRecord* store, const char* name, PL_HANDLE* file);
uint32_t FDM_OpenUploadFile(AdStoreRecord* store, const char* name, PL_HANDLE* file);
uint32_t FDM_CommitUploadFile(AdStoreRecord* store, const char* name);
uint32_t FDM_OpenFile(const char* path, bool overlapped, bool create, PL_HANDLE* file);
uint32_t FDM_CreateDirectories(char* path);
uint32_t FDM_ReadFile(PL_HANDLE file, void* buffer, uint32_t offset,
                      uint32_t length, PL_HANDLE event);
uint32_t FDM_WriteFile(PL_HANDLE file, const void* buffer, uint32_t offset,
                       uint32_t length, PL_HANDLE event);
uint32_t FDM_GetFileInfo(PL_HANDLE file, uint32_t* size, PL_FILETIME* lastWrite);
uint32_t FDM_CloseFile(PL_HANDLE file);

// Library load / unload of the AdStore (called from the library's
// constructor and destructor).
void FDM_ConstructAdStore();
void FDM_DestroyAdStore();
