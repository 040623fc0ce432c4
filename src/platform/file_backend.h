// The backends' half of the file calls of platform.h. The PL_File* and
// PL_Folder* entry points (src/platform/file.cc) check what both backends
// refuse alike (null arguments, device names, the armed test faults) and
// then call these, which do the system's part only: every argument here is
// non-null and no name is a device's. Each backend's file.cc defines them.
#pragma once

#include <cstdint>

#include "platform/platform.h"

uint32_t PL_OsFileOpenRead(const char* folder, const char* name, PL_HANDLE* file);
uint32_t PL_OsFileOpenWrite(const char* folder, const char* name, PL_WriteOpen how,
                            PL_HANDLE* file);
uint32_t PL_OsFileReadAt(PL_HANDLE file, void* buffer, uint32_t length, uint32_t offset);
uint32_t PL_OsFileWriteAt(PL_HANDLE file, const void* buffer, uint32_t length, uint32_t offset);
// *written is 0 already; `written` may be null.
uint32_t PL_OsFileAppend(PL_HANDLE file, const void* buffer, uint32_t length, uint32_t* written);
// `size` and `lastWrite` may be null.
uint32_t PL_OsFileSize(PL_HANDLE file, uint32_t* size);
uint32_t PL_OsFileLastWriteTime(PL_HANDLE file, PL_FILETIME* lastWrite);
uint32_t PL_OsFileFlush(PL_HANDLE file);
uint32_t PL_OsFileFacts(const char* folder, const char* name, PL_FileFacts* facts);
uint32_t PL_OsFileRename(const char* folder, const char* from, const char* to);
uint32_t PL_OsFileDelete(const char* folder, const char* name);
uint32_t PL_OsFolderList(const char* folder, PL_FileNameCallback callback, void* user);
uint32_t PL_OsFolderCreate(const char* folder);
uint32_t PL_OsFolderSync(const char* folder);
