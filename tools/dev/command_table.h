// The command table of docs/protocol.md ("## Commands"), made from the
// engine's command table (src/protocol/command_table.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace command_doc {

// One row of the engine's table, with the document's cells.
struct Row {
  uint16_t code;
  const char* name;
  uint16_t bodyState;
  uint32_t bodyLimit;
  bool checksVersion;
  const char* request;  // "Request body" cell
  const char* reply;    // "Reply" cell
};
std::vector<Row> Rows();

// The Markdown table, header and separator rows included, one line each.
std::string Table();

// `document` with its command table (the table whose header row begins
// "| Code | Command |") replaced by Table(); false when it has none.
bool ReplaceTable(const std::string& document, std::string* out);

}  // namespace command_doc
