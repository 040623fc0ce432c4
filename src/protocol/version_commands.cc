// Version and catalogue commands: the three readers answered at header time
// and the three setters that end an upload by making its file live.
#include <cstring>

#include "base/counters.h"
#include "base/log.h"
#include "base/messages.h"
#include "protocol/commands.h"
#include "protocol/services.h"
#include "store/ad_store.h"
#include "store/catalogue.h"

namespace {

constexpr uint32_t kVersionPairSize = 8;
// A catalogue entry on the wire: version low, version high, the name field.
constexpr uint32_t kCatalogueEntrySize = 8 + PL_NAME_FIELD;  // 40
constexpr uint32_t kCatalogueListHead = 4;                          // u16 count, 2 reserved bytes
constexpr uint32_t kSetAdsNameOffset = 8;

void PutVersion(uint8_t* out, VersionPair v) {
  wire::PutU32(out, v.low);
  wire::PutU32(out + 4, v.high);
}

void PutCatalogueEntry(uint8_t* out, const AdCatalogueEntry& entry) {
  PutVersion(out, entry.version);
  std::memcpy(out + kVersionPairSize, entry.name, PL_NAME_FIELD);
}

VersionPair GetVersion(const uint8_t* in) {
  return VersionPair{wire::GetU32(in), wire::GetU32(in + 4)};
}

void ReplyVersion(ClientSession* ctx, WorkValues* work, VersionPair v, const char* line) {
  PutVersion(CMD_Body(ctx), v);
  work->result = 0;
  work->replyBodyLength = kVersionPairSize;
  work->replyNow = true;
  LOG_Write(line, static_cast<int>(v.high), static_cast<int>(v.low));
}

// The steps every setter shares: the upload's buffer and file are given up
// whatever happens next, then the upload file of `name` is moved live. The
// version is recorded only when the move succeeded.
uint32_t CommitUpload(ClientSession* ctx, const char* name) {
  CMD_EndTransfer(ctx);
  const uint32_t result = FDM_CommitUploadFile(PROTO_Services()->store, name, ctx->clientAddr);
  CNT_Add(result == 0 ? counters::kUploadsCommitted : counters::kUploadsRefused);
  return result;
}

void SetPakVersion(ClientSession* ctx, WorkValues* work, const char* name,
                   uint32_t (AdCatalogue::*setter)(VersionPair), const char* okLine, const char* failLine) {
  VersionPair v = GetVersion(CMD_Body(ctx));
  work->result = CommitUpload(ctx, name);
  if (work->result == 0) {
    (PROTO_Services()->catalogue->*setter)(v);
    LOG_Write(okLine, static_cast<int>(v.high), static_cast<int>(v.low));
  } else {
    LOG_Write(failLine, static_cast<int>(work->result));
  }
}

}  // namespace

void CMD_GetClnPakVersion(ClientSession* ctx, WorkValues* work) {
  VersionPair v{};
  PROTO_Services()->catalogue->GetClnPakVersion(&v);
  ReplyVersion(ctx, work, v, MSG_GET_CLNPAKVERSION);
}

void CMD_GetSrvPakVersion(ClientSession* ctx, WorkValues* work) {
  VersionPair v{};
  PROTO_Services()->catalogue->GetSrvPakVersion(&v);
  ReplyVersion(ctx, work, v, MSG_GET_SRVPAKVERSION);
}

// The whole catalogue: in the packet while it fits the body area (up to 11
// entries), otherwise as the reply's data phase from a borrowed buffer.
void CMD_GetAdsVersion(ClientSession* ctx, WorkValues* work) {
  if (!CMD_CheckVersion(ctx, work, MSG_GET_ADSVERSION_MISMATCH)) return;
  uint8_t* out = CMD_BeginLargeReply(ctx);
  if (out == nullptr) {
    work->result = PL_ERROR_NOT_ENOUGH_MEMORY;
    work->replyNow = true;
    return;
  }
  static_assert(kCatalogueListHead + kCatalogueRows * kCatalogueEntrySize <= wire::kTransferSize,
                "the largest catalogue fits a transfer buffer");
  AdCatalogueEntry entries[kCatalogueRows];
  uint32_t count = 0;
  PROTO_Services()->catalogue->GetAdVersions(entries, &count);
  if (count > kCatalogueRows) count = kCatalogueRows;
  wire::PutU16(out, static_cast<uint16_t>(count));
  out[2] = 0;
  out[3] = 0;
  for (uint32_t i = 0; i < count; ++i) {
    PutCatalogueEntry(out + kCatalogueListHead + i * kCatalogueEntrySize, entries[i]);
  }
  LOG_Write(MSG_GET_ADSVERSION_COUNT, static_cast<int>(count));
  for (uint32_t i = 0; i < count; ++i) {
    LOG_Write(MSG_GET_ADSVERSION_ENTRY, entries[i].name, static_cast<int>(entries[i].version.high),
              static_cast<int>(entries[i].version.low));
  }
  work->result = 0;
  CMD_FinishLargeReply(ctx, work, kCatalogueListHead + count * kCatalogueEntrySize);
  work->replyNow = true;
}

void CMD_SetClnPakVersion(ClientSession* ctx, WorkValues* work) {
  SetPakVersion(ctx, work, kClnPakName, &AdCatalogue::SetClnPakVersion, MSG_SET_CLNPAKVERSION_OK,
                MSG_SET_CLNPAKVERSION_FAIL);
}

void CMD_SetSrvPakVersion(ClientSession* ctx, WorkValues* work) {
  SetPakVersion(ctx, work, kSrvPakName, &AdCatalogue::SetSrvPakVersion, MSG_SET_SRVPAKVERSION_OK,
                MSG_SET_SRVPAKVERSION_FAIL);
}

// A name that is not an ad name within its 32-byte field (a package's name
// among them) is refused before any store file is touched; the upload is
// given up all the same.
void CMD_SetAdsVersion(ClientSession* ctx, WorkValues* work) {
  const uint8_t* body = CMD_Body(ctx);
  VersionPair v = GetVersion(body);
  const char* name = reinterpret_cast<const char*>(body + kSetAdsNameOffset);
  if (!FDM_IsAdName(name, PL_NAME_FIELD)) {
    CMD_EndTransfer(ctx);
    work->result = PL_ERROR_INVALID_NAME;
  } else {
    work->result = CommitUpload(ctx, name);
  }
  if (work->result == 0) {
    PROTO_Services()->catalogue->SetAdVersion(name, v);
    LOG_Write(MSG_SET_ADSVERSION_OK, name, static_cast<int>(v.high), static_cast<int>(v.low));
  } else {
    LOG_Write(MSG_SET_ADSVERSION_FAIL, static_cast<int>(work->result));
  }
}
