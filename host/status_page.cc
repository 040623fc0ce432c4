// The status page. Everything is drawn on the server from the status
// document: the tables, the bar chart of the click sums and the plots of
// the last hour (SVG polylines over the history's samples), so the page
// needs no asset and no script to be read. The script keeps it current.
#include "status_page.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <vector>

namespace {

using nlohmann::json;

// ---- reading the document: a missing or mistyped field is empty

const json& Field(const json& j, const char* key) {
  // A static null is returned, so the reference stays valid after the call. As null is no object,
  // lookups can be chained: a field of a missing field is null again, and the sections need no
  // checks of their own. Any other result refers into the document, which must outlive it.
  static const json kNull;
  if (!j.is_object()) return kNull;
  auto it = j.find(key);
  return it == j.end() ? kNull : *it;
}
std::string Str(const json& j, const char* key) {
  const json& v = Field(j, key);
  return v.is_string() ? v.get<std::string>() : "";
}
// Tells a missing number from a real 0, which Num cannot do. The sections ask this first wherever
// they show a dash for an unknown value.
bool Known(const json& j, const char* key) { return Field(j, key).is_number(); }
uint64_t Num(const json& j, const char* key) {
  const json& v = Field(j, key);
  // The order of the tests matters: the library counts an unsigned value as an integer too, and
  // reading one above the signed range as int64_t would make it negative and so 0. Negative
  // numbers become 0 and fractions are cut: -5 gives 0, 7.9 gives 7.
  if (v.is_number_unsigned()) return v.get<uint64_t>();
  if (v.is_number_integer()) return v.get<int64_t>() < 0 ? 0 : static_cast<uint64_t>(v.get<int64_t>());
  if (v.is_number_float()) return v.get<double>() < 0 ? 0 : static_cast<uint64_t>(v.get<double>());
  return 0;
}
double Real(const json& j, const char* key) {
  const json& v = Field(j, key);
  return v.is_number() ? v.get<double>() : 0.0;
}
bool Flag(const json& j, const char* key) {
  const json& v = Field(j, key);
  return v.is_boolean() && v.get<bool>();
}
const json& List(const json& j, const char* key) {
  // Static for the same reason as the null in Field: the caller gets a reference. A loop over a
  // missing list simply runs zero times.
  static const json kEmpty = json::array();
  const json& v = Field(j, key);
  return v.is_array() ? v : kEmpty;
}

// ---- formatting

// The server's local time: what the café's clock on the wall says.
std::string When(uint64_t unixTime) {
  // Zero stands for no time known and gives an empty string, not the first day of 1970.
  if (unixTime == 0) return "";
  static std::mutex mu;  // std::localtime's result is shared
  // Held until the return and not just for the call, because tm points into the shared result
  // until strftime has read it.
  std::lock_guard<std::mutex> hold(mu);
  const std::time_t t = static_cast<std::time_t>(unixTime);
  const std::tm* tm = std::localtime(&t);
  if (tm == nullptr) return std::to_string(unixTime);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", tm);
  return text;
}

// Shows the two largest units and cuts the rest. 3725 s gives "1 h 2 min": 3725 / 3600 is 1, and
// 3725 / 60 is 62, of which 62 % 60 leaves 2. 90061 s gives "1 d 1 h".
std::string Duration(uint64_t seconds) {
  char text[48];
  if (seconds < 60) {
    std::snprintf(text, sizeof text, "%" PRIu64 " s", seconds);
  } else if (seconds < 3600) {
    std::snprintf(text, sizeof text, "%" PRIu64 " min %" PRIu64 " s", seconds / 60, seconds % 60);
  } else if (seconds < 86400) {
    std::snprintf(text, sizeof text, "%" PRIu64 " h %" PRIu64 " min", seconds / 3600, seconds / 60 % 60);
  } else {
    std::snprintf(text, sizeof text, "%" PRIu64 " d %" PRIu64 " h", seconds / 86400, seconds / 3600 % 24);
  }
  return text;
}

// Steps by 1024, with the divisor written as a double so that the fraction survives: 1536 gives
// "1.5 KiB". Below 1024 the exact count is shown.
std::string Bytes(uint64_t n) {
  char text[32];
  if (n < 1024) {
    std::snprintf(text, sizeof text, "%" PRIu64 " B", n);
  } else if (n < 1024 * 1024) {
    std::snprintf(text, sizeof text, "%.1f KiB", n / 1024.0);
  } else if (n < 1024ull * 1024 * 1024) {
    std::snprintf(text, sizeof text, "%.1f MiB", n / (1024.0 * 1024));
  } else {
    std::snprintf(text, sizeof text, "%.2f GiB", n / (1024.0 * 1024 * 1024));
  }
  return text;
}

// Used for SVG coordinates and axis labels; one digit after the point is fine enough at the size
// of these drawings, so 12.34 gives "12.3".
std::string Fixed(double v, int digits = 1) {
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", digits, v);
  return text;
}

// A dotted IPv4 address as a number that sorts as addresses do.
uint64_t AddressKey(const std::string& dotted) {
  uint64_t key = 0;
  uint32_t part = 0;
  for (char c : dotted) {
    if (c == '.') {
      key = key * 256 + part;
      part = 0;
    } else if (c >= '0' && c <= '9') {
      part = part * 10 + static_cast<uint32_t>(c - '0');
    }
  }
  // No dot follows the last part, so it is added here.
  return key * 256 + part;
}

// Collects the page in one string. There are two ways in: the stream operators append as is, for
// the page's own markup and for formatted numbers, and Text escapes. A string from the document
// that goes through an operator, as in the attributes, must be passed through HtmlEscape by the
// caller. All of them return the object, so the two ways can be mixed in one chain.
class Html {
 public:
  Html& operator<<(const std::string& raw) {
    out_ += raw;
    return *this;
  }
  Html& operator<<(const char* raw) {
    out_ += raw;
    return *this;
  }
  // Text from the document: always escaped.
  Html& Text(const std::string& text) {
    out_ += HtmlEscape(text);
    return *this;
  }
  std::string& str() { return out_; }

