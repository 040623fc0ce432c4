/*
 * Renders the engine's command table as Markdown and splices it into a document. Rows expands the
 * ZADS_COMMAND_TABLE macro into Row values, Table formats them through Line, and ReplaceTable puts
 * that text where the old run of '|' lines stood.
 */
#include "command_table.h"

#include <cstdio>
#include <sstream>

#include "protocol/wire.h"

namespace command_doc {

namespace {

constexpr const char* kHeader = "| Code | Command | Version | Request body | Body limit | Reply |";
// Only a prefix, so a table whose later columns differ is still found and replaced.
constexpr const char* kHeaderStart = "| Code | Command |";

std::string Line(const std::vector<std::string>& cells) {
  std::string out = "|";
  for (const std::string& cell : cells) out += cell.empty() ? " |" : " " + cell + " |";
  return out;
}

}  // namespace

std::vector<Row> Rows() {
  return {
#define ZADS_COMMAND_DOC_ROW(code, name, state, limit, version, handler, faultLine, afterFault, \
                             request, reply)                                                  \
  {(code), #name, (state), (limit), (version), (request), (reply)},
      ZADS_COMMAND_TABLE(ZADS_COMMAND_DOC_ROW)
#undef ZADS_COMMAND_DOC_ROW
  };
}

std::string Table() {
  std::string out = std::string(kHeader) + "\n|---|---|---|---|---|---|\n";
  for (const Row& r : Rows()) {
    char code[8];
    // Code 18 gives 0x0012: six characters and the ending zero fit the eight bytes.
    std::snprintf(code, sizeof code, "0x%04X", static_cast<unsigned>(r.code));
    // A command whose state is TYPE_RECV_HEADER has no body, so its limit shows as a dash.
    const bool body = r.bodyState != wire::TYPE_RECV_HEADER;
    out += Line({code, std::string("`") + r.name + "`", r.checksVersion ? "✓" : "", r.request,
                 body ? std::to_string(r.bodyLimit) : "—", r.reply});
    out += "\n";
  }
  return out;
}

bool ReplaceTable(const std::string& document, std::string* out) {
  size_t start = 0;
  while (start < document.size()) {
    if (document.compare(start, std::string(kHeaderStart).size(), kHeaderStart) == 0) break;
    size_t next = document.find('\n', start);
    if (next == std::string::npos) return false;
    start = next + 1;
  }
  // Reached when the document is empty or its last newline ends the search.
  if (start >= document.size()) return false;
  // The table ends at the first line that is not a table row.
  size_t end = start;
  while (end < document.size() && document[end] == '|') {
    size_t next = document.find('\n', end);
    end = next == std::string::npos ? document.size() : next + 1;
  }
  *out = document.substr(0, start) + Table() + document.substr(end);
  return true;
}

}  // namespace command_doc
