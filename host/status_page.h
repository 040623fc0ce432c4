// The status page: one HTML document drawn from the status document (the
// object /status.json serves, docs/status.md), with inline CSS, inline SVG
// plots and a small inline script. Without the script it is a complete page
// (the clients table sorts by links); the script only sorts in place and
// refreshes the sections every few seconds without reloading the page.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

// How the clients table is sorted (the page's ?sort=KEY&dir=asc|desc).
struct PageOptions {
  enum class Sort { kAddress, kConnected, kActive, kDoing };
  Sort sort = Sort::kAddress;
  bool descending = false;
};
// Unknown keys give the default order.
PageOptions HOST_ParsePageOptions(const std::string& sort, const std::string& dir);

// The page for a status document. Every text that comes from the engine or
// a client is escaped; a field missing from the document shows as empty.
std::string HOST_RenderStatusPage(const nlohmann::json& doc, const PageOptions& options);

// HTML-escapes text (& < > " ').
std::string HtmlEscape(const std::string& text);