 private:
  std::string out_;
};

// ---- sections

void EngineSection(Html& h, const json& doc) {
  const json& host = Field(doc, "host");
  const json& engine = Field(doc, "engine");
  const std::string state = Str(engine, "state");
  h << "<section id=\"engine\"><h2>Engine</h2><dl>";
  // The state is also part of a class name, which kStyle colours for the states it lists. A state
  // without a rule there is still shown, only without a colour; an empty one reads "unknown".
  h << "<dt>State</dt><dd><span class=\"state state-" << HtmlEscape(state) << "\">";
  h.Text(state.empty() ? "unknown" : state) << "</span>";
  if (!Str(engine, "reason").empty()) h << " &mdash; " << HtmlEscape(Str(engine, "reason"));
  h << "</dd><dt>Version</dt><dd>zads-host ";
  h.Text(Str(host, "version")) << "</dd>";
  h << "<dt>Up since</dt><dd>";
  // Both conditions are needed: a document may still carry a start time while the engine is in
  // another state, and its uptime would mislead then.
  if (Num(engine, "startedAt") != 0 && state == "listening") {
    h << When(Num(engine, "startedAt")) << " (" << Duration(Num(engine, "uptimeSeconds")) << ")";
  } else {
    h << "not running";
  }
  h << "</dd><dt>Host up since</dt><dd>" << When(Num(host, "startedAt")) << "</dd>";
  const json& restarts = Field(engine, "restarts");
  // The count is a field of its own and is not taken from the list below it, so the two may
  // differ.
  h << "<dt>Restarts</dt><dd>" << std::to_string(Num(restarts, "count"));
  const json& recent = List(restarts, "recent");
  if (!recent.empty()) {
    h << "<ul class=\"restarts\">";
    // newest first on the page
    for (auto it = recent.rbegin(); it != recent.rend(); ++it) {
      h << "<li>" << When(Num(*it, "at")) << " &mdash; ";
      h.Text(Str(*it, "why")) << "</li>";
    }
    h << "</ul>";
  }
  h << "</dd><dt>Listens on</dt><dd>";
  h.Text(Str(engine, "listenAddress")) << ", port " << std::to_string(Num(engine, "port")) << "</dd>";
  h << "<dt>Allowed clients</dt><dd>";
  h.Text(Str(engine, "allowedClients")) << "</dd></dl></section>\n";
}

// A row prepared for sorting. The address number and the text are computed once, not in every
// comparison. The pointer refers into the document's rows, so it is valid only as long as the
// document is there and unchanged.
struct ClientRow {
  const json* row;
  uint64_t address;
  std::string doing;
};

// Gives the text that is both shown and sorted by. It is not escaped, as names come in unchanged;
// ClientsSection escapes it for the attribute and for the cell. An activity other than the two
// transfers is shown under its own name.
std::string Doing(const json& row) {
  const std::string activity = Str(row, "activity");
  if (activity == "downloading") return "downloading " + Str(row, "name") + " at " + std::to_string(Num(row, "bytes"));
  if (activity == "uploading") {
    return "uploading " + Str(row, "name") + ", " + std::to_string(Num(row, "bytes")) + " bytes so far";
  }
  return activity.empty() ? "idle" : activity;
}

void ClientsSection(Html& h, const json& doc, const PageOptions& options) {
  const json& clients = Field(doc, "clients");
  const json& rows = List(clients, "rows");
  std::vector<ClientRow> sorted;
  sorted.reserve(rows.size());
  for (const json& r : rows) sorted.push_back({&r, AddressKey(Str(r, "address")), Doing(r)});
  // Each case returns if its column differs and otherwise breaks out to the address, which settles
  // ties. In the activity column fewer seconds ago come first, so ascending order starts with the
  // client active most recently.
  auto less = [&options](const ClientRow& a, const ClientRow& b) {
    switch (options.sort) {
      case PageOptions::Sort::kConnected:
        if (Num(*a.row, "connectedAt") != Num(*b.row, "connectedAt"))
          return Num(*a.row, "connectedAt") < Num(*b.row, "connectedAt");
        break;
      case PageOptions::Sort::kActive:
        if (Num(*a.row, "lastActiveSecondsAgo") != Num(*b.row, "lastActiveSecondsAgo"))
          return Num(*a.row, "lastActiveSecondsAgo") < Num(*b.row, "lastActiveSecondsAgo");
        break;
      case PageOptions::Sort::kDoing:
        if (a.doing != b.doing) return a.doing < b.doing;
        break;
      case PageOptions::Sort::kAddress:
        break;
    }
    return a.address < b.address;
  };
  std::stable_sort(sorted.begin(), sorted.end(), less);
  // Reversing the finished order turns the address order among equals round as well, just as the
  // script negates its whole comparison. Sorting in the browser and sorting on the server thus
  // agree.
  if (options.descending) std::reverse(sorted.begin(), sorted.end());

  // The document's own count wins; the number of rows stands in if it gives none.
  const uint64_t count = Known(clients, "count") ? Num(clients, "count") : rows.size();
  h << "<section id=\"clients\"><h2>Clients online (<span id=\"client-count\">" << std::to_string(count)
    << "</span>)</h2>";
  if (sorted.empty()) {
    h << "<p class=\"none\">No client is connected.</p></section>\n";
    return;
  }
  // One sortable column. The key goes into the link's sort parameter, where HOST_ParsePageOptions
  // must know it, and numeric tells the script whether to compare the cells' data-v as numbers or
  // as text.
  struct Column {
    const char* key;
    const char* title;
    PageOptions::Sort sort;
    bool numeric;
  };
  // The order here must match the order of the cells written below, since the script finds a row's
  // cell by the position of the clicked heading. The address must stay first, because the script
  // breaks ties on cell 0.
  static const Column kColumns[] = {{"address", "Address", PageOptions::Sort::kAddress, true},
                                    {"connected", "Connected since", PageOptions::Sort::kConnected, true},
                                    {"active", "Last active", PageOptions::Sort::kActive, true},
                                    {"doing", "Doing now", PageOptions::Sort::kDoing, false}};
  h << "<div class=\"scroll\"><table id=\"clients-table\"><thead><tr>";
  for (const Column& c : kColumns) {
    const bool current = options.sort == c.sort;
    // The link carries the order that a click should bring: descending if this column is now
    // sorted ascending, ascending in the two other cases (another column is current, or this one
    // is descending).
    const bool nextDescending = current && !options.descending;
    h << "<th";
    if (current) h << " aria-sort=\"" << (options.descending ? "descending" : "ascending") << "\"";
    h << "><a data-sort=\"" << c.key << "\" data-numeric=\"" << (c.numeric ? "1" : "0") << "\" href=\"?sort="
      << c.key << "&amp;dir=" << (nextDescending ? "desc" : "asc") << "#clients\">" << c.title << "</a></th>";
  }
  h << "</tr></thead><tbody>";
  for (const ClientRow& c : sorted) {
    const json& r = *c.row;
    const uint64_t ago = Num(r, "lastActiveSecondsAgo");
    // data-v holds the raw value that the script sorts by. The visible text would not do: as text,
    // "10 s ago" comes before "9 s ago".
    h << "<tr><td data-v=\"" << std::to_string(c.address) << "\">";
    h.Text(Str(r, "address")) << ":" << std::to_string(Num(r, "port")) << "</td><td data-v=\""
                              << std::to_string(Num(r, "connectedAt")) << "\">" << When(Num(r, "connectedAt"))
                              << "</td><td data-v=\"" << std::to_string(ago) << "\">" << Duration(ago)
                              << " ago</td><td class=\"doing doing-" << HtmlEscape(Str(r, "activity"))
                              << "\" data-v=\"" << HtmlEscape(c.doing) << "\">";
    h.Text(c.doing) << "</td></tr>";
  }
  h << "</tbody></table></div></section>\n";
}

// Serves packages, ads and rotated logs. withVersion governs the heading and the cell alike, so
// that the columns stay aligned. An entry without a name is shown by its file.
void FileTable(Html& h, const json& files, bool withVersion) {
  h << "<div class=\"scroll\"><table><thead><tr><th>Name</th>";
  if (withVersion) h << "<th>Version</th>";
  h << "<th>Size</th><th>Last write</th></tr></thead><tbody>";
  for (const json& f : files) {
    h << "<tr><td class=\"name\">";
    h.Text(Str(f, "name").empty() ? Str(f, "file") : Str(f, "name")) << "</td>";
    if (withVersion) {
      h << "<td>";
      h.Text(Str(f, "version")) << "</td>";
    }
    // A known size of 0 reads "0 B"; the dash is kept for a size that the document does not give.
    h << "<td>" << (Known(f, "size") ? Bytes(Num(f, "size")) : "&mdash;") << "</td><td>"
      << (Known(f, "lastWrite") ? When(Num(f, "lastWrite")) : "&mdash;") << "</td></tr>";
  }
  h << "</tbody></table></div>";
}

// The store calls that failed: the counts by call that are not 0, and the
// last few, newest first.
void StoreFailures(Html& h, const json& store) {
  const json& failures = Field(store, "failures");
  const json& recent = List(store, "recent");
  uint64_t total = 0;
  if (failures.is_object()) {
    for (auto it = failures.begin(); it != failures.end(); ++it) {
      // Only unsigned counts are added, by the same test as in the list below, so the total equals
      // the sum of the counts shown.
      if (it.value().is_number_unsigned()) total += it.value().get<uint64_t>();
    }
  }
  h << "<h3 id=\"store-failures\">Store failures (" << std::to_string(total) << ")</h3>";
  // Both have to be empty: the recent list may hold entries although the counts are missing or 0.
  if (total == 0 && recent.empty()) {
    h << "<p class=\"none\">None.</p>";
    return;
  }
  h << "<p class=\"failure-counts\">";
  bool first = true;
  // If the counts are missing, Field gave null, whose begin equals its end, so this loop is passed
  // over and the recent entries still follow.
  for (auto it = failures.begin(); it != failures.end(); ++it) {
    if (!it.value().is_number_unsigned() || it.value().get<uint64_t>() == 0) continue;
    if (!first) h << ", ";
    first = false;
    h.Text(it.key()) << " " << std::to_string(it.value().get<uint64_t>());
  }
  h << "</p><ul class=\"store-failures\">";
  for (auto it = recent.rbegin(); it != recent.rend(); ++it) {
    h << "<li>" << When(Num(*it, "at")) << " &mdash; ";
    h.Text(Str(*it, "call")) << " of <span class=\"name\">";
    h.Text(Str(*it, "name")) << "</span>: " << std::to_string(Num(*it, "code")) << " (";
    h.Text(Str(*it, "meaning")) << ")</li>";
  }
  h << "</ul>";
}

void CatalogueSection(Html& h, const json& doc) {
  const json& catalogue = Field(doc, "catalogue");
  const json& ads = List(catalogue, "ads");
  h << "<section id=\"catalogue\"><h2>Catalogue (" << std::to_string(ads.size()) << " ads)</h2>";
  h << "<h3>Packages</h3>";
  FileTable(h, List(catalogue, "packages"), true);
  h << "<h3>Ads</h3>";
  if (ads.empty()) {
    h << "<p class=\"none\">The catalogue holds no ad.</p>";
  } else {
    // Ads and packages share one layout. The ads get a sentence in place of an empty table, while
    // the packages above keep their table heading even with no rows.
    FileTable(h, ads, true);
  }
  const json& uploads = List(catalogue, "uploads");
  h << "<h3>Uploads in progress (" << std::to_string(uploads.size()) << ")</h3>";
  if (uploads.empty()) {
    h << "<p class=\"none\">None.</p>";
  } else {
    h << "<ul>";
    for (const json& u : uploads) {
      h << "<li><span class=\"name\">";
      h.Text(Str(u, "name")) << "</span> from ";
      h.Text(Str(u, "owner"));
      // A missing flag counts as false, so an upload without this field is shown as not connected.
      if (!Flag(u, "ownerConnected")) h << " (not connected)";
      // The field is the error code itself, with 0 for an upload that is not spoiled.
      if (Num(u, "spoiled") != 0) h << " &mdash; spoiled by error " << std::to_string(Num(u, "spoiled"));
      h << "</li>";
    }
    h << "</ul>";
  }
  StoreFailures(h, Field(doc, "store"));
  h << "</section>\n";
}

void ElectionsSection(Html& h, const json& doc) {
  const json& e = Field(doc, "elections");
  // Writes one permit as a term and its description. The title is the page's own text and goes in
  // raw; a state that is neither free nor taken comes from the document and is escaped.
  auto permit = [&](const char* title, const char* key) {
    const std::string state = Str(e, key);
    h << "<dt>" << title << "</dt><dd>";
    if (state == "free") {
      h << "free: the next client that asks takes it";
    } else if (state == "taken") {
      h << "taken until the next re-arm";
    } else {
      h.Text(state.empty() ? "unknown" : state);
    }
    h << "</dd>";
  };
  h << "<section id=\"elections\"><h2>Elections</h2><dl>";
  permit("Fetching a new ad system", "externalDownloadPermit");
  permit("Forwarding the click sums", "clickSendPermit");
  const json& lock = Field(e, "uploadLock");
  h << "<dt>Upload lock</dt><dd>";
  // The holder and the time are shown only while the lock is held, so leftovers of an earlier
  // holder do not appear beside "free".
  if (Flag(lock, "held")) {
    h << "held by ";
    h.Text(Str(lock, "holder"));
    if (Known(lock, "since")) h << " since " << When(Num(lock, "since"));
  } else {
    h << "free";
  }
  h << "</dd><dt>Next hourly re-arm</dt><dd>" << (Known(e, "nextRearm") ? When(Num(e, "nextRearm")) : "&mdash;")
    << "</dd><dt>Next idle sweep</dt><dd>"
    << (Known(e, "nextIdleSweep") ? When(Num(e, "nextIdleSweep")) : "&mdash;") << "</dd></dl></section>\n";
}

// The click sums as horizontal bars: the busiest ads by shows, clicks and
// shows side by side on one scale; the whole table below.
void ClicksSection(Html& h, const json& doc) {
  // Bounds the height of the chart; the table under it lists all rows.
  constexpr size_t kBars = 20;
  const json& clicks = Field(doc, "clicks");
  const json& rows = List(clicks, "rows");
  h << "<section id=\"clicks\"><h2>Click sums</h2><p>Reports since the last fetch: <b>"
    << std::to_string(Num(clicks, "reportsSinceFetch")) << "</b>; " << std::to_string(rows.size())
    << " ads in the table.</p>";
  if (rows.empty()) {
    h << "<p class=\"none\">The table holds no sums.</p></section>\n";
    return;
  }
  // Pointers are sorted, not the rows, so the table below keeps the document's order. The sort is
  // stable: ads with equal sums stay in that order too.
  std::vector<const json*> top;
  for (const json& r : rows) top.push_back(&r);
  std::stable_sort(top.begin(), top.end(), [](const json* a, const json* b) {
    return Num(*a, "shows") + Num(*a, "clicks") > Num(*b, "shows") + Num(*b, "clicks");
  });
  if (top.size() > kBars) top.resize(kBars);
  // Starts at 1 so that a table whose sums are all 0 does not divide by zero. The scale is taken
  // after the cut to kBars, so it fits the rows that are drawn.
  uint64_t most = 1;
  for (const json* r : top) most = std::max({most, Num(*r, "shows"), Num(*r, "clicks")});
  // 22 units for each ad and 24 more for the legend under the last one: 3 ads give a height of 90.
  // In the width, 70 units to the right of the bars leave room for the figures.
  const int rowHeight = 22, labelWidth = 90, barWidth = 480, height = rowHeight * static_cast<int>(top.size()) + 24;
  h << "<svg class=\"bars\" role=\"img\" aria-label=\"clicks and shows per ad\" viewBox=\"0 0 "
    << std::to_string(labelWidth + barWidth + 70) << " " << std::to_string(height)
    << "\" preserveAspectRatio=\"xMinYMin meet\">";
  int y = 4;
  for (const json* r : top) {
    // Converted before the multiplication, so that the width keeps its fraction and the product
    // cannot overflow an integer. With a largest value of 200, 50 shows give 50 * 480 / 200 = 120
    // units.
    const double shows = static_cast<double>(Num(*r, "shows")) * barWidth / most;
    const double clicksW = static_cast<double>(Num(*r, "clicks")) * barWidth / most;
    h << "<text x=\"" << std::to_string(labelWidth - 6) << "\" y=\"" << std::to_string(y + 14)
      << "\" text-anchor=\"end\">ad " << std::to_string(Num(*r, "adId")) << "</text>";
    h << "<rect class=\"shows\" x=\"" << std::to_string(labelWidth) << "\" y=\"" << std::to_string(y)
      << "\" width=\"" << Fixed(shows) << "\" height=\"9\"><title>" << std::to_string(Num(*r, "shows"))
      << " shows</title></rect>";
    // The second bar starts 10 units down. With heights of 9 this leaves 1 unit between the pair
    // and 3 before the next ad's row.
    h << "<rect class=\"clicks\" x=\"" << std::to_string(labelWidth) << "\" y=\"" << std::to_string(y + 10)
      << "\" width=\"" << Fixed(clicksW) << "\" height=\"9\"><title>" << std::to_string(Num(*r, "clicks"))
      << " clicks</title></rect>";
    // The figures stand 4 units after the longer of the two bars, so neither bar runs under them.
    h << "<text class=\"value\" x=\"" << Fixed(labelWidth + std::max(shows, clicksW) + 4) << "\" y=\""
      << std::to_string(y + 14) << "\">" << std::to_string(Num(*r, "clicks")) << " / "
      << std::to_string(Num(*r, "shows")) << "</text>";
    y += rowHeight;
  }
  // y has moved past the last row by now, so the legend lands in the 24 extra units of the height.
  h << "<g class=\"legend\"><rect class=\"shows\" x=\"" << std::to_string(labelWidth) << "\" y=\""
    << std::to_string(y + 4) << "\" width=\"10\" height=\"9\"/><text x=\"" << std::to_string(labelWidth + 14)
    << "\" y=\"" << std::to_string(y + 13) << "\">shows</text><rect class=\"clicks\" x=\""
    << std::to_string(labelWidth + 70) << "\" y=\"" << std::to_string(y + 4)
    << "\" width=\"10\" height=\"9\"/><text x=\"" << std::to_string(labelWidth + 84) << "\" y=\""
    << std::to_string(y + 13) << "\">clicks</text></g></svg>";
  h << "<details><summary>Every ad's sums</summary><div class=\"scroll\"><table><thead><tr><th>Ad id</th>"
       "<th>Clicks</th><th>Shows</th></tr></thead><tbody>";
  for (const json& r : rows) {
    h << "<tr><td>" << std::to_string(Num(r, "adId")) << "</td><td>" << std::to_string(Num(r, "clicks"))
      << "</td><td>" << std::to_string(Num(r, "shows")) << "</td></tr>";
  }
  h << "</tbody></table></div></details></section>\n";
}

void LogSection(Html& h, const json& doc) {
  const json& log = Field(doc, "log");
  h << "<section id=\"log\"><h2>Log</h2><p>";
  // Falls back to the usual file name, so that the line is never without a subject.
  h.Text(Str(log, "file").empty() ? "zadslog.log" : Str(log, "file"))
      << ": " << Bytes(Num(log, "size")) << "</p>";
  const json& rotated = List(log, "rotated");
  if (!rotated.empty()) {
    h << "<details><summary>" << std::to_string(rotated.size()) << " rotated files</summary>";
    FileTable(h, rotated, false);
    h << "</details>";
  }
  const json& tail = List(log, "tail");
  h << "<h3>The last " << std::to_string(tail.size()) << " records</h3><pre class=\"tail\">";
  for (const json& line : tail) {
    // Records are log text and so are escaped; an element that is not a string is left out.
    if (line.is_string()) h.Text(line.get<std::string>()) << "\n";
  }
  h << "</pre></section>\n";
}

// One plot of the last hour: a polyline per series over the samples, on a
// scale from 0 to the largest value shown.
struct Series {
  // The label serves as legend text and as the data-series attribute. A value's index is its
  // sample, so series drawn together need equal lengths to line up in time; PlotsSection pads them
  // to that.
  std::string label;
  std::vector<double> values;
};

// Colours are handed out by position and start over after the last, so an eighth series has the
// colour of the first.
const char* const kPalette[] = {"#2b6cb0", "#c05621", "#2f855a", "#b83280", "#6b46c1", "#c53030", "#718096"};

void Plot(Html& h, const char* id, const char* title, const char* unit, const std::vector<Series>& series,
          size_t points) {
  constexpr int kWidth = 600, kHeight = 150, kLeft = 48, kTop = 8, kBottom = 22;
  double most = 0;
  for (const Series& s : series) {
    for (double v : s.values) most = std::max(most, v);
  }
  // With nothing above 0 the scale becomes 1, which avoids a division by zero and puts the lines
  // on the base line; the axis label still shows the true maximum.
  const double scale = most > 0 ? most : 1;
  h << "<figure class=\"plot\" id=\"" << id << "\"><figcaption>" << title << "</figcaption>";
  h << "<svg viewBox=\"0 0 " << std::to_string(kWidth) << " " << std::to_string(kHeight)
    << "\" role=\"img\" aria-label=\"" << title << "\">";
  // Leaves a plot area of 544 by 120 units: 600 less 48 for the labels and 8 at the right, 150
  // less 8 above and 22 below.
  const int plotW = kWidth - kLeft - 8, plotH = kHeight - kTop - kBottom;
  h << "<rect class=\"frame\" x=\"" << std::to_string(kLeft) << "\" y=\"" << std::to_string(kTop) << "\" width=\""
    << std::to_string(plotW) << "\" height=\"" << std::to_string(plotH) << "\"/>";
  h << "<text class=\"axis\" x=\"" << std::to_string(kLeft - 4) << "\" y=\"" << std::to_string(kTop + 10)
    << "\" text-anchor=\"end\">" << Fixed(most, most < 10 ? 1 : 0) << "</text>";
  h << "<text class=\"axis\" x=\"" << std::to_string(kLeft - 4) << "\" y=\"" << std::to_string(kTop + plotH)
    << "\" text-anchor=\"end\">0</text>";
  h << "<text class=\"axis\" x=\"" << std::to_string(kLeft) << "\" y=\"" << std::to_string(kHeight - 6)
    << "\">-60 min</text><text class=\"axis\" x=\"" << std::to_string(kLeft + plotW) << "\" y=\""
    << std::to_string(kHeight - 6) << "\" text-anchor=\"end\">now</text>";
  // the samples fill the hour from the right: the newest is at "now"
  const double step = points > 1 ? static_cast<double>(plotW) / static_cast<double>(points - 1) : 0;
  size_t colour = 0;
  for (const Series& s : series) {
    const size_t n = s.values.size();
    h << "<polyline class=\"series\" data-series=\"" << HtmlEscape(s.label) << "\" stroke=\""
      << kPalette[colour++ % (sizeof kPalette / sizeof kPalette[0])] << "\" points=\"";
    for (size_t i = 0; i < n; ++i) {
      // Counted back from the right edge at 592, so the newest sample is at "now" however few
      // there are. At 360 points the step is about 1.5 units: with two samples the older one is at
      // 590.5, and the rest of the hour stays blank.
      const double x = kLeft + plotW - step * static_cast<double>(n - 1 - i);
      // SVG's y grows downwards, so the value is subtracted from the base line at 128: the largest
      // value lands at 8, half of it at 68.
      const double y = kTop + plotH - s.values[i] / scale * plotH;
      if (i > 0) h << " ";
      h << Fixed(x) << "," << Fixed(y);
    }
    h << "\"/>";
  }
  h << "</svg>";
  if (series.size() > 1 || unit[0] != '\0') {
    h << "<p class=\"legend\">";
    // Restarted so that the legend goes through the palette in the same order as the lines did.
    colour = 0;
    for (const Series& s : series) {
      h << "<span><i style=\"background:" << kPalette[colour++ % (sizeof kPalette / sizeof kPalette[0])]
        << "\"></i>";
      h.Text(s.label) << "</span> ";
    }
    if (unit[0] != '\0') h << "<span class=\"unit\">" << unit << "</span>";
    h << "</p>";
  }
  h << "</figure>";
}

void PlotsSection(Html& h, const json& doc) {
  constexpr size_t kHourOfSamples = 360;
  const json& history = Field(doc, "history");
  const json& samples = List(history, "samples");
  const uint64_t interval = Num(history, "intervalSeconds");
  // The number of samples that fill an hour: an interval of 10 s gives 360, which is also assumed
  // if the document names no interval. It sets the spacing in Plot, not the number of samples
  // drawn.
  const size_t points = interval > 0 ? static_cast<size_t>(3600 / interval) : kHourOfSamples;
  Series clients{"clients", {}}, requests{"requests", {}}, in{"received", {}}, out{"sent", {}};
  std::vector<Series> closes;
  for (const json& s : samples) {
    clients.values.push_back(Real(s, "clients"));
    requests.values.push_back(Real(s, "requestsPerSecond"));
    in.values.push_back(Real(s, "receivedBytesPerSecond"));
    out.values.push_back(Real(s, "sentBytesPerSecond"));
    // The reasons are not known beforehand; each gets a series when it first appears in a sample.
    const json& byReason = Field(s, "closesPerMinute");
    if (byReason.is_object()) {
      for (auto it = byReason.begin(); it != byReason.end(); ++it) {
        auto found = std::find_if(closes.begin(), closes.end(), [&](const Series& c) { return c.label == it.key(); });
        if (found == closes.end()) {
          // This sample's client value is already in, hence the minus 1. A reason first seen in
          // the third sample gets two zeros, and its own value then follows as the third.
          closes.push_back({it.key(), std::vector<double>(clients.values.size() - 1, 0.0)});
          // The append may have moved the vector's storage and left the iterator invalid, so it is
          // set anew.
          found = closes.end() - 1;
        }
        found->values.push_back(it.value().is_number() ? it.value().get<double>() : 0.0);
      }
    }
    // Reasons absent from this sample get a 0 here. After each sample every series is thus as long
    // as the client series, which the padding for a new reason relies on.
    for (Series& c : closes) c.values.resize(clients.values.size(), 0.0);
  }
  h << "<section id=\"plots\"><h2>The last hour</h2>";
  if (samples.empty()) h << "<p class=\"none\">No samples yet: the first comes within "
                         << std::to_string(interval > 0 ? interval : 10) << " s of the start.</p>";
  h << "<div class=\"plots\">";
  Plot(h, "plot-clients", "Clients online", "", {clients}, points);
  Plot(h, "plot-requests", "Requests per second", "", {requests}, points);
  // Received and sent share one plot and so one scale, which makes them comparable by eye.
  Plot(h, "plot-bytes", "Bytes per second", "", {in, out}, points);
  Plot(h, "plot-closes", "Closes per minute by reason", "", closes, points);
  h << "</div></section>\n";
}

// Written into the page as it stands. The rules depend on class names built elsewhere: state- and
// doing- with a value from the document after them, and stale, which the script sets on the body
// when a refresh fails. The plot lines take their colours from kPalette instead.
constexpr char kStyle[] = R"css(
:root{color-scheme:light dark;--fg:#1a202c;--bg:#f7fafc;--card:#fff;--line:#e2e8f0;--muted:#718096}
@media (prefers-color-scheme:dark){:root{--fg:#e2e8f0;--bg:#171923;--card:#1a202c;--line:#2d3748;--muted:#a0aec0}}
*{box-sizing:border-box}
body{margin:0;font:14px/1.4 system-ui,-apple-system,"Segoe UI","Microsoft YaHei",sans-serif;color:var(--fg);background:var(--bg)}
header{display:flex;flex-wrap:wrap;gap:.5em 1.5em;align-items:baseline;padding:.6em 1em;border-bottom:1px solid var(--line);background:var(--card)}
header h1{margin:0;font-size:1.3em}
header .stamp{color:var(--muted)}
header nav a{margin-right:.8em}
main{display:grid;grid-template-columns:repeat(auto-fit,minmax(min(100%,30em),1fr));gap:1em;padding:1em}
section{background:var(--card);border:1px solid var(--line);border-radius:6px;padding:.4em 1em 1em;min-width:0}
section#clients,section#plots{grid-column:1/-1}
h2{font-size:1.1em;margin:.5em 0}
h3{font-size:1em;margin:.8em 0 .3em}
dl{display:grid;grid-template-columns:max-content 1fr;gap:.2em 1em;margin:0}
dt{color:var(--muted)}
dd{margin:0}
ul{margin:.2em 0;padding-left:1.2em}
.scroll{overflow:auto;max-height:36em}
table{border-collapse:collapse;width:100%}
th,td{text-align:left;padding:.15em .6em;border-bottom:1px solid var(--line);white-space:nowrap}
thead th{position:sticky;top:0;background:var(--card)}
th a{color:inherit;text-decoration:none}
th[aria-sort=ascending] a::after{content:" \25B4"}
th[aria-sort=descending] a::after{content:" \25BE"}
td.doing-downloading{color:#2b6cb0}
td.doing-uploading{color:#c05621}
.state{font-weight:600;padding:0 .4em;border-radius:3px}
.state-listening{background:#c6f6d5;color:#22543d}
.state-starting,.state-restarting{background:#fefcbf;color:#744210}
.state-stopped,.state-failed{background:#fed7d7;color:#742a2a}
.none{color:var(--muted)}
pre.tail{overflow:auto;font-size:12px;background:var(--bg);padding:.5em;margin:0;max-height:24em}
svg{width:100%;height:auto;display:block}
svg text{font-size:11px;fill:var(--fg)}
svg .axis{fill:var(--muted)}
svg .frame{fill:none;stroke:var(--line)}
svg .series{fill:none;stroke-width:1.5}
svg .shows{fill:#90cdf4}
svg .clicks{fill:#dd6b20}
.plots{display:grid;grid-template-columns:repeat(auto-fit,minmax(min(100%,26em),1fr));gap:1em}
figure{margin:0}
figcaption{font-weight:600;margin-bottom:.2em}
.legend span{margin-right:1em;white-space:nowrap}
.legend i{display:inline-block;width:.8em;height:.8em;margin-right:.3em;border-radius:2px}
.stale header{background:#fed7d7}
)css";

// Sorting in place (the links work without it) and a refresh of every
// section every 5 s: the new page is fetched and each section whose HTML
// changed is swapped, so nothing flickers and the scroll position stays.
constexpr char kScript[] = R"js(
(function(){
  "use strict";
  function sortClients(link){
    var table=document.getElementById("clients-table");
    if(!table)return false;
    var th=link.parentNode,col=Array.prototype.indexOf.call(th.parentNode.children,th);
    var desc=/dir=desc/.test(link.getAttribute("href"));
    var numeric=link.getAttribute("data-numeric")==="1";
    var body=table.tBodies[0],rows=Array.prototype.slice.call(body.rows);
    var key=function(r){var v=r.cells[col].getAttribute("data-v");return numeric?Number(v):v;};
    var addr=function(r){return Number(r.cells[0].getAttribute("data-v"));};
    rows.sort(function(a,b){var x=key(a),y=key(b);var c=x<y?-1:x>y?1:addr(a)-addr(b);return desc?-c:c;});
    var frag=document.createDocumentFragment();
    rows.forEach(function(r){frag.appendChild(r);});
    body.appendChild(frag);
    var heads=th.parentNode.children;
    for(var i=0;i<heads.length;i++){
      heads[i].removeAttribute("aria-sort");
      var a=heads[i].querySelector("a");
      if(a)a.setAttribute("href",a.getAttribute("href").replace(/dir=desc/,"dir=asc"));
    }
    th.setAttribute("aria-sort",desc?"descending":"ascending");
    var here=link.getAttribute("href");
    link.setAttribute("href",desc?here.replace(/dir=desc/,"dir=asc"):here.replace(/dir=asc/,"dir=desc"));
    history.replaceState(null,"",here);
    return true;
  }
  document.addEventListener("click",function(e){
    var a=e.target.closest&&e.target.closest("th a[data-sort]");
    if(a&&sortClients(a))e.preventDefault();
  });
  var busy=false;
  function refresh(){
    if(busy||document.hidden)return;
    busy=true;
    fetch(location.pathname+location.search,{cache:"no-store"}).then(function(r){
      if(!r.ok)throw new Error(r.status);
      return r.text();
    }).then(function(text){
      var next=new DOMParser().parseFromString(text,"text/html");
      document.querySelectorAll("main > section[id]").forEach(function(s){
        var n=next.getElementById(s.id);
        if(n&&n.innerHTML!==s.innerHTML)s.innerHTML=n.innerHTML;
      });
      var stamp=document.getElementById("stamp"),ns=next.getElementById("stamp");
      if(stamp&&ns)stamp.textContent=ns.textContent;
      document.body.classList.remove("stale");
    }).catch(function(){document.body.classList.add("stale");}).then(function(){busy=false;});
  }
  setInterval(refresh,5000);
})();
)js";

}  // namespace

// Covers element text and quoted attributes, hence both kinds of quote. Each character is looked
// at once, so the ampersand that a replacement brings in is not escaped again. Bytes of multibyte
// UTF-8 characters match no case and pass unchanged.
std::string HtmlEscape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// Takes the query's values as they come: an unknown or empty sort keeps the default of
// PageOptions, and any direction other than "desc" means ascending. The names must match the
// column keys in ClientsSection.
PageOptions HOST_ParsePageOptions(const std::string& sort, const std::string& dir) {
  PageOptions options;
  if (sort == "connected") options.sort = PageOptions::Sort::kConnected;
  if (sort == "active") options.sort = PageOptions::Sort::kActive;
  if (sort == "doing") options.sort = PageOptions::Sort::kDoing;
  options.descending = dir == "desc";
  return options;
}

std::string HOST_RenderStatusPage(const json& doc, const PageOptions& options) {
  Html h;
  // Room taken in advance to spare repeated growth while the sections append; a longer page still
  // grows past it.
  h.str().reserve(256 * 1024);
  const json& engine = Field(doc, "engine");
  h << "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
       "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
       "<noscript><meta http-equiv=\"refresh\" content=\"15\"></noscript>"
       "<title>zads: ";
  h.Text(Str(engine, "state").empty() ? "unknown" : Str(engine, "state"))
      << ", " << std::to_string(Num(Field(doc, "clients"), "count")) << " clients</title><style>" << kStyle
      << "</style></head><body>\n<header><h1>zads</h1><span class=\"stamp\" id=\"stamp\">as of "
      << When(Num(doc, "generatedAt"))
      << "</span><nav><a href=\"/status.json\">status.json</a><a href=\"/metrics\">metrics</a>"
         "<a href=\"/healthz\">health</a></nav></header>\n<main>\n";
  // The script's refresh matches sections by id and replaces the inside of those already on the
  // page. Each section is therefore written even when it has nothing to list, or it could not
  // appear later without a full reload.
  EngineSection(h, doc);
  ElectionsSection(h, doc);
  ClientsSection(h, doc, options);
  CatalogueSection(h, doc);
  ClicksSection(h, doc);
  LogSection(h, doc);
  PlotsSection(h, doc);
  // Style and script go in unescaped, so neither text may contain its own closing tag.
  h << "</main>\n<script>" << kScript << "</script>\n</body></html>\n";
  // Moves the text out of the local Html; returning the reference plainly would copy the whole
  // page.
  return std::move(h.str());
}
