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
  s->resourceName[0] = '\0';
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

void PROTO_SetResourceName(ClientSession* s, const char* name) {
  if (s->host != nullptr && s->host->setResourceName != nullptr) {
    s->host->setResourceName(s->host->owner, s, name);
  } else {
    PROTO_WriteResourceName(s, name);
  }
}

void PROTO_WriteResourceName(ClientSession* s, const char* name) {
  std::memset(s->resourceName, 0, sizeof s->resourceName);
  if (name == nullptr) return;
  // Stops at index 30, so byte 31 keeps its zero from the memset: a 40-character name is cut to 31
  // and stays terminated.
  for (uint32_t i = 0; i + 1 < sizeof s->resourceName && name[i] != '\0'; ++i) {
    s->resourceName[i] = name[i];
  }
}
