// A client's protocol state: what the command handlers read and change for
// one client between requests. The connection layer (net/) keeps one inside
// each connection record and hands it to the handlers; the handlers never
// see sockets or I/O state.
#pragma once

#include <cstdint>

#include "base/counters.h"
#include "platform/platform.h"
#include "protocol/wire.h"

// What the session's open store file was opened for.
constexpr uint8_t kFileNone = 0;
constexpr uint8_t kFileDownload = 1;  // the live file, read only
constexpr uint8_t kFileUpload = 2;    // the client's own upload file

struct ClientSession;

// What the connection layer does on a session's behalf.
struct SessionHost {
  // Sets (or, with null, clears) the names of the store file the session
  // has open for download and of its upload, and resets its progress, under
  // the lock a release of the file's readers and the status view take, so
  // that neither reads a half-written name.
  void (*setNames)(void* owner, ClientSession* session, const char* download,
                   const char* upload);
  void* owner;
};

struct ClientSession {
  uint32_t clientAddr;       // network order: the sender the handlers see
  uint8_t packet[wire::kPacketArea];  // header + 480-byte body area
  char resourceName[PL_NAME_FIELD];   // store name open for download; empty when none
  PL_HANDLE fileHandle;      // open store file; PL_INVALID_HANDLE_VALUE when none
  uint8_t fileKind;          // what fileHandle was opened for
  char uploadName[PL_NAME_FIELD];     // store name of the upload open; empty when none
                                      // (written with resourceName, under the host's lock)
  // How far the transfer open has gone: a download's end of the last chunk
  // read, an upload's furthest end written; 0 when none. Written by the
  // worker handling the session with relaxed atomic stores (PROTO_NoteProgress)
  // and read by the status view under the table lock, so that it races
  // with nothing and takes no lock on a request's path.
  uint32_t progress;
  uint8_t* transferBuffer;   // the file transfer's pool buffer; null when none
  uint8_t* replyBuffer;      // pool buffer borrowed for one exchange (a reply
                             // larger than the packet area, or an upload body
                             // with no file open); returned when it is done
  uint8_t* dataSource;       // where the reply's data phase is sent from
  const SessionHost* host;   // null: the name is set directly
};

// A file is open when the handle is neither null nor invalid.
inline bool ZADS_FileOpen(PL_HANDLE h) {
  return h != nullptr && h != PL_INVALID_HANDLE_VALUE;
}

// A fresh session for a client at `address`: no file, no buffers.
void PROTO_BeginSession(ClientSession* s, uint32_t address, const SessionHost* host);
// Closes the session's store file and forgets its names; the buffers stay
// (a receive may still be writing into them).
void PROTO_CloseSessionFile(ClientSession* s);
// The exchange is over: the borrowed reply buffer goes back.
void PROTO_EndExchange(ClientSession* s);
// The client is gone: its file is closed and every buffer goes back.
void PROTO_EndSession(ClientSession* s);
// Sets or clears the download and upload names through the session's host
// (one call, one lock); the progress starts again from 0.
void PROTO_SetNames(ClientSession* s, const char* download, const char* upload);
// The download name alone (the upload name is cleared).
inline void PROTO_SetResourceName(ClientSession* s, const char* name) {
  PROTO_SetNames(s, name, nullptr);
}
// Writes the names themselves (at most 31 characters of each kept) and
// resets the progress; the host calls this under its lock.
void PROTO_WriteNames(ClientSession* s, const char* download, const char* upload);
// Publishes the transfer's progress (relaxed: a reader sees this value or
// an earlier one, never a torn one).
inline void PROTO_NoteProgress(ClientSession* s, uint32_t end) { CNT_Publish(&s->progress, end); }
inline uint32_t PROTO_ReadProgress(const ClientSession* s) {
  return __atomic_load_n(&s->progress, __ATOMIC_RELAXED);
}
