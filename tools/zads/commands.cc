#include "commands.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <iostream>

#include <nlohmann/json.hpp>

#include "files.h"
#include "interrupt.h"
#include "output.h"
#include "platform/host_support.h"
#include "platform/names.h"
#include "store/ad_store.h"

namespace zads_tool {

using zads_client::Client;
using zads_client::Resource;
using zads_client::Status;
using zads_client::VersionPair;

std::string LoopbackSource(const std::string& server, uint32_t pid) {
  uint32_t address = 0;
  std::string text = server == "localhost" ? "127.0.0.1" : server;
  if (!PL_InetAddr(text.c_str(), &address)) return "";
  if ((address & 0xFF) != 127) return "";  // network byte order: first octet lowest
  // The first and last numbers stay within 1 to 254 and the middle one within 0 to 255. Process id
  // 4660 (0x1234) gives 1, 18 and 53, so the address is 127.1.18.53. The remainder folds some ids
  // together: low bytes 0 and 254 both give 1.
  unsigned a = 1 + (pid >> 16) % 254, b = (pid >> 8) & 0xFF, c = 1 + (pid & 0xFF) % 254;
  return "127." + std::to_string(a) + "." + std::to_string(b) + "." + std::to_string(c);
}

int Session::Open(const Options& o) {
  client_.set_timeout(o.timeoutMs);  // a batch line may give its own --timeout
  if (client_.connected()) return 0;
  uint32_t address = 0;
  std::string server = global_.server == "localhost" ? "127.0.0.1" : global_.server;
  if (!PL_InetAddr(server.c_str(), &address)) {
    return FailUsage(o, "bad --server '" + global_.server + "': a dotted IPv4 address");
  }
  std::string source = global_.source;
  if (source.empty()) source = LoopbackSource(server, PL_GetCurrentProcessId());
  if (!source.empty() && !PL_InetAddr(source.c_str(), &address)) {
    return FailUsage(o, "bad --source '" + source + "': a dotted IPv4 address");
  }
  Status s = client_.Connect(server, global_.port, source, o.timeoutMs);
  if (!s.ok()) return Fail(s, o);
  return 0;
}

namespace {

// With --json, {"ok":true} and then the fields of the object json.
void PrintOk(const Options& o, const std::string& text, const Json& json = Json::object()) {
  if (o.json) {
    Json top = {{"ok", true}};
    top.update(json);
    std::FILE* to = o.jsonToStderr ? stderr : stdout;
    std::fprintf(to, "%s\n", JsonText(top).c_str());
    std::fflush(to);
  } else {
    std::printf("%s\n", text.c_str());
  }
  std::fflush(stdout);
}

// Why the engine would refuse the ad name (GBK) with 123, in words that name
// the rule; "" when it takes it. The rules are the engine's own for an ad
// (FDM_AdNameFault): the store's, and no ad is named as one of the two
// update packages, in any case.
std::string NameRuleBroken(const std::string& gbk) {
  switch (FDM_AdNameFault(gbk.c_str(), static_cast<uint32_t>(gbk.size() + 1))) {
    case StoreNameFault::kNone:
      break;
    case StoreNameFault::kForbiddenByte:
      for (unsigned char c : gbk) {
        if (!PL_NameIsForbiddenByte(c)) continue;
        char which[48];
        if (c == '\t') {
          std::snprintf(which, sizeof which, "a tab");
        } else if (c < 0x20) {
          std::snprintf(which, sizeof which, "a control character (0x%02X)", c);
        } else {
          std::snprintf(which, sizeof which, "'%c'", c);
        }
        return std::string("it holds ") + which + ", and no name may hold \\ / : * ? \" < > | or a control character";
      }
      return "it holds a byte no file name may hold";
    case StoreNameFault::kDots:
      return "'.' and '..' name folders, not files";
    case StoreNameFault::kDevice:
      return "it names a device (CON, PRN, AUX, NUL, COM1-COM9, LPT1-LPT9, CONIN$, CONOUT$, also "
             "followed by a dot or an extension)";
    case StoreNameFault::kTilde:
      return "it holds '~', which the store keeps for the temporary file of an upload (NAME~.dat) and "
             "for short 8.3 names";
    case StoreNameFault::kEndsInsideCharacter:
      return "it ends inside a two-byte character";
    case StoreNameFault::kPackageName: {
      const bool client = PL_NameEquals(gbk.c_str(), "ClnUpdatePak");
      return std::string("it is the name of the ") + (client ? "client" : "server") + " update package (" +
             (client ? "ClnUpdatePak" : "SrvUpdatePak") +
             ", in any case), which no ad may take: put-pack and get-pack handle the packages";
    }
    case StoreNameFault::kEmpty:
    case StoreNameFault::kTooLong:
    case StoreNameFault::kUnterminated:
    default:
      return "it is not a plain store name";
  }
  return "";
}

// A name as the engine takes it: GBK, 1 to 31 bytes, by the store's rules.
// A name it would refuse is refused here, before anything is sent (exit 2).
bool WireName(const Options& o, const std::string& utf8, std::string* gbk, int* rc) {
  if (!PL_Utf8ToGbk(utf8, gbk)) {
    *rc = FailUsage(o, "the name '" + utf8 + "' has a character that GBK (code page 936, the cafe's) cannot hold");
    return false;
  }
  if (gbk->empty() || gbk->size() > 31) {
    *rc = FailUsage(o, "the name '" + utf8 + "' is " + std::to_string(gbk->size()) +
                           " bytes in GBK; a name has 1 to 31");
    return false;
  }
  std::string broken = NameRuleBroken(*gbk);
  if (!broken.empty()) {
    std::string shown;
    for (char c : utf8) {  // a control character would not show
      if (static_cast<unsigned char>(c) < 0x20) {
        char esc[8];
        std::snprintf(esc, sizeof esc, "\\x%02X", static_cast<unsigned char>(c));
        shown += esc;
      } else {
        shown.push_back(c);
      }
    }
    *rc = FailUsage(o, "the engine refuses the name '" + shown + "': " + broken);
    return false;
  }
  return true;
}

// Reads HIGH-LOW into v, leaving v untouched on failure. The first fault found is kept in why, so
// all forms of bad input share one message.
bool ParseVersionArg(const Options& o, VersionPair* v, int* rc) {
  const std::string& t = o.version;
  // The split is at the first dash, so "3-1" gives high 3 and low 1, while any further dash stays
  // in the LOW part for ParseDecimal to judge.
  size_t dash = t.find('-');
  uint64_t high = 0, low = 0;
  std::string why;
  if (dash == std::string::npos) {
    why = "it has no '-'";
  } else if (!ParseDecimal(t.substr(0, dash), 0xFFFFFFFFull, &high)) {
    why = "HIGH is not a decimal number from 0 to 4294967295";
  } else if (!ParseDecimal(t.substr(dash + 1), 0xFFFFFFFFull, &low)) {
    why = "LOW is not a decimal number from 0 to 4294967295";
  }
  if (!why.empty()) {
    *rc = FailUsage(o, "bad --version '" + t + "': " + why + " (the form is HIGH-LOW, e.g. 3-1)");
    return false;
  }
  v->high = static_cast<uint32_t>(high);
  v->low = static_cast<uint32_t>(low);
  return true;
}

std::string UtcTime(int64_t unixTime) {
  using namespace std::chrono;
  const sys_seconds at{seconds{unixTime}};
  // floor rounds towards the past, so times before 1970 come out right too: -1 falls on day -1
  // with 86399 seconds left, giving 1969-12-31 23:59:59. Plain truncation would give day 0 and a
  // negative time.
  const sys_days day = floor<days>(at);
  const year_month_day date{day};
  const hh_mm_ss<seconds> time{at - day};
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u %02d:%02d:%02d UTC", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()));
  return text;
}

// ---------------------------------------------------------------- versions
int Versions(const Options& o, Session* session) {
  if (int rc = session->Open(o)) return rc;
  Client& c = session->client();
  VersionPair cln, srv;
  zads_client::Catalogue cat;
  Status s = c.GetClnPakVersion(&cln);
  if (s.ok()) s = c.GetSrvPakVersion(&srv);
  if (s.ok()) s = c.GetAdsVersion(&cat);
  if (!s.ok()) return Fail(s, o);
  if (o.json) {
    Json ads = Json::array();
    for (const auto& e : cat.entries) {
      ads.push_back({{"name", PL_GbkToUtf8(e.name)}, {"version", FormatVersion(e.version)},
                     {"high", e.version.high}, {"low", e.version.low}});
    }
    PrintOk(o, "", {{"clientPackage", FormatVersion(cln)}, {"serverPackage", FormatVersion(srv)},
                    {"ads", ads}});
    return 0;
  }
  std::printf("client package  %s\nserver package  %s\n\n", FormatVersion(cln).c_str(),
              FormatVersion(srv).c_str());
  std::vector<std::vector<std::string>> rows = {{"AD", "VERSION"}};
  // Names are in the cafe's ANSI code page (GBK): shown as UTF-8.
  for (const auto& e : cat.entries) rows.push_back({PL_GbkToUtf8(e.name), FormatVersion(e.version)});
  PrintTable(rows);
  std::printf("(%u ads)\n", static_cast<unsigned>(cat.entries.size()));
  return 0;
}

// ---------------------------------------------------------------- stat, ls, status
int Stat(const Options& o, Session* session) {
  std::string gbk;
  int rc = 0;
  if (!WireName(o, o.args[0], &gbk, &rc)) return rc;
  if ((rc = session->Open(o))) return rc;
  zads_client::FileInfo info;
  Status s = session->client().StatResource(Resource::Ad(gbk), &info);
  if (!s.ok()) {
    if (s.detail.rfind("no file ", 0) == 0) s.detail = "no file " + o.args[0] + " in the store";
    return Fail(s, o);
  }
  PrintOk(o, o.args[0] + "  " + std::to_string(info.size) + " bytes  " + UtcTime(info.UnixTime()),
          {{"name", o.args[0]}, {"size", info.size}, {"mtime", static_cast<uint64_t>(info.UnixTime())}});
  return 0;
}

int Ls(const Options& o, Session* session) {
  if (int rc = session->Open(o)) return rc;
  Client& c = session->client();
  zads_client::Catalogue cat;
  Status s = c.GetAdsVersion(&cat);
  if (!s.ok()) return Fail(s, o);
  std::vector<std::vector<std::string>> rows = {{"AD", "VERSION", "SIZE", "LAST WRITE"}};
  Json json = Json::array();
  for (const auto& e : cat.entries) {
    zads_client::FileInfo info;
    Status f = c.StatResource(Resource::Ad(e.name), &info);
    if (f.kind != Status::kReply) return Fail(f, o);
    std::string name = PL_GbkToUtf8(e.name);
    Json j = {{"name", name}, {"version", FormatVersion(e.version)}};
    if (f.ok()) {
      rows.push_back({name, FormatVersion(e.version), std::to_string(info.size), UtcTime(info.UnixTime())});
      j["size"] = info.size;
      j["mtime"] = static_cast<uint64_t>(info.UnixTime());
    } else {
      rows.push_back({name, FormatVersion(e.version), "-", "(" + f.Describe() + ")"});
      j["result"] = f.code;
    }
    json.push_back(std::move(j));
  }
  if (o.json) {
    PrintOk(o, "", {{"ads", json}});
    return 0;
  }
  PrintTable(rows);
  std::printf("(%u ads)\n", static_cast<unsigned>(cat.entries.size()));
  return 0;
}

int StatusCommand(const Options& o, Session* session) {
  uint32_t before = PL_GetTickCount();
  if (int rc = session->Open(o)) return rc;
  Client& c = session->client();
  uint32_t connected = PL_GetTickCount();
  Status s = c.KeepAlive();
  uint32_t rtt = PL_GetTickCount() - connected;
  VersionPair cln, srv;
  zads_client::Catalogue cat;
  if (s.ok()) s = c.GetClnPakVersion(&cln);
  if (s.ok()) s = c.GetSrvPakVersion(&srv);
  if (s.ok()) s = c.GetAdsVersion(&cat);
  if (!s.ok()) return Fail(s, o);
  char text[256];
  std::snprintf(text, sizeof text,
                "engine answers on %s:%u (connect %u ms, round trip %u ms)\n"
                "client package  %s\nserver package  %s\nads            %zu",
                o.server.c_str(), o.port, connected - before, rtt, FormatVersion(cln).c_str(),
                FormatVersion(srv).c_str(), cat.entries.size());
  PrintOk(o, text, {{"server", o.server}, {"port", o.port}, {"connectMs", connected - before},
                    {"roundTripMs", rtt}, {"clientPackage", FormatVersion(cln)},
                    {"serverPackage", FormatVersion(srv)}, {"ads", cat.entries.size()}});
  return 0;
}

// ---------------------------------------------------------------- get
// The file is written beside its target and renamed over it only when the
// whole transfer arrived and its size is the one the engine reported
// (files.h); every failure, and an interrupt, leaves the target as it was.
int Download(const Options& given, Session* session, const Resource& what, const std::string& label,
             const std::string& fallback) {
  Options o = given;
  std::string path = o.output.empty() ? fallback : o.output;
  if (path == "-") {
    // the data is standard output: the JSON object, success or failure, is
    // the last line of standard error
    o.jsonToStderr = true;
    SetInterruptJsonToStderr(true);
    if (PL_IsTerminal(1) && !o.forceBinary) {
      return FailUsage(o, "not writing binary data to a terminal: redirect standard output, give -o FILE, "
                          "or --force-binary");
    }
  }
  OutputFile out;
  uint32_t code = 0;
  std::string why;
  if (!out.Open(path, &code, &why)) return FailFile(o, code, why);
  if (int rc = session->Open(o)) return rc;  // out's destructor removes the part file
  ProgressBar bar(label, !o.json && StderrIsTerminal());
  uint64_t received = 0;
  bool writeFailed = false;
  auto write = [&](const uint8_t* data, uint32_t n) {
    if (!out.Write(data, n)) {
      writeFailed = true;
      return false;
    }
    received += n;
    return true;
  };
  zads_client::FileInfo info;
  Status s = session->client().DownloadStream(what, write, [&](uint64_t d, uint64_t t) { bar.Update(d, t); },
                                              &info);
  bar.Finish();
  if (writeFailed) {
    out.Discard();
    return FailFile(o, PL_ERROR_HANDLE_DISK_FULL, "cannot write " + path);
  }
  if (!s.ok()) {
    out.Discard();
    if (s.detail.rfind("no file ", 0) == 0) s.detail = "no file " + label + " in the store";
    return Fail(s, o);
  }
  if (received != info.size) {
    out.Discard();
    return Fail(o, kExitConnection, PL_ERROR_INVALID_PARAMETER,
                "received " + std::to_string(received) + " bytes, the engine reported " + std::to_string(info.size));
  }
  if (!out.Commit(&code, &why)) return FailFile(o, code, why);
  if (o.json) {
    PrintOk(o, "", {{"file", path}, {"size", info.size}, {"mtime", static_cast<uint64_t>(info.UnixTime())}});
  } else if (path != "-") {
    std::printf("%s: %u bytes -> %s\n", label.c_str(), info.size, path.c_str());
  }
  return 0;
}

int Get(const Options& o, Session* session) {
  std::string gbk;
  int rc = 0;
  // WireName applies the engine's own name rules before anything is
  // created or sent, so the default file NAME.dat is a plain file name of
  // this folder (no separator, no "..", no device).
  if (!WireName(o, o.args[0], &gbk, &rc)) return rc;
  // Without an output option the file is named after the ad as typed, so "abc" is saved as
  // abc.dat.
  return Download(o, session, Resource::Ad(gbk), o.args[0], o.args[0] + ".dat");
}

int GetPack(const Options& o, Session* session) {
  return Download(o, session, Resource::ClientPackage(), "client package", "ClnUpdatePak.dat");
}

// ---------------------------------------------------------------- put
// Store names compare as the engine compares them: ASCII letters without
// regard to case, GBK characters as they are.
bool SameIgnoringCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && PL_NameEquals(a.c_str(), b.c_str());
}

int Upload(const Options& o, Session* session, const Resource& what, const std::string& label,
           const std::string& file) {
  VersionPair v;
  int rc = 0;
  if (!ParseVersionArg(o, &v, &rc)) return rc;
  if (what.kind == Resource::kAd && v.high == 0 && v.low == 0 && !o.force) {
    return FailUsage(o, "--version 0-0: an ad of version 0-0 is never listed in the catalogue (the "
                        "engine's scan skips it), so no client would fetch it; give --force to upload it anyway");
  }
  if (file == "-" && session->batch) return FailUsage(o, "put - reads standard input, which is the batch");
  InputFile in;
  uint32_t code = 0;
  std::string why;
  if (!in.Open(file, &code, &why)) return FailFile(o, code, why);

  // The first 64 bytes decide: a header naming this ad (or package) or not.
  std::vector<uint8_t> head(zads_client::kAdFileHeaderSize);
  size_t got = 0;
  if (!in.Read(head.data(), head.size(), &got)) return FailFile(o, PL_ERROR_ACCESS_DENIED, "cannot read " + file);
  head.resize(got);
  std::string headerName;
  VersionPair headerVersion;
  bool hasHeader = zads_client::ReadAdFileHeader(head.data(), head.size(), &headerName, &headerVersion);
  bool named = hasHeader && (what.kind == Resource::kAd
                                 ? headerName == what.name
                                 : SameIgnoringCase(headerName, zads_client::PackageHeaderName(what.kind)));
  const std::string headerLabel =
      what.kind == Resource::kAd ? label : zads_client::PackageHeaderName(what.kind);
  std::string note;
  std::vector<uint8_t> prefix;
  if (o.addHeader) {
    prefix = zads_client::MakeAdFileHeader(what.kind == Resource::kAd ? what.name : headerLabel, v);
    prefix.insert(prefix.end(), head.begin(), head.end());
    note = "with a header added";
  } else if (o.raw) {
    prefix = head;
    if (!named || !(headerVersion == v)) {
      Warn("--raw: " + file + " has no header naming " + headerLabel + " " + FormatVersion(v) +
           ", so the catalogue will not show this version after the engine restarts");
    }
    note = "as it is (--raw)";
  } else if (named) {
    prefix = head;
    if (!(headerVersion == v)) {
      wire::PutU32(prefix.data() + zads_client::kHeaderVersionOffset, v.low);
      wire::PutU32(prefix.data() + zads_client::kHeaderVersionOffset + 4, v.high);
      note = "its header's version " + FormatVersion(headerVersion) + " set to " + FormatVersion(v) +
             " in what was sent (" + file + " is unchanged)";
    } else {
      note = "as it is (its header names it)";
    }
  } else {
    return FailUsage(o, file + " does not begin with a header naming " + headerLabel +
                            ": --add-header writes one in front of the data, --raw sends the bytes "
                            "untouched (the version then does not survive a restart)");
  }
  const uint64_t total = in.sized() ? in.size() + (o.addHeader ? prefix.size() - head.size() : 0) : 0;
  if (in.sized() && total > 0xFFFFFFFFull) {
    return FailFile(o, PL_ERROR_INVALID_PARAMETER,
                    file + " would be " + std::to_string(total) +
                        " bytes in the store; the engine takes at most 4294967295 (4 GiB - 1)");
  }

  if ((rc = session->Open(o))) return rc;
  size_t at = 0;
  bool readFailed = false;
  auto read = [&](uint8_t* data, uint32_t capacity, uint32_t* n) {
    uint32_t filled = 0;
    while (at < prefix.size() && filled < capacity) data[filled++] = prefix[at++];
    if (filled < capacity) {
      size_t more = 0;
      if (!in.Read(data + filled, capacity - filled, &more)) {
        readFailed = true;
        return false;
      }
      filled += static_cast<uint32_t>(more);
    }
    *n = filled;
    return true;
  };
  ProgressBar bar(label, !o.json && StderrIsTerminal());
  uint64_t sent = 0;
  Status s = session->client().UploadStream(what, read, total, v,
                                            [&](uint64_t d, uint64_t t) { bar.Update(d, t); }, &sent);
  bar.Finish();
  if (readFailed) return FailFile(o, PL_ERROR_ACCESS_DENIED, "cannot read " + file + "; nothing committed");
  if (!s.ok()) {
    if (s.kind == Status::kLocal && s.code == PL_ERROR_INVALID_PARAMETER && sent > 0) {
      return Fail(o, kExitFile, s.code, s.Describe());  // standard input past 4 GiB - 1
    }
    return Fail(s, o);
  }
  if (o.json) {
    PrintOk(o, "", {{"name", label}, {"version", FormatVersion(v)}, {"size", sent},
                    {"header", o.addHeader || named}});
  } else {
    std::printf("%s: %llu bytes committed as version %s, %s\n", label.c_str(),
                static_cast<unsigned long long>(sent), FormatVersion(v).c_str(), note.c_str());
  }
  return 0;
}

int Put(const Options& o, Session* session) {
  std::string gbk;
  int rc = 0;
  if (!WireName(o, o.args[0], &gbk, &rc)) return rc;
  return Upload(o, session, Resource::Ad(gbk), o.args[0], o.args[1]);
}

int PutPack(const Options& o, Session* session) {
  // Only these two words pass, so the choice below can treat whatever is not "client" as the
  // server package.
  if (o.args[0] != "client" && o.args[0] != "server") {
    return FailUsage(o, "put-pack client|server FILE: not a package: " + o.args[0]);
  }
  bool client = o.args[0] == "client";
  return Upload(o, session, client ? Resource::ClientPackage() : Resource::ServerPackage(),
                client ? "client package" : "server package", o.args[1]);
}

// ---------------------------------------------------------------- maintenance
int Rm(const Options& o, Session* session) {
  std::string gbk;
  int rc = 0;
  if (!WireName(o, o.args[0], &gbk, &rc)) return rc;
  if ((rc = session->Open(o))) return rc;
  // The engine answers 0 whether or not there was such an ad: look first.
  Client& c = session->client();
  zads_client::Catalogue cat;
  Status s = c.GetAdsVersion(&cat);
  if (!s.ok()) return Fail(s, o);
  bool listed = false;
  for (const auto& e : cat.entries) listed |= PL_NameEquals(e.name.c_str(), gbk.c_str());
  bool stored = listed;
  if (!listed) {  // a file the catalogue does not list (a 0-0 ad) is still deleted
    zads_client::FileInfo info;
    Status f = c.StatResource(Resource::Ad(gbk), &info);
    if (f.kind != Status::kReply) return Fail(f, o);
    stored = f.ok();
  }
  if (!stored) {
    return Fail(o, kExitReply, PL_ERROR_FILE_NOT_FOUND,
                "no ad " + o.args[0] + " in the catalogue or the store: nothing deleted");
  }
  s = c.DelAdFile(gbk);
  if (!s.ok()) return Fail(s, o);
  PrintOk(o, "deleted " + o.args[0] + (listed ? "" : " (a store file the catalogue did not list)"),
          {{"name", o.args[0]}, {"listed", listed}});
  return 0;
}

// Shared body for requests that take no arguments and return only a Status. The member function is
// a template argument, so each wrapper is an ordinary function that fits Entry::run.
template <Status (Client::*call)()>
int Simple(const Options& o, Session* session, const char* done) {
  if (int rc = session->Open(o)) return rc;
  Status s = (session->client().*call)();
  if (!s.ok()) return Fail(s, o);
  PrintOk(o, done);
  return 0;
}

int Clear(const Options& o, Session* session) {
  if (!o.yes) {
    // With no one to ask, the command insists on --yes. In a batch, getline would take the next
    // command line as the answer.
    if (session->batch || !PL_IsTerminal(0)) {
      return FailUsage(o, "clear deletes every ad of the store: give --yes to confirm");
    }
    std::fprintf(stderr, "Delete every ad of the store on %s (the client package stays)? [y/N] ",
                 o.server.c_str());
    std::fflush(stderr);
    std::string answer;
    // End of input leaves answer empty, which counts as no, like anything other than y, Y or yes.
    std::getline(std::cin, answer);
    if (answer != "y" && answer != "Y" && answer != "yes") {
      return Fail(o, kExitUsage, PL_ERROR_OPERATION_ABORTED, "not cleared");
    }
  }
  return Simple<&Client::ClearAds>(o, session, "store cleared (the client package stays)");
}

int Finish(const Options& o, Session* s) { return Simple<&Client::FinishUlAds>(o, s, "upload finished, upload lock given back"); }
int KeepAlive(const Options& o, Session* s) { return Simple<&Client::KeepAlive>(o, s, "alive"); }
int Reboot(const Options& o, Session* s) { return Simple<&Client::RebootEngine>(o, s, "restart requested"); }

int Elect(const Options& o, Session* session) {
  if (int rc = session->Open(o)) return rc;
  bool granted = false;
  Status s = session->client().CheckDlAdFromZorm(&granted);
  if (!s.ok()) return Fail(s, o);
  std::string text =
      granted ? "granted: this address won this hour's external download permit (now used up) and "
                "holds the upload lock until finish-upload or the end of this connection"
              : "not granted: this hour's permit is used up or another client holds the upload lock";
  if (granted && !session->batch) {
    text += "; this connection ends now, so run elect, put and finish-upload in one `zads batch`";
  }
  if (!granted) {
    // A "no" exits 1, as may-send-clicks' "not now" does.
    Json extra = {{"granted", false}};
    return Fail(o, kExitReply, PL_ERROR_ACCESS_DENIED, text, &extra);
  }
  PrintOk(o, text, {{"granted", true}});
  return 0;
}

int MaySendClicks(const Options& o, Session* session) {
  if (int rc = session->Open(o)) return rc;
  Status s = session->client().CheckSendClickToZorm();
  bool notNow = s.kind == Status::kReply && s.code == PL_ERROR_ACCESS_DENIED;  // 5: not now
  if (notNow) {
    Json extra = {{"permitted", false}};
    return Fail(o, kExitReply, PL_ERROR_ACCESS_DENIED, "not now (5): the click table may not be fetched this hour", &extra);
  }
  if (!s.ok()) return Fail(s, o);
  PrintOk(o, "permitted: this client may fetch the click table now", {{"permitted", true}});
  return 0;
}

int Clicks(const Options& o, Session* session) {
  if (int rc = session->Open(o)) return rc;
  zads_client::ClickData d;
  Status s = session->client().GetAdsClickData(&d);
  if (!s.ok()) return Fail(s, o);
  if (o.json) {
    Json rows = Json::array();
    for (const auto& r : d.rows) {
      rows.push_back({{"ad", r.adId}, {"clicks", r.clicks}, {"shows", r.shows}, {"records", r.reports}});
    }
    PrintOk(o, "", {{"drained", true}, {"reports", d.reportCount}, {"rows", rows}});
    return 0;
  }
  std::vector<std::vector<std::string>> rows = {{"AD", "CLICKS", "SHOWS", "RECORDS"}};
  for (const auto& r : d.rows) {
    rows.push_back({std::to_string(r.adId), std::to_string(r.clicks), std::to_string(r.shows),
                    std::to_string(r.reports)});
  }
  PrintTable(rows);
  std::printf("(%zu rows drained: the engine's click table is now empty; %u reports since the previous drain)\n",
              d.rows.size(), d.reportCount);
  return 0;
}

bool ParseRecord(const std::string& text, zads_client::ClickReportRecord* r) {
  uint64_t v[3];
  size_t start = 0;
  for (int i = 0; i < 3; ++i) {
    // The first two fields end at a colon and the last takes the rest. For "7:3:120" the starts
    // are 0, 2 and 4, giving 7, 3 and 120. A missing colon fails, and r is written only once all
    // three have parsed.
    size_t end = i < 2 ? text.find(':', start) : text.size();
    if (end == std::string::npos) return false;
    if (!ParseDecimal(text.substr(start, end - start), 0xFFFFFFFFull, &v[i])) return false;
    start = end + 1;
  }
  *r = {static_cast<uint32_t>(v[0]), static_cast<uint32_t>(v[1]), static_cast<uint32_t>(v[2])};
  return true;
}

int Report(const Options& o, Session* session) {
  std::vector<zads_client::ClickReportRecord> records;
  for (const auto& a : o.args) {
    zads_client::ClickReportRecord r;
    if (!ParseRecord(a, &r)) return FailUsage(o, "not AD:CLICKS:SHOWS (decimal numbers): " + a);
    records.push_back(r);
  }
  if (int rc = session->Open(o)) return rc;
  uint32_t seed = o.haveSeed ? o.seed : PL_GetTickCount() ^ 0x5A5A1234u;
  uint8_t mode = o.tripleDes ? 1 : 0;
  // Reports of at most 38 records each; one key per report.
  size_t sent = 0, reports = 0;
  do {
    size_t n = records.size() - sent < zads_client::kMaxReportRecords ? records.size() - sent
                                                                      : zads_client::kMaxReportRecords;
    std::vector<zads_client::ClickReportRecord> part(records.begin() + sent, records.begin() + sent + n);
    Status s = session->client().SendClickInfo(seed + static_cast<uint32_t>(reports), mode, part);
    if (!s.ok()) return Fail(s, o);
    sent += n;
    ++reports;
  } while (sent < records.size());
  char text[128];
  std::snprintf(text, sizeof text, "sent %zu records in %zu report(s), %s", records.size(), reports,
                mode ? "triple DES" : "DES");
  PrintOk(o, text, {{"records", records.size()}, {"reports", reports}, {"cipher", mode ? "3des" : "des"}});
  return 0;
}

// Never opens the Session, so it works without a reachable engine.
int Log(const Options& o, Session*) { return RunLog(o); }

struct Entry {
  const char* name;
  int (*run)(const Options& o, Session* session);
};

// A new command needs a row here to be reachable. RunCommand compares names exactly, including
// case.
const Entry kCommands[] = {
    {"versions", Versions}, {"ls", Ls}, {"stat", Stat}, {"status", StatusCommand},
    {"get", Get}, {"get-pack", GetPack}, {"put", Put}, {"put-pack", PutPack},
    {"rm", Rm}, {"clear", Clear}, {"elect", Elect}, {"finish-upload", Finish},
    {"may-send-clicks", MaySendClicks}, {"clicks", Clicks}, {"report", Report},
    {"keepalive", KeepAlive}, {"reboot", Reboot}, {"log", Log},
};

// Splits a batch line into words: blanks separate, '...' and "..." quote,
// a backslash escapes the next character; # starts a comment.
bool SplitLine(const std::string& line, std::vector<std::string>* words) {
  words->clear();
  std::string word;
  bool inWord = false;
  char quote = 0;
  for (size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (quote) {
      if (c == quote) {
        quote = 0;
      } else if (c == '\\' && quote == '"' && i + 1 < line.size()) {
        // Inside double quotes a backslash takes the next character as it is, even a quote. Inside
        // single quotes it is an ordinary character, as it is at the end of a line.
        word.push_back(line[++i]);
      } else {
        word.push_back(c);
      }
    } else if (c == '\'' || c == '"') {
      quote = c;
      inWord = true;
    } else if (c == '\\' && i + 1 < line.size()) {
      word.push_back(line[++i]);
      inWord = true;
    } else if (c == ' ' || c == '\t' || c == '\r') {
      // Runs of blanks add no empty words. The carriage return counts as a blank so that lines
      // ending in CR LF work.
      if (inWord) words->push_back(word);
      word.clear();
      inWord = false;
    } else if (c == '#' && !inWord) {
      // A # starts a comment only between words; in a#b it is part of the word.
      break;
    } else {
      word.push_back(c);
      inWord = true;
    }
  }
  // The quote was never closed. Words found so far stay in the vector, so callers must go by the
  // result.
  if (quote) return false;
  if (inWord) words->push_back(word);
  return true;
}

}  // namespace

