// Reads docs/protocol.md: its fenced example blocks and its tables, so that
// the tests of this folder check what the document says against the engine.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace protocol_doc {

// The document's text; empty (with *error set) when it cannot be read.
std::string ReadDocument(std::string* error);

// A fenced block whose info string starts with `kind` ("zads-example"):
// the rest of the info string is its title.
struct Block {
  std::string title;
  int line = 0;  // line of the opening fence
  std::vector<std::pair<int, std::string>> lines;  // (line number, text)
};
std::vector<Block> Blocks(const std::string& document, const std::string& kind);

// Rows of every pipe table, split into trimmed cells (the header and the
// separator rows included), with their line numbers.
struct Row {
  int line = 0;
  std::vector<std::string> cells;
};
std::vector<Row> TableRows(const std::string& document);

// One byte pattern of an example: a value 0-255, or -1 for "any byte".
using Pattern = std::vector<int>;

// Parses the byte notation of the examples: hex digit pairs (grouped freely,
// "0210" is the bytes 02 10), ".." for any byte, "XX*N" for N copies of a
// byte or of "..", and "text" in double quotes for its ASCII bytes. A "#"
// outside quotes starts a comment. False with *error on anything else.
bool ParseBytes(const std::string& text, Pattern* out, std::string* error);

// Undoes the escapes \n, \t, \r and \\ of a text shown in the document.
std::string Unescape(const std::string& text);

// UTF-8 to GBK (code page 936); false when a character has no GBK form.
bool ToGbk(const std::string& utf8, std::string* gbk);

}  // namespace protocol_doc
