// The status page drawn from status documents: the clients table (rows,
// what each client does, the order the links ask for), the escaping of
// everything that comes from the engine, the plots, and a document with
// sections missing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "status_page.h"

namespace {

using nlohmann::json;

size_t CountOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// The text between the first `from` and the next `to` after it.
std::string Between(const std::string& text, const std::string& from, const std::string& to) {
  size_t a = text.find(from);
  if (a == std::string::npos) return "";
  a += from.size();
  size_t b = text.find(to, a);
  return b == std::string::npos ? "" : text.substr(a, b - a);
}

json Client(const std::string& address, uint32_t connectedAt, uint32_t ago, const std::string& activity = "idle",
            const std::string& name = "", uint64_t bytes = 0) {
  return {{"address", address}, {"port", 40000}, {"connectedAt", connectedAt}, {"lastActiveSecondsAgo", ago},
          {"activity", activity}, {"name", name}, {"bytes", bytes}};
}

json Document(json rows) {
  json doc = {{"format", 1}, {"generatedAt", 1798960000}};
  doc["engine"] = {{"state", "listening"}, {"startedAt", 1798950000}, {"uptimeSeconds", 10000}};
  const size_t n = rows.size();
  doc["clients"] = {{"count", n}, {"rows", std::move(rows)}};
  return doc;
}

// The address cells of the clients table, in the page's order.
std::vector<std::string> AddressOrder(const std::string& page) {
  std::vector<std::string> order;
  const std::string body = Between(page, "<table id=\"clients-table\">", "</table>");
  for (size_t at = body.find("<tr><td"); at != std::string::npos; at = body.find("<tr><td", at + 1)) {
    const size_t start = body.find('>', at + 7) + 1;
    order.push_back(body.substr(start, body.find(':', start) - start));
  }
  return order;
}

TEST(StatusPage, NineHundredClientsAreEachARowWithWhatTheyDo) {
  json rows = json::array();
  for (int i = 0; i < 900; ++i) {
    const std::string address = "10.0." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 2);
    if (i % 100 == 7) {
      rows.push_back(Client(address, 1798959000, 2, "downloading", "ad" + std::to_string(i) + ".dat", 65536u * i));
    } else if (i == 450) {
      rows.push_back(Client(address, 1798959000, 0, "uploading", "ClnUpdatePak", 131072));
    } else {
      rows.push_back(Client(address, 1798959000, 30));
    }
  }
  const std::string page = HOST_RenderStatusPage(Document(rows), PageOptions());
  const std::string table = Between(page, "<tbody>", "</tbody>");
  EXPECT_EQ(CountOf(table, "<tr>"), 900u);
  EXPECT_NE(page.find("Clients online (<span id=\"client-count\">900</span>)"), std::string::npos);
  EXPECT_NE(page.find(">downloading ad107.dat at 7012352<"), std::string::npos);
  EXPECT_NE(page.find(">uploading ClnUpdatePak, 131072 bytes so far<"), std::string::npos);
  EXPECT_EQ(CountOf(table, ">downloading "), 9u);
  EXPECT_EQ(CountOf(table, ">idle<"), 890u);
}

TEST(StatusPage, EverythingFromTheEngineIsEscaped) {
  // store names cannot hold '<', but the page escapes as if they could
  const struct {
    std::string name, shown;
  } kCases[] = {
      {"x&amp;y", "x&amp;amp;y"},
      {"<script>alert(1)</script>.dat", "&lt;script&gt;alert(1)&lt;/script&gt;.dat"},
      {"a\"b'c.dat", "a&quot;b&#39;c.dat"},
      {"春天.dat", "春天.dat"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    json doc = Document(json::array({Client("10.0.0.2", 1, 0, "downloading", c.name, 5)}));
    doc["catalogue"] = {{"ads", {{{"name", c.name}, {"version", "1-0"}, {"size", 3}, {"lastWrite", 1}}}},
                        {"uploads", {{{"name", c.name}, {"owner", "10.0.0.2"}, {"ownerConnected", true}}}}};
    doc["log"] = {{"tail", {"opened " + c.name}}};
    doc["store"] = {{"failures", {{"scan", 1}}},
                    {"recent", {{{"at", 1}, {"call", "scan"}, {"name", c.name}, {"code", 5}, {"meaning", c.name}}}}};
    doc["engine"]["reason"] = c.name;
    doc["engine"]["allowedClients"] = c.name;
    const std::string page = HOST_RenderStatusPage(doc, PageOptions());
    if (c.name != c.shown) {
      EXPECT_EQ(page.find(c.name), std::string::npos) << "unescaped somewhere";
    }
    EXPECT_NE(page.find(">downloading " + c.shown + " at 5<"), std::string::npos);
    EXPECT_NE(page.find("data-v=\"downloading " + c.shown + " at 5\""), std::string::npos);
    EXPECT_NE(page.find("<td class=\"name\">" + c.shown + "</td>"), std::string::npos);
    EXPECT_NE(page.find("<span class=\"name\">" + c.shown + "</span>"), std::string::npos);
    EXPECT_NE(page.find("opened " + c.shown + "\n"), std::string::npos);
    EXPECT_NE(page.find("scan of <span class=\"name\">" + c.shown + "</span>: 5 (" + c.shown + ")</li>"),
              std::string::npos);
  }
}

TEST(StatusPage, StoreFailuresListTheCallsThatFailedAndTheLastOnesNewestFirst) {
  json doc = Document(json::array());
  doc["store"] = json::parse(R"({"failures": {"open_download": 0, "commit": 2, "scan": 1},
    "recent": [{"at": 1, "call": "commit", "name": "Old", "code": 112, "meaning": "disk full"},
               {"at": 2, "call": "scan", "name": "New.dat", "code": 5, "meaning": "access denied"}]})");
  const std::string page = HOST_RenderStatusPage(doc, PageOptions());
  const std::string section = Between(page, "<h3 id=\"store-failures\">", "</section>");
  EXPECT_EQ(section.rfind("Store failures (3)</h3>", 0), 0u) << section;
  EXPECT_NE(section.find(">commit 2, scan 1</p>"), std::string::npos) << section;  // calls at 0 left out
  const size_t newer = section.find("scan of <span class=\"name\">New.dat</span>: 5 (access denied)");
  const size_t older = section.find("commit of <span class=\"name\">Old</span>: 112 (disk full)");
  ASSERT_NE(newer, std::string::npos);
  ASSERT_NE(older, std::string::npos);
  EXPECT_LT(newer, older);

  doc["store"] = json::parse(R"({"failures": {"commit": 0}, "recent": []})");
  EXPECT_NE(HOST_RenderStatusPage(doc, PageOptions()).find("Store failures (0)</h3><p class=\"none\">None.</p>"),
            std::string::npos);
}

