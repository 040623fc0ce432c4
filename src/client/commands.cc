// One call per command of the protocol.
#include "client/client.h"

namespace zads_client {

namespace {

// The reply body must hold at least n bytes when the result is 0.
Status NeedBody(const Status& s, const Reply& r, size_t n, const char* what) {
  // Only a reply with result 0 is measured; an error result or a transport failure passes through
  // untouched even with an empty body. Callers can therefore test s.ok() once and then read the
  // first n bytes without another bounds check.
  if (s.ok() && r.body.size() < n) {
    return Status::Local(PL_ERROR_INVALID_PARAMETER, std::string("short reply to ") + what);
  }
  return s;
}

// Call fills r while the arguments are evaluated; NeedBody takes r by reference, so it sees the
// received body. *v is left as it was on any failure.
Status GetVersion(Client* c, uint16_t command, VersionPair* v) {
  Reply r;
  Status s = NeedBody(c->Call(command, nullptr, 0, &r), r, 8, wire::CommandName(command));
  if (s.ok()) {
    v->low = wire::GetU32(r.body.data());
    v->high = wire::GetU32(r.body.data() + 4);
  }
  return s;
}

// The reply body is received into r and dropped, so the next call on the connection starts at a
// reply header.
Status Simple(Client* c, uint16_t command) {
  Reply r;
  return c->Call(command, nullptr, 0, &r);
}

}  // namespace

Status Client::CallName(uint16_t command, const std::string& name) {
  // The name field is 32 bytes wide; a longer name goes out whole so that
  // the engine, not the client, decides about it.
  std::vector<uint8_t> body(name.size() + 1 > PL_NAME_FIELD ? name.size() + 1
                                                               : PL_NAME_FIELD, 0);
  std::memcpy(body.data(), name.data(), name.size());
  Reply r;
  return Call(command, body.data(), static_cast<uint32_t>(body.size()), &r);
}

// Sends low before high, the order in which GetVersion reads them back.
Status Client::CallVersion(uint16_t command, VersionPair v) {
  uint8_t body[8];
  wire::PutU32(body, v.low);
  wire::PutU32(body + 4, v.high);
  Reply r;
  return Call(command, body, sizeof body, &r);
}

Status Client::GetClnPakVersion(VersionPair* v) { return GetVersion(this, wire::ZADC_GET_CLNPAKVERSION, v); }
Status Client::GetSrvPakVersion(VersionPair* v) { return GetVersion(this, wire::ZADC_GET_SRVPAKVERSION, v); }

Status Client::GetAdsVersion(Catalogue* catalogue) {
  Reply r;
  Status s = NeedBody(Call(wire::ZADC_GET_ADSVERSION, nullptr, 0, &r), r, 4, "ZADC_GET_ADSVERSION");
  if (!s.ok()) return s;
  catalogue->count = wire::GetU16(r.body.data());
  catalogue->entries.clear();
  size_t present = (r.body.size() - 4) / 40;
  size_t n = catalogue->count < present ? catalogue->count : present;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* e = r.body.data() + 4 + 40 * i;
    CatalogueEntry entry;
    entry.version.low = wire::GetU32(e);
    entry.version.high = wire::GetU32(e + 4);
    const char* name = reinterpret_cast<const char*>(e + 8);
    const void* nul = std::memchr(name, 0, PL_NAME_FIELD);
    entry.name.assign(name, nul ? static_cast<const char*>(nul) - name : PL_NAME_FIELD);
    catalogue->entries.push_back(entry);
  }
  return s;
}

Status Client::ReqClnPakDownload() { return Simple(this, wire::ZADC_REQ_CLNPAKDOWNLOAD); }
Status Client::ReqClnPakUpload() { return Simple(this, wire::ZADC_REQ_CLNPAKUPLOAD); }
Status Client::ReqSrvPakUpload() { return Simple(this, wire::ZADC_REQ_SRVPAKUPLOAD); }
// The command alone selects a package, but all ads share one command, so these two requests carry
// a name.
Status Client::ReqAdDownload(const std::string& name) { return CallName(wire::ZADC_REQ_ADDOWNLOAD, name); }
Status Client::ReqAdUpload(const std::string& name) { return CallName(wire::ZADC_REQ_ADUPLOAD, name); }

// The request names no file; it asks about the resource already opened on this connection.
Status Client::GetFileInfo(FileInfo* info) {
  Reply r;
  Status s = NeedBody(Call(wire::ZADC_GET_FILEINFO, nullptr, 0, &r), r, 12, "ZADC_GET_FILEINFO");
  if (s.ok()) {
    info->size = wire::GetU32(r.body.data());
    info->lastWrite.dwLowDateTime = wire::GetU32(r.body.data() + 4);
    info->lastWrite.dwHighDateTime = wire::GetU32(r.body.data() + 8);
  }
  return s;
}