int RunCommand(const Options& o, Session* session) {
  for (const Entry& e : kCommands) {
    if (o.command == e.name) return e.run(o, session);
  }
  return FailUsage(o, "unknown command " + o.command);
}

int RunBatch(const Options& global) {
  Session session(global);
  session.batch = true;
  std::string line;
  unsigned number = 0;
  while (std::getline(std::cin, line)) {
    ++number;
    std::vector<std::string> words;
    if (!SplitLine(line, &words)) {
      return FailUsage(global, "batch line " + std::to_string(number) + ": unbalanced quote");
    }
    if (words.empty()) continue;
    words.insert(words.begin(), "zads");
    Options o = global;
    o.args.clear();
    int rc = ParseCommandLine(words, &o, true);
    if (rc == 0) continue;  // --help of a command
    if (rc > 0) return rc;
    if (o.server != global.server || o.port != global.port || o.source != global.source) {
      return FailUsage(global, "batch line " + std::to_string(number) +
                                   ": --server, --port and --source go before `batch`: its commands "
                                   "share one connection");
    }
    rc = RunCommand(o, &session);
    if (rc != 0) {
      std::fprintf(stderr, "zads: batch stopped at line %u (%s)\n", number, line.c_str());
      return rc;
    }
  }
  return 0;
}

}  // namespace zads_tool