TEST(StatusPage, TheClientsTableSortsAsItsLinksAsk) {
  json rows = json::array({Client("10.0.0.10", 300, 5, "idle"), Client("10.0.0.9", 100, 50, "uploading", "b", 1),
                           Client("10.0.0.200", 200, 0, "downloading", "a", 2)});
  const struct {
    const char* sort;
    const char* dir;
    std::vector<std::string> order;
  } kCases[] = {
      {"", "", {"10.0.0.9", "10.0.0.10", "10.0.0.200"}},  // addresses as numbers, not text
      {"address", "desc", {"10.0.0.200", "10.0.0.10", "10.0.0.9"}},
      {"connected", "asc", {"10.0.0.9", "10.0.0.200", "10.0.0.10"}},
      {"active", "desc", {"10.0.0.9", "10.0.0.10", "10.0.0.200"}},
      {"doing", "asc", {"10.0.0.200", "10.0.0.10", "10.0.0.9"}},
      {"nonsense", "sideways", {"10.0.0.9", "10.0.0.10", "10.0.0.200"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.sort) + " " + c.dir);
    const std::string page = HOST_RenderStatusPage(Document(rows), HOST_ParsePageOptions(c.sort, c.dir));
    EXPECT_EQ(AddressOrder(page), c.order);
  }
  // the current column's link turns the order round; the others start ascending
  const std::string page = HOST_RenderStatusPage(Document(rows), HOST_ParsePageOptions("active", "asc"));
  EXPECT_NE(page.find("<th aria-sort=\"ascending\"><a data-sort=\"active\" data-numeric=\"1\" "
                      "href=\"?sort=active&amp;dir=desc#clients\">"),
            std::string::npos);
  EXPECT_NE(page.find("href=\"?sort=address&amp;dir=asc#clients\""), std::string::npos);
}

TEST(StatusPage, PlotsDrawEverySampleOfTheHour) {
  json doc = Document(json::array());
  json samples = json::array();
  for (int i = 0; i < 42; ++i) {
    json closes = {{"peer_closed", i % 3}};
    if (i >= 40) closes["reset"] = 1;  // a reason that appears late starts at zero
    samples.push_back({{"at", 1798950000 + 10 * i}, {"clients", i}, {"requestsPerSecond", 2.5 * i},
                       {"receivedBytesPerSecond", 100.0}, {"sentBytesPerSecond", 1000.0 * i},
                       {"closesPerMinute", closes}});
  }
  doc["history"] = {{"intervalSeconds", 10}, {"samples", samples}};
  const std::string page = HOST_RenderStatusPage(doc, PageOptions());
  for (const char* id : {"plot-clients", "plot-requests", "plot-bytes", "plot-closes"}) {
    SCOPED_TRACE(id);
    const std::string figure = Between(page, std::string("<figure class=\"plot\" id=\"") + id + "\">", "</figure>");
    ASSERT_FALSE(figure.empty());
    const std::string points = Between(figure, "points=\"", "\"");
    EXPECT_EQ(CountOf(points, ",") , 42u);
  }
  const std::string closes = Between(page, "id=\"plot-closes\">", "</figure>");
  EXPECT_EQ(CountOf(closes, "<polyline"), 2u);
  EXPECT_EQ(CountOf(Between(closes, "data-series=\"reset\"", "/>"), ","), 42u);
  // the newest sample sits at the right edge, the largest value at the top
  EXPECT_NE(Between(page, "id=\"plot-clients\">", "</figure>").find("592.0,8.0\""), std::string::npos);
}

TEST(StatusPage, ADocumentWithoutItsSectionsStillGivesAPage) {
  for (const json& doc : {json::object(), json::parse("{\"clients\": 3, \"engine\": [], \"history\": {\"samples\": 7}}")}) {
    const std::string page = HOST_RenderStatusPage(doc, PageOptions());
    EXPECT_NE(page.find("No client is connected."), std::string::npos);
    EXPECT_NE(page.find("</html>"), std::string::npos);
  }
}

}  // namespace
