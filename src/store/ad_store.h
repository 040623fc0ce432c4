// The ad store: the store folder ZormADSPath\ beside the host executable, its
// lock, store names and the file operations on store files.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include "base/mutex.h"
#include "platform/names.h"
#include "platform/platform.h"

constexpr uint32_t kMaxPath = 260;

// The upload records: per client address, the one upload it opened last,
// and the first error a write of it met (a spoiled upload is never made
// live). One record per address, as many as the client table has addresses.
constexpr uint32_t kUploadRecords = 900;
struct UploadRecord {
  char name[PL_NAME_FIELD];
  uint32_t owner;    // client address (network order) that opened it
  uint32_t spoiled;  // 0, or the error of the first failed write
  uint64_t serial;   // 0 for a free record; larger is newer
};

// True while a client of that address is connected; under the store lock
// (the client table's lock is taken after it). Null: every owner counts as
// connected.
typedef bool (*FDM_OwnerConnected)(uint32_t address, void* user);

// Closes the file of every client that has `name` open for download, on
// behalf of a commit, delete or clear (the store knows files, not clients).
// Returns how many of them still hold it because a worker is serving their
// chunk right now. Called under the store lock.
typedef uint32_t (*FDM_ReleaseReaders)(const char* name, void* user);

struct AdStoreRecord {
  char path[kMaxPath];       // store folder (native), ends in a separator
  Mutex lock;  // the store lock, first in the engine's order (base/mutex.h)
  // Set by the engine while it runs; null when no client can hold a file.
  FDM_ReleaseReaders releaseReaders;
  void* releaseUser;
  // Set with releaseReaders (same user): asked only when every upload
  // record is taken.
  FDM_OwnerConnected ownerConnected;
  // How long a rename or delete that another program blocks (32, 5) is
  // tried again; tests shorten it.
  uint32_t heldFileWaitMs;
  UploadRecord uploads[kUploadRecords] GUARDED_BY(lock);
  uint64_t uploadSerial GUARDED_BY(lock);
};
// A store of the folder FDM_GetStorePath names, with its lock and no upload
// records: 0, or 8 when there is no memory for it.
uint32_t FDM_CreateStore(AdStoreRecord** store);
// Frees a store made by FDM_CreateStore (null is harmless). No client may
// hold one of its files any more.
void FDM_DestroyStore(AdStoreRecord* store);

// Fills buffer (260 characters) with the store folder: the host
// executable's folder followed by "ZormADSPath" and a separator.
void FDM_GetStorePath(char* buffer);

// True when name is a plain store name: 1 to 31 bytes before its NUL within
// `field` bytes, no byte \ / : * ? " < > | or control character anywhere
// (also as the trail byte of a two-byte GBK character), not ending inside a
// two-byte character, not "." or "..", not a device name (CON, PRN, AUX,
// NUL, COM1-9, LPT1-9, CONIN$, CONOUT$ in any case, also followed by a dot
// or spaces), and without '~' (a name ending in it would be taken for the
// temporary file of an upload, and one like SPRING~1 is the short name of
// another file on volumes that make 8.3 names). Every operation that takes
// a name refuses any other with 123 (ERROR_INVALID_NAME).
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
  kTilde,
  kPackageName,  // only from FDM_AdNameFault
};
StoreNameFault FDM_StoreNameFault(const char* name, uint32_t field);
// A short English text for the log that completes "its name ...": "is a
// device name", "ends inside a two-byte character".
const char* FDM_StoreNameFaultText(StoreNameFault fault);

// The rule of an ad name: a plain store name that is not the store name of
// an update package (ClnUpdatePak, SrvUpdatePak, in any case). Every ad
// command (download, upload, its setter, delete), the catalogue and the
// scan's ad rows hold to it, so that no ad stands in for a package; the
// package commands name their files themselves and keep them.
StoreNameFault FDM_AdNameFault(const char* name, uint32_t field);
bool FDM_IsAdName(const char* name, uint32_t field);

// True when a file name of the store folder is an upload's temporary file
// ("Name~.dat", any case): the scan does not read it as an ad.
bool FDM_IsUploadFileName(const char* fileName);

// Every operation returns the Win32 code of the call that failed (0 for
// success) and logs nothing. Out handles are written only on success.

// Opens name.dat for a download, read only, under the store lock; never
// creates anything (2 when the file is missing).
uint32_t FDM_OpenDownloadFile(AdStoreRecord* store, const char* name, PL_HANDLE* file)
    EXCLUDES(store->lock);
// Creates (or truncates) name~.dat for an upload, making the store folder,
// under the store lock, and records the upload as `owner`'s (the record of
// its previous upload goes). The handle shares reading only: while it is
// open, another upload open of the name (in any case) fails with 32 and
// touches nothing. 8 and nothing touched when every upload record belongs
// to another connected address.
uint32_t FDM_OpenUploadFile(AdStoreRecord* store, const char* name, uint32_t owner,
                            PL_HANDLE* file) EXCLUDES(store->lock);
// Under the store lock: makes the upload of name live when `owner` opened
// it last (otherwise 2, as with no upload file, and nothing changes) and no
// write of it failed (otherwise that write's error). Releases every client
// downloading name, flushes name~.dat to disk, renames it over name.dat and
// syncs the store folder, so that a commit that returned 0 survives a power
// cut. The writer must have closed its handle first. A flush or rename that
// another program blocks (32, 5) is tried again for heldFileWaitMs, without
// the store lock in between. The first failing step's code is returned.
uint32_t FDM_CommitUploadFile(AdStoreRecord* store, const char* name, uint32_t owner)
    EXCLUDES(store->lock);
