// The engine's sections of /status.json, from the document the engine
// library writes (its form: src/engine/status_view.h). The engine carries
// names as the store's GBK bytes in hex; they become UTF-8 here.
#include "engine_status.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_set>

#include "base/counters.h"
#include "platform/errors.h"
#include "platform/host_support.h"

namespace {

using nlohmann::json;

void Append(void* sink, const char* data, size_t size) {
  static_cast<std::string*>(sink)->append(data, size);
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// A name from the engine's hex as UTF-8 ("" for anything else than hex).
std::string Name(const json& hex) {
  const std::string& h = hex.get_ref<const std::string&>();
  std::string gbk;
  for (size_t i = 0; i + 1 < h.size(); i += 2) {
    const int hi = HexDigit(h[i]), lo = HexDigit(h[i + 1]);
    if (hi < 0 || lo < 0) return "";
    gbk += static_cast<char>(hi * 16 + lo);
  }
  return PL_GbkToUtf8(gbk);
}

// An IPv4 address the engine keeps in network order.
std::string Address(uint32_t networkOrder) {
  unsigned char b[4];
  std::memcpy(b, &networkOrder, sizeof b);
  char text[16];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
  return text;
}

uint16_t Port(uint16_t networkOrder) {
  unsigned char b[2];
  std::memcpy(b, &networkOrder, sizeof b);
  return static_cast<uint16_t>(b[0] << 8 | b[1]);
}

// "high-low", as the engine's log prints a version pair.
std::string Version(const json& row) {
  char text[32];
  std::snprintf(text, sizeof text, "%d-%d", static_cast<int32_t>(row.at("high").get<uint32_t>()),
                static_cast<int32_t>(row.at("low").get<uint32_t>()));
  return text;
}

json FileRow(const json& row, std::string name) {
  return {{"name", std::move(name)},
          {"version", Version(row)},
          {"size", row.at("size")},
          {"lastWrite", row.at("lastWrite")}};
}

json Empty() {
  return {{"clients", {{"count", 0}, {"rows", json::array()}}},
          {"catalogue", {{"ads", json::array()}, {"packages", json::array()}, {"uploads", json::array()}}},
          {"elections",
           {{"externalDownloadPermit", nullptr},
            {"clickSendPermit", nullptr},
            {"uploadLock", {{"held", false}, {"holder", nullptr}, {"since", nullptr}}},
            {"nextRearm", nullptr},
            {"nextIdleSweep", nullptr}}},
          {"clicks", {{"reportsSinceFetch", 0}, {"rows", json::array()}}}};
}

json Clients(const json& doc) {
  const uint32_t tick = doc.at("tick").get<uint32_t>();
  const uint32_t now = doc.at("now").get<uint32_t>();
  json rows = json::array();
  for (const json& c : doc.at("clients")) {
    const uint32_t last = c.at("lastActive").get<uint32_t>();
    const uint32_t connectedAt = c.at("connectedAt").get<uint32_t>();
    // Never stamped: idle since admission. The tick count wraps; the
    // difference does not.
    const uint32_t ago = last != 0 ? (tick - last) / 1000 : (now > connectedAt ? now - connectedAt : 0);
    const std::string upload = Name(c.at("upload"));
    const std::string download = Name(c.at("download"));
    const char* activity = !upload.empty() ? "uploading" : !download.empty() ? "downloading" : "idle";
    const bool busy = !upload.empty() || !download.empty();
    rows.push_back({{"address", Address(c.at("address").get<uint32_t>())},
                    {"port", Port(c.at("port").get<uint16_t>())},
                    {"connectedAt", connectedAt},
                    {"lastActiveSecondsAgo", ago},
                    {"activity", activity},
                    {"name", !upload.empty() ? upload : download},
                    {"bytes", busy ? c.at("progress").get<uint32_t>() : 0u}});
  }
  const size_t count = rows.size();
  return {{"count", count}, {"rows", std::move(rows)}};
}

json Catalogue(const json& doc) {
  json ads = json::array(), packages = json::array(), uploads = json::array();
  for (const json& a : doc.at("ads")) ads.push_back(FileRow(a, Name(a.at("name"))));
  for (const json& p : doc.at("packages")) packages.push_back(FileRow(p, p.at("name").get<std::string>()));
  std::unordered_set<uint32_t> online;
  for (const json& c : doc.at("clients")) online.insert(c.at("address").get<uint32_t>());
  for (const json& u : doc.at("uploads")) {
    const uint32_t owner = u.at("owner").get<uint32_t>();
    const bool connected = online.count(owner) != 0;
    uploads.push_back({{"name", Name(u.at("name"))},
                       {"owner", Address(owner)},
                       {"ownerConnected", connected},
                       {"spoiled", u.at("spoiled")}});
  }
  return {{"ads", std::move(ads)}, {"packages", std::move(packages)}, {"uploads", std::move(uploads)}};
}

json Elections(const json& doc) {
  const json& e = doc.at("election");
  const json& t = doc.at("timer");
  auto permit = [&](const char* key) { return e.at(key).get<int32_t>() == 1 ? "free" : "taken"; };
  const bool held = e.at("uploadLock").get<int32_t>() == 1;
  const uint32_t since = e.at("since").get<uint32_t>();
  json lock = {{"held", held},
               {"holder", held ? json(Address(e.at("holder").get<uint32_t>())) : json(nullptr)},
               {"since", held && since != 0 ? json(since) : json(nullptr)}};
  return {{"externalDownloadPermit", permit("externalDownloadPermit")},
          {"clickSendPermit", permit("clickSendPermit")},
          {"uploadLock", std::move(lock)},
          {"nextRearm", t.at("nextRearm")},
          {"nextIdleSweep", t.at("nextIdleSweep")}};
}

json Clicks(const json& doc) {
  const json& c = doc.at("clicks");
  json rows = json::array();
  for (const json& r : c.at("rows")) {
    rows.push_back({{"adId", r.at(0)}, {"clicks", r.at(1)}, {"shows", r.at(2)}});
  }
  return {{"reportsSinceFetch", c.at("reports")}, {"rows", std::move(rows)}};
}

// The store's failures: the counts by call from the block (they outlive
// the engine's runs), the recent ones from the engine's document (none
// without it).
json Store(PL_CounterBlock* block, const json* doc) {
  json failures = json::object();
  for (uint32_t i = 0; i < counters::kStoreCallCount; ++i) {
    failures[counters::kStoreCallNames[i]] =
        block != nullptr ? PL_CountRead(block, counters::kStoreFailure0 + i) : 0;
  }
  json recent = json::array();
  if (doc != nullptr && doc->contains("storeFailures")) {
    for (const json& f : doc->at("storeFailures")) {
      const uint32_t code = f.at("code").get<uint32_t>();
      recent.push_back({{"at", f.at("at")},
                        {"call", f.at("call")},
                        {"name", Name(f.at("name"))},
                        {"code", code},
                        {"meaning", PL_ErrorMeaning(code)}});
    }
  }
  return {{"failures", std::move(failures)}, {"recent", std::move(recent)}};
}

}  // namespace

bool HOST_ReadEngineStatus(PL_CounterBlock* block, json* out) {
  *out = Empty();
  (*out)["store"] = Store(block, nullptr);
  PL_StatusWriter write = block != nullptr ? block->status.load(std::memory_order_acquire) : nullptr;
  if (write == nullptr) return false;
  std::string text;
  if (!write(Append, &text)) return false;
  const json doc = json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object() || doc.value("format", 0) != 1) return false;
  try {
    json sections;
    sections["clients"] = Clients(doc);
    sections["catalogue"] = Catalogue(doc);
    sections["elections"] = Elections(doc);
    sections["clicks"] = Clicks(doc);
    sections["store"] = Store(block, &doc);
    *out = std::move(sections);
  } catch (const json::exception&) {
    return false;  // a library of another make: the sections stay empty
  }
  return true;
}