Status Client::UploadData(uint32_t offset, const uint8_t* data, uint32_t length) {
  std::vector<uint8_t> body(8 + length);
  wire::PutU32(body.data(), offset);
  wire::PutU32(body.data() + 4, length);
  // An empty chunk may come with a null data pointer, which memcpy must not be given; the 8-byte
  // prefix is still sent.
  if (length > 0) std::memcpy(body.data() + 8, data, length);
  Reply r;
  return Call(wire::ZADC_UPLOAD_DATA, body.data(), static_cast<uint32_t>(body.size()), &r);
}

Status Client::DownloadData(uint32_t offset, uint32_t length, std::vector<uint8_t>* out) {
  uint8_t body[8];
  wire::PutU32(body, offset);
  wire::PutU32(body + 4, length);
  Reply r;
  Status s = Call(wire::ZADC_DOWNLOAD_DATA, body, sizeof body, &r);
  // A shorter or longer body is refused, so *out changes only when the whole chunk has arrived.
  if (s.ok() && r.body.size() != length) {
    return Status::Local(PL_ERROR_INVALID_PARAMETER, "chunk of another length than asked");
  }
  if (s.ok()) *out = std::move(r.body);
  return s;
}

Status Client::GetAdsClickData(ClickData* data) {
  Reply r;
  Status s = NeedBody(Call(wire::ZADC_GET_ADSCLICKDATA, nullptr, 0, &r), r, 12, "ZADC_GET_ADSCLICKDATA");
  if (!s.ok()) return s;
  data->count = wire::GetU16(r.body.data() + 4);
  data->reportCount = wire::GetU32(r.body.data() + 8);
  data->rows.clear();
  // Rows start after 12 bytes and take 16 each: a 60-byte body holds (60 - 12) / 16 = 3. The
  // smaller of this and the engine's count limits the loop.
  size_t present = (r.body.size() - 12) / 16;
  size_t n = data->count < present ? data->count : present;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* e = r.body.data() + 12 + 16 * i;
    data->rows.push_back(ClickRow{wire::GetU32(e), wire::GetU32(e + 4), wire::GetU32(e + 8),
                                  wire::GetU32(e + 12)});
  }
  return s;
}

// The seed travels in the request header, not in a body. The later click report must carry the
// same seed with this key.
Status Client::GetEncryptKey(uint32_t seed, uint8_t scrambled[16]) {
  Reply r;
  RequestFields f;
  f.keySeed = seed;
  Status s = NeedBody(Call(wire::ZADC_GET_ENCRYPTKEY, nullptr, 0, &r, f), r, 16, "ZADC_GET_ENCRYPTKEY");
  if (s.ok()) std::memcpy(scrambled, r.body.data(), 16);
  return s;
}

// "Not now" arrives as a kReply status with code 5, so ok() is false; kind tells it from a broken
// connection.
Status Client::CheckSendClickToZorm() { return Simple(this, wire::ZADC_CHECK_SENDCLICK_TOZORM); }
Status Client::SetClnPakVersion(VersionPair v) { return CallVersion(wire::ZADC_SET_CLNPAKVERSION, v); }
Status Client::SetSrvPakVersion(VersionPair v) { return CallVersion(wire::ZADC_SET_SRVPAKVERSION, v); }

Status Client::SetAdsVersion(const std::string& name, VersionPair v) {
  uint8_t body[40] = {};
  wire::PutU32(body, v.low);
  wire::PutU32(body + 4, v.high);
  // The copy stops at 31 bytes, which keeps it inside the 40-byte body and leaves body[39] zero as
  // the terminator. Longer names are refused below before anything is sent, unlike in CallName.
  std::memcpy(body + 8, name.data(), name.size() < 31 ? name.size() : 31);
  if (name.size() > 31) return Status::Local(PL_ERROR_INVALID_NAME, "name longer than 31 characters");
  Reply r;
  return Call(wire::ZADC_SET_ADSVERSION, body, sizeof body, &r);
}

Status Client::ReqCloseResource() { return Simple(this, wire::ZADC_REQ_CLOSE_RESOURCE); }

Status Client::CheckDlAdFromZorm(bool* granted) {
  Reply r;
  Status s = NeedBody(Call(wire::ZADC_CHECK_DLAD_FROMZORM, nullptr, 0, &r), r, 4, "ZADC_CHECK_DLAD_FROMZORM");
  // Result 0 only means the question was answered; the grant itself is the first body byte, and
  // any value but 1 is a refusal.
  if (s.ok()) *granted = r.body[0] == 1;
  return s;
}

Status Client::FinishUlAds() { return Simple(this, wire::ZADC_FINISH_UL_ADS); }
Status Client::ClearAds() { return Simple(this, wire::ZADC_CLEAR_ADS); }
Status Client::DelAdFile(const std::string& name) { return CallName(wire::ZADC_DEL_ADFILE, name); }
Status Client::KeepAlive() { return Simple(this, wire::ZADC_KEEP_ALIVE); }
Status Client::RebootEngine() { return Simple(this, wire::ZADC_REQ_REBOOTENGINE); }

}  // namespace zads_client