// A write of the upload of name failed with `error`: its commit will fail.
void FDM_SpoilUpload(AdStoreRecord* store, const char* name, uint32_t error)
    EXCLUDES(store->lock);
// The upload records, under the store lock. The record `owner` may take for
// a new upload: its own, a free one, else the oldest of an address with no
// connection; null when there is none.
UploadRecord* FDM_UploadRecordFor(AdStoreRecord* store, uint32_t owner) REQUIRES(store->lock);
// Fills that record with name, and drops any other address's record of
// name (the last opener alone commits).
void FDM_NoteUploadOpen(AdStoreRecord* store, UploadRecord* record, const char* name,
                        uint32_t owner) REQUIRES(store->lock);
// 0 when `owner` may commit the upload of name; else what its setter answers
// (2: not its upload, or none; a failed write's error: spoiled).
uint32_t FDM_UploadRefusal(AdStoreRecord* store, const char* name, uint32_t owner)
    REQUIRES(store->lock);
// The uploads opened and not yet committed or forgotten; takes the store lock.
uint32_t FDM_UploadsOpen(AdStoreRecord* store) EXCLUDES(store->lock);
// Replaces *records with the upload records in use, under the store lock
// (room for every record is reserved before it is taken).
void FDM_ListUploads(AdStoreRecord* store, std::vector<UploadRecord>* records)
    EXCLUDES(store->lock);
// The size and last write of name.dat (`upload`: name~.dat) in the store
// folder, read without opening the file, so that a commit's rename or a
// delete never meets a handle of the caller's; the error as PL_FileFactsOf.
uint32_t FDM_StoreFileFacts(AdStoreRecord* store, const char* name, bool upload,
                            PL_FileFacts* facts);
void FDM_ForgetUpload(AdStoreRecord* store, const char* name) REQUIRES(store->lock);
void FDM_ForgetAllUploads(AdStoreRecord* store) REQUIRES(store->lock);

// What one step of a store command did: its result, and whether it failed
// only because another program holds a file (32 or 5 from a rename, delete
// or open), so that it may be tried again.
struct StoreStepResult {
  uint32_t result;
  bool held;
};
// The errors of a file another program has open without delete (or write)
// sharing: 32, or 5 while a delete of it is pending.
inline bool FDM_HeldByAnother(uint32_t error) {
  return error == PL_ERROR_SHARING_VIOLATION || error == PL_ERROR_ACCESS_DENIED;
}
// A step is called with the store lock held: one declares REQUIRES(store->lock)
// (the analysis does not follow the pointer, but checks the step's body).
typedef StoreStepResult (*FDM_StoreStep)(AdStoreRecord* store, const char* name, void* arg);
using StoreClock = std::chrono::steady_clock;
// A reader whose chunk a worker is serving is waited for at most this long.
constexpr uint32_t kReaderWaitMs = 2000;
// A rename or delete held by another program is tried again this long.
constexpr uint32_t kHeldFileWaitMs = 1000;
// A clear waits this long in all, for readers and held files together.
constexpr uint32_t kClearWaitMs = 3000;
// Runs `step` under the store lock once no client has name open for
// download any more: every reader is released (the sender's own file is
// closed instead), and one whose chunk a worker is serving is waited for,
// without the store lock, for at most kReaderWaitMs. A step that reports a
// held file runs again, each time after the readers are released again,
// until heldFileWaitMs has passed since its first such failure. No wait
// goes past `until`. The waits are measured by the steady clock, not by
// counting sleeps. Returns the step's last result.
uint32_t FDM_WithReadersReleased(AdStoreRecord* store, const char* name, FDM_StoreStep step,
                                 void* arg, StoreClock::time_point until = StoreClock::time_point::max())
    EXCLUDES(store->lock);
// Removes the upload files (name~.dat) an interrupted upload left in the
// store: a file that was being written when the power went can hold
// anything. Called at start, before the scan; returns how many went.
uint32_t FDM_RemoveLeftoverUploads(AdStoreRecord* store) EXCLUDES(store->lock);
// Opens a file of the store folder by its file name, read only (the scan's
// reads of every file).
uint32_t FDM_OpenStoreFile(AdStoreRecord* store, const char* fileName, PL_HANDLE* file);
// Positioned transfers. A read of fewer bytes than asked is 38; a write
// never compares its count.
uint32_t FDM_ReadFile(PL_HANDLE file, void* buffer, uint32_t offset, uint32_t length);
uint32_t FDM_WriteFile(PL_HANDLE file, const void* buffer, uint32_t offset, uint32_t length);
// A chunk of the upload of name, open as `file`: written as FDM_WriteFile
// does, but one that starts beyond the file's current end is refused with
// 87 and writes nothing (the gap would be a hole, which NTFS fills with
// zeros before the write returns); writing at the end or over what is
// there is allowed. Any other failure (of the write, or of reading the
// size) spoils the upload.
uint32_t FDM_WriteUploadChunk(AdStoreRecord* store, const char* name, PL_HANDLE file,
                              const void* buffer, uint32_t offset, uint32_t length);
// Size (low 32 bits, written in every case once the time was read) and
// last-write time.
uint32_t FDM_GetFileInfo(PL_HANDLE file, uint32_t* size, PL_FILETIME* lastWrite);
// Always 0.
uint32_t FDM_CloseFile(PL_HANDLE file);
