#include "commands.h"

#include <cstdio>
#include <fstream>
#include <iterator>

#include "client/client.h"
#include "gbk.h"
#include "output.h"

namespace zads_tool {

using zads_client::Client;
using zads_client::Status;

namespace {

int Usage(const char* message) {
  std::fprintf(stderr, "zads: %s (see zads --help)\n", message);
  return 2;
}

// Connects, or prints why not. Returns 0 or the exit code.
int Open(const Options& o, Client* c) {
  c->set_timeout(o.timeoutMs);
  Status s = c->Connect(o.server, o.port, o.from, o.timeoutMs);
  if (!s.ok()) return Fail(s, o.json);
  return 0;
}

void PrintOk(const Options& o, const char* text) {
  if (o.json) {
    std::printf("%s\n", JsonObject().Bool("ok", true).Num("result", 0).Text().c_str());
  } else {
    std::printf("%s\n", text);
  }
}

bool ReadFile(const std::string& path, std::vector<uint8_t>* bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  if (path == "-") {
    return std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size();
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

// ---------------------------------------------------------------- versions
int Versions(const Options& o) {
  Client c;
  if (int rc = Open(o, &c)) return rc;
  zads_client::VersionPair cln, srv;
  zads_client::Catalogue cat;
  Status s = c.GetClnPakVersion(&cln);
  if (s.ok()) s = c.GetSrvPakVersion(&srv);
  if (s.ok()) s = c.GetAdsVersion(&cat);
  if (!s.ok()) return Fail(s, o.json);
  if (o.json) {
    std::vector<std::string> ads;
    for (const auto& e : cat.entries) {
      ads.push_back(JsonObject().Str("name", GbkToUtf8(e.name)).Str("version", FormatVersion(e.version))
                        .Num("high", e.version.high).Num("low", e.version.low).Text());
    }
    std::printf("%s\n", JsonObject().Bool("ok", true)
                            .Str("clientPackage", FormatVersion(cln))
                            .Str("serverPackage", FormatVersion(srv))
                            .Raw("ads", JsonArray(ads)).Text().c_str());
    return 0;
  }
  std::printf("client package  %s\nserver package  %s\n\n", FormatVersion(cln).c_str(),
              FormatVersion(srv).c_str());
  std::vector<std::vector<std::string>> rows = {{"AD", "VERSION"}};
  // Names are in the cafe's ANSI code page (GBK): shown as UTF-8.
  for (const auto& e : cat.entries) rows.push_back({GbkToUtf8(e.name), FormatVersion(e.version)});
  PrintTable(rows);
  std::printf("(%u ads)\n", static_cast<unsigned>(cat.entries.size()));
  return 0;
}

// ---------------------------------------------------------------- get
int Download(const Options& o, const zads_client::Resource& what, const std::string& fallback) {
  Client c;
  if (int rc = Open(o, &c)) return rc;
  std::string path = o.output.empty() ? fallback : o.output;
  ProgressBar bar(what.Label(), !o.json && StderrIsTerminal());
  std::vector<uint8_t> bytes;
  zads_client::FileInfo info;
  Status s = c.DownloadFile(what, &bytes, [&](uint64_t d, uint64_t t) { bar.Update(d, t); }, &info);
  bar.Finish();
  if (!s.ok()) return Fail(s, o.json);
  if (bytes.size() != info.size) {
    std::fprintf(stderr, "zads: received %zu bytes, the engine reported %u\n", bytes.size(), info.size);
    return 1;
  }
  if (!WriteFile(path, bytes)) {
    std::fprintf(stderr, "zads: cannot write %s\n", path.c_str());
    return 1;
  }
  if (o.json) {
    std::printf("%s\n", JsonObject().Bool("ok", true).Str("file", path).Num("size", info.size)
                            .Num("mtime", static_cast<uint64_t>(info.UnixTime())).Text().c_str());
  } else if (path != "-") {
    std::printf("%s: %u bytes -> %s\n", what.Label().c_str(), info.size, path.c_str());
  }
  return 0;
}

int Get(const Options& o) {
  if (o.args.size() != 1) return Usage("get NAME [-o FILE]");
  return Download(o, zads_client::Resource::Ad(o.args[0]), o.args[0] + ".dat");
}

int GetPack(const Options& o) {
  if (o.args.size() != 1 || o.args[0] != "client") {
    return Usage("get-pack client [-o FILE] (only the client package can be downloaded)");
  }
  return Download(o, zads_client::Resource::ClientPackage(), "ClnUpdatePak.dat");
}

// ---------------------------------------------------------------- put
int Upload(const Options& o, const zads_client::Resource& what, const std::string& file) {
  zads_client::VersionPair v;
  if (!zads_client::ParseVersion(o.version, &v)) return Usage("--version H-L is required, e.g. --version 3-1");
  std::vector<uint8_t> bytes;
  if (!ReadFile(file, &bytes)) {
    std::fprintf(stderr, "zads: cannot read %s\n", file.c_str());
    return 1;
  }
  if (o.withHeader) {
    std::vector<uint8_t> header = zads_client::MakeAdFileHeader(what.name, v);
    bytes.insert(bytes.begin(), header.begin(), header.end());
  }
  Client c;
  if (int rc = Open(o, &c)) return rc;
  ProgressBar bar(what.Label(), !o.json && StderrIsTerminal());
  Status s = c.UploadFile(what, bytes, v, [&](uint64_t d, uint64_t t) { bar.Update(d, t); });
  bar.Finish();
  if (!s.ok()) return Fail(s, o.json);
  if (o.json) {
    std::printf("%s\n", JsonObject().Bool("ok", true).Str("name", what.Label())
                            .Str("version", FormatVersion(v)).Num("size", bytes.size()).Text().c_str());
  } else {
    std::printf("%s: %zu bytes committed as version %s\n", what.Label().c_str(), bytes.size(),
                FormatVersion(v).c_str());
  }
  return 0;
}

int Put(const Options& o) {
  if (o.args.size() != 2) return Usage("put NAME FILE --version H-L");
  return Upload(o, zads_client::Resource::Ad(o.args[0]), o.args[1]);
}

int PutPack(const Options& o) {
  if (o.args.size() != 2 || (o.args[0] != "client" && o.args[0] != "server")) {
    return Usage("put-pack client|server FILE --version H-L");
  }
  if (o.withHeader) return Usage("--with-header is for ads");
  return Upload(o, o.args[0] == "client" ? zads_client::Resource::ClientPackage()
                                         : zads_client::Resource::ServerPackage(),
                o.args[1]);
}

// ---------------------------------------------------------------- maintenance
int Rm(const Options& o) {
  if (o.args.size() != 1) return Usage("rm NAME");
  Client c;
  if (int rc = Open(o, &c)) return rc;
  Status s = c.DelAdFile(o.args[0]);
  if (!s.ok()) return Fail(s, o.json);
  PrintOk(o, ("deleted " + o.args[0] + " (if it was there)").c_str());
  return 0;
}

template <Status (Client::*call)()>
int Simple(const Options& o, const char* done) {
  if (!o.args.empty()) return Usage("this command takes no arguments");
  Client c;
  if (int rc = Open(o, &c)) return rc;
  Status s = (c.*call)();
  if (!s.ok()) return Fail(s, o.json);
  PrintOk(o, done);
  return 0;
}

int Clear(const Options& o) { return Simple<&Client::ClearAds>(o, "store cleared (the client package stays)"); }
int Finish(const Options& o) { return Simple<&Client::FinishUlAds>(o, "upload finished"); }
int KeepAlive(const Options& o) { return Simple<&Client::KeepAlive>(o, "alive"); }
int Reboot(const Options& o) { return Simple<&Client::RebootEngine>(o, "restart requested"); }

int Elect(const Options& o) {
  Client c;
  if (int rc = Open(o, &c)) return rc;
  bool granted = false;
  Status s = c.CheckDlAdFromZorm(&granted);
  if (!s.ok()) return Fail(s, o.json);
  if (o.json) {
    std::printf("%s\n", JsonObject().Bool("ok", true).Bool("granted", granted).Text().c_str());
  } else {
    std::printf("%s\n", granted ? "granted: this address won the external download (the upload "
                                  "lock is held until this connection ends)"
                                : "not granted: the permit of this hour is used up or the upload "
                                  "lock is held");
  }
  return 0;
}

int MaySendClicks(const Options& o) {
  Client c;
  if (int rc = Open(o, &c)) return rc;
  Status s = c.CheckSendClickToZorm();
  bool notNow = s.kind == Status::kReply && s.code == 5;
  if (!s.ok() && !notNow) return Fail(s, o.json);
  if (o.json) {
    std::printf("%s\n", JsonObject().Bool("ok", true).Bool("permitted", !notNow).Num("result", s.code).Text().c_str());
  } else {
    std::printf("%s\n", notNow ? "not now (5): the click table may not be fetched this hour"
                               : "permitted: this client may fetch the click table now");
  }
  return notNow ? 1 : 0;
}

int Clicks(const Options& o) {
  Client c;
  if (int rc = Open(o, &c)) return rc;
  zads_client::ClickData d;
  Status s = c.GetAdsClickData(&d);
  if (!s.ok()) return Fail(s, o.json);
  if (o.json) {
    std::vector<std::string> rows;
    for (const auto& r : d.rows) {
      rows.push_back(JsonObject().Num("ad", r.adId).Num("clicks", r.clicks).Num("shows", r.shows)
                         .Num("records", r.reports).Text());
    }
    std::printf("%s\n", JsonObject().Bool("ok", true).Num("reports", d.reportCount)
                            .Raw("rows", JsonArray(rows)).Text().c_str());
    return 0;
  }
  std::vector<std::vector<std::string>> rows = {{"AD", "CLICKS", "SHOWS", "RECORDS"}};
  for (const auto& r : d.rows) {
    rows.push_back({std::to_string(r.adId), std::to_string(r.clicks), std::to_string(r.shows),
                    std::to_string(r.reports)});
  }
  PrintTable(rows);
  std::printf("(%zu rows drained, %u reports since the previous drain)\n", d.rows.size(), d.reportCount);
  return 0;
}

bool ParseRecord(const std::string& text, zads_client::ClickReportRecord* r) {
  unsigned long v[3];
  size_t start = 0;
  for (int i = 0; i < 3; ++i) {
    size_t end = i < 2 ? text.find(':', start) : text.size();
    if (end == std::string::npos || end == start) return false;
    std::string part = text.substr(start, end - start);
    if (part.find_first_not_of("0123456789") != std::string::npos || part.size() > 10) return false;
    v[i] = std::stoul(part);
    if (v[i] > 0xFFFFFFFFul) return false;
    start = end + 1;
  }
  *r = {static_cast<uint32_t>(v[0]), static_cast<uint32_t>(v[1]), static_cast<uint32_t>(v[2])};
  return true;
}

int Report(const Options& o) {
  std::vector<zads_client::ClickReportRecord> records;
  for (const auto& a : o.args) {
    zads_client::ClickReportRecord r;
    if (!ParseRecord(a, &r)) return Usage(("not AD:CLICKS:SHOWS: " + a).c_str());
    records.push_back(r);
  }
  Client c;
  if (int rc = Open(o, &c)) return rc;
  uint32_t seed = o.haveSeed ? o.seed : PL_GetTickCount() ^ 0x5A5A1234u;
  uint8_t mode = o.tripleDes ? 1 : 0;
  // Reports of at most 38 records each; one key per report.
  size_t sent = 0, reports = 0;
  do {
    size_t n = records.size() - sent < zads_client::kMaxReportRecords ? records.size() - sent
                                                                      : zads_client::kMaxReportRecords;
    std::vector<zads_client::ClickReportRecord> part(records.begin() + sent, records.begin() + sent + n);
    Status s = c.SendClickInfo(seed + static_cast<uint32_t>(reports), mode, part);
    if (!s.ok()) return Fail(s, o.json);
    sent += n;
    ++reports;
  } while (sent < records.size());
  if (o.json) {
    std::printf("%s\n", JsonObject().Bool("ok", true).Num("records", records.size())
                            .Num("reports", reports).Str("cipher", mode ? "3des" : "des").Text().c_str());
  } else {
    std::printf("sent %zu records in %zu report(s), %s\n", records.size(), reports,
                mode ? "triple DES" : "DES");
  }
  return 0;
}

const Command kCommands[] = {
    {"versions", "versions", "the versions of the two packages and the ad catalogue", Versions},
    {"get", "get NAME [-o FILE]", "download the ad NAME (default file NAME.dat; -o - for stdout)", Get},
    {"get-pack", "get-pack client [-o FILE]", "download the client update package", GetPack},
    {"put", "put NAME FILE --version H-L [--with-header]",
     "upload FILE as the ad NAME and commit it with the version; --with-header puts the 64-byte "
     "ad header (name and version, read back at the next engine start) before the file's bytes",
     Put},
    {"put-pack", "put-pack client|server FILE --version H-L", "upload and commit an update package", PutPack},
    {"rm", "rm NAME", "delete the ad NAME from the store and the catalogue", Rm},
    {"clear", "clear", "delete every store file except the client package and empty the catalogue", Clear},
    {"elect", "elect", "ask for this hour's external download permit (takes the upload lock)", Elect},
    {"finish-upload", "finish-upload", "end an upload and give back the upload lock", Finish},
    {"may-send-clicks", "may-send-clicks",
     "ask for this hour's permit to fetch the click table (exit 1 and 'not now' for result 5)", MaySendClicks},
    {"clicks", "clicks", "drain the click table and show it", Clicks},
    {"report", "report AD:CLICKS:SHOWS... [--3des] [--seed N]",
     "send a click report (DES, or triple DES with --3des)", Report},
    {"keepalive", "keepalive", "send a keep-alive", KeepAlive},
    {"reboot", "reboot", "ask the host to restart the engine", Reboot},
    {"log", "log [FILE] [--follow]",
     "show the engine's log as UTF-8 (default $ZADS_DRIVE_C/zadslog.log, else the log beside this "
     "program); --follow keeps reading as tail -f does",
     RunLog},
    {nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

const Command* Commands() { return kCommands; }

}  // namespace zads_tool
