// The engine's status document (engine/status_view.h).
#include "engine/status_view.h"

#include <cstring>
#include <vector>

#include <nlohmann/json.hpp>

#include "protocol/commands.h"
#include "store/ad_store.h"
#include "store/store_failures.h"

namespace {

using nlohmann::json;

// The bytes of a name up to its NUL (at most `field`), as lowercase hex.
std::string Hex(const char* name, size_t field) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < field && name[i] != '\0'; ++i) {
    const auto b = static_cast<unsigned char>(name[i]);
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

// The size and last write of a store file, null each when it has none.
void PutFacts(json* row, AdStoreRecord* store, const char* name) {
  PL_FileFacts facts{};
  if (store != nullptr && FDM_StoreFileFacts(store, name, false, &facts) == 0) {
    (*row)["size"] = facts.size;
    (*row)["lastWrite"] = facts.lastWrite;
  } else {
    (*row)["size"] = nullptr;
    (*row)["lastWrite"] = nullptr;
  }
}

json Clients(ClientTableRecord* table) {
  std::vector<ClientRow> rows;
  RSM_CopyClients(table, &rows);
  json out = json::array();
  for (const ClientRow& r : rows) {
    out.push_back({{"address", r.address},
                   {"port", r.port},
                   {"connectedAt", r.connectedAt},
                   {"lastActive", r.lastActive},
                   {"download", Hex(r.download, sizeof r.download)},
                   {"upload", Hex(r.upload, sizeof r.upload)},
                   {"progress", r.progress}});
  }
  return out;
}

json Ads(EngineParts* parts) {
  std::vector<AdCatalogueEntry> entries(kCatalogueRows);
  uint32_t count = 0;
  parts->catalogue.GetAdVersions(entries.data(), &count);
  json out = json::array();
  for (uint32_t i = 0; i < count; ++i) {
    const AdCatalogueEntry& e = entries[i];
    char name[sizeof e.name + 1] = {};
    std::memcpy(name, e.name, sizeof e.name);
    json row = {{"name", Hex(name, sizeof e.name)},
                {"high", e.version.high},
                {"low", e.version.low}};
    PutFacts(&row, parts->store, name);
    out.push_back(std::move(row));
  }
  return out;
}

json Packages(EngineParts* parts) {
  VersionPair cln{}, srv{};
  parts->catalogue.GetClnPakVersion(&cln);
  parts->catalogue.GetSrvPakVersion(&srv);
  json out = json::array();
  for (const auto& [name, v] : {std::pair{kClnPakName, cln}, std::pair{kSrvPakName, srv}}) {
    json row = {{"name", name}, {"high", v.high}, {"low", v.low}};
    PutFacts(&row, parts->store, name);
    out.push_back(std::move(row));
  }
  return out;
}

json Uploads(EngineParts* parts) {
  json out = json::array();
  if (parts->store == nullptr) return out;
  std::vector<UploadRecord> records;
  FDM_ListUploads(parts->store, &records);
  for (const UploadRecord& r : records) {
    out.push_back({{"name", Hex(r.name, sizeof r.name)}, {"owner", r.owner}, {"spoiled", r.spoiled}});
  }
  return out;
}

json Election(const ElectionTokens& t) {
  // Loads only: the view never takes, re-arms or releases a token.
  return {{"externalDownloadPermit", t.externalDownloadPermit.load(std::memory_order_relaxed)},
          {"clickSendPermit", t.clickSendPermit.load(std::memory_order_relaxed)},
          {"uploadLock", t.uploadLockFlag.load(std::memory_order_relaxed)},
          {"holder", t.uploadLockHolder.load(std::memory_order_relaxed)},
          {"since", t.uploadLockSince.load(std::memory_order_relaxed)}};
}

json Timer(const KeptState& kept) {
  constexpr uint32_t kPeriodSeconds = kTimerPeriodMs / 1000;
  const uint32_t last = kept.lastTickAt.load(std::memory_order_relaxed);
  const uint32_t ticks = kept.timerTicks.load(std::memory_order_relaxed);
  // The tick that brings the count to kRearmTicks re-arms the permits.
  const uint32_t toRearm = ticks < kRearmTicks ? kRearmTicks - ticks : 1;
  return {{"lastTickAt", last},
          {"ticks", ticks},
          {"periodSeconds", kPeriodSeconds},
          {"rearmTicks", kRearmTicks},
          {"nextIdleSweep", last + kPeriodSeconds},
          {"nextRearm", last + toRearm * kPeriodSeconds}};
}

json Clicks(EngineParts* parts) {
  std::vector<ClickRecord> rows;
  uint32_t reports = 0;
  parts->clicks.CopyRows(&rows, &reports);  // read, never drained
  json out = json::array();
  for (const ClickRecord& r : rows) out.push_back({r.ADId, r.TotalClick, r.TotalShow});
  return {{"reports", reports}, {"rows", std::move(out)}};
}

json StoreFailures() {
  std::vector<StoreFailure> failures;
  FDM_RecentFailures(&failures);
  json out = json::array();
  for (const StoreFailure& f : failures) {
    out.push_back({{"at", f.at},
                   {"call", counters::kStoreCallNames[f.call]},
                   {"name", Hex(f.name, sizeof f.name)},
                   {"code", f.code}});
  }
  return out;
}

}  // namespace

std::string ENG_StatusDocument(ClientTableRecord* clients, EngineParts* parts, KeptState* kept) {
  json doc;
  doc["format"] = 1;
  doc["now"] = PL_GetUnixTime();
  doc["tick"] = PL_GetTickCount();
  doc["clients"] = Clients(clients);
  doc["ads"] = Ads(parts);
  doc["packages"] = Packages(parts);
  doc["uploads"] = Uploads(parts);
  doc["election"] = Election(kept->election);
  doc["timer"] = Timer(*kept);
  doc["clicks"] = Clicks(parts);
  doc["storeFailures"] = StoreFailures();
  return doc.dump();
}
