// A client's protocol state, from admission to release.
#include "protocol/session.h"

#include <cstring>

#include "store/ad_store.h"
#include "store/buffer_pool.h"

void PROTO_BeginSession(ClientSession* s, uint32_t address, const SessionHost* host) {
  std::memset(s, 0, sizeof(*s));
  s->clientAddr = address;
  // The zero fill above already means no buffers, empty names and kFileNone; only the handle has a
  // separate "none" value.
  s->fileHandle = PL_INVALID_HANDLE_VALUE;
  s->host = host;
}

void PROTO_CloseSessionFile(ClientSession* s) {
  if (ZADS_FileOpen(s->fileHandle)) FDM_CloseFile(s->fileHandle);
  s->fileHandle = PL_INVALID_HANDLE_VALUE;
  s->fileKind = kFileNone;
  // Callers hold the host's lock (a release, a store command's close), or
  // the session has no host.
  s->resourceName[0] = '\0';
  s->uploadName[0] = '\0';
  PROTO_NoteProgress(s, 0);
}

// dataSource may point into replyBuffer, so it is cleared too and never outlives the borrowed
// buffer.
void PROTO_EndExchange(ClientSession* s) {
  if (s->replyBuffer != nullptr) {
    FDM_FreeBuffer(s->replyBuffer);
    s->replyBuffer = nullptr;
  }
  s->dataSource = nullptr;
}

// Each pointer is nulled once its buffer is returned and the handle is reset after closing, so a
// repeated call frees and closes nothing twice.
void PROTO_EndSession(ClientSession* s) {
  if (s->transferBuffer != nullptr) {
    FDM_FreeBuffer(s->transferBuffer);
    s->transferBuffer = nullptr;
  }
  PROTO_EndExchange(s);
  PROTO_CloseSessionFile(s);
}

void PROTO_SetNames(ClientSession* s, const char* download, const char* upload) {
  if (s->host != nullptr && s->host->setNames != nullptr) {
    s->host->setNames(s->host->owner, s, download, upload);
  } else {
    PROTO_WriteNames(s, download, upload);
  }
}

namespace {

void WriteName(char (&field)[PL_NAME_FIELD], const char* name) {
  std::memset(field, 0, sizeof field);
  if (name == nullptr) return;
  for (uint32_t i = 0; i + 1 < sizeof field && name[i] != '\0'; ++i) field[i] = name[i];
}

}  // namespace

void PROTO_WriteNames(ClientSession* s, const char* download, const char* upload) {
  WriteName(s->resourceName, download);
  WriteName(s->uploadName, upload);
  PROTO_NoteProgress(s, 0);
}
