/*
 * Turns the text of the protocol document into data that can be checked: fenced blocks of one
 * kind, table rows, and byte patterns with wildcards. ReadDocument supplies the whole text; Blocks
 * and TableRows each split it into lines afresh and keep 1-based line numbers, so a result can be
 * traced back to its place. ParseBytes, Unescape and ToGbk work on single pieces of text. The
 * functions share no state.
 */
#include "host/protocol_doc/doc_reader.h"

#include <iconv.h>

#include <cctype>
#include <fstream>
#include <sstream>

namespace protocol_doc {

namespace {

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(line);
  }
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string ReadDocument(std::string* error) {
  const std::string path = std::string(ZADS_SOURCE_DIR) + "/docs/protocol.md";
  std::ifstream in(path, std::ios::binary);
  // An empty document also gives an empty string, so only *error tells a failed read apart.
  if (!in) {
    *error = "cannot read " + path;
    return "";
  }
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<Block> Blocks(const std::string& document, const std::string& kind) {
  std::vector<Block> blocks;
  std::vector<std::string> lines = Lines(document);
  const std::string fence = "```" + kind;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].rfind(fence, 0) != 0) continue;
    const std::string rest = lines[i].substr(fence.size());
    if (!rest.empty() && rest[0] != ' ') continue;  // another kind with this prefix
    Block b;
    b.title = Trim(rest);
    b.line = static_cast<int>(i + 1);
    // Leaves i on the closing fence, which the outer loop then steps over, so that fence cannot
    // open a block. Without a closing fence the block runs to the end of the document.
    for (++i; i < lines.size() && lines[i].rfind("```", 0) != 0; ++i) {
      b.lines.emplace_back(static_cast<int>(i + 1), lines[i]);
    }
    blocks.push_back(std::move(b));
  }
  return blocks;
}

// Header and separator rows such as |---|---| come back as rows too.
std::vector<Row> TableRows(const std::string& document) {
  std::vector<Row> rows;
  std::vector<std::string> lines = Lines(document);
  bool inFence = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string line = Trim(lines[i]);
    if (line.rfind("```", 0) == 0) inFence = !inFence;
    if (inFence || line.size() < 2 || line.front() != '|' || line.back() != '|') continue;
    Row row;
    row.line = static_cast<int>(i + 1);
    std::string cell;
    bool inCode = false;
    // Starts after the leading pipe; the closing pipe stores the last cell. A pipe between
    // backticks is text: | a | `x|y` | gives two cells, the second with its backticks kept.
    for (size_t k = 1; k < line.size(); ++k) {
      char c = line[k];
      if (c == '`') inCode = !inCode;
      if (c == '\\' && k + 1 < line.size() && line[k + 1] == '|') {  // an escaped pipe
        cell += '|';
        ++k;
        continue;
      }
      if (c == '|' && !inCode) {
        row.cells.push_back(Trim(cell));
        cell.clear();
      } else {
        cell += c;
      }
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// Appends to *out without clearing it, and what came before a bad token stays there. For example,
// 01 ..*2 "A" ff00 gives 1, -1, -1, 65, 255, 0, where -1 stands for a .. pair.
bool ParseBytes(const std::string& text, Pattern* out, std::string* error) {
  size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (std::isspace(static_cast<unsigned char>(c))) {
      ++i;
      continue;
    }
    if (c == '#') return true;
    if (c == '"') {
      size_t end = text.find('"', i + 1);
      if (end == std::string::npos) {
        *error = "unterminated text";
        return false;
      }
      // The cast keeps bytes from 0x80 up positive where char is signed; otherwise 0xFF would
      // become -1, the wildcard.
      for (size_t k = i + 1; k < end; ++k) out->push_back(static_cast<uint8_t>(text[k]));
      i = end + 1;
      continue;
    }
    // A token ends only at whitespace, so a # directly after hex digits belongs to the token and
    // makes it fail.
    size_t end = i;
    while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end]))) ++end;
    std::string token = text.substr(i, end - i);
    i = end;
    size_t star = token.find('*');
    if (star != std::string::npos) {
      std::string unit = token.substr(0, star);
      int count = 0;
      // stoi throws when there is no number or it overflows; -1 sends both to the error below.
      try {
        count = std::stoi(token.substr(star + 1));
      } catch (...) {
        count = -1;
      }
      // -2 marks a bad unit, since -1 is already the wildcard.
      int value = unit == ".." ? -1 : (unit.size() == 2 && HexDigit(unit[0]) >= 0 && HexDigit(unit[1]) >= 0
                                           ? HexDigit(unit[0]) * 16 + HexDigit(unit[1])
                                           : -2);
      if (value == -2 || count < 0 || count > 1 << 20) {
        *error = "bad repetition " + token;
        return false;
      }
      out->insert(out->end(), static_cast<size_t>(count), value);
      continue;
    }
    if (token.size() % 2 != 0) {
      *error = "odd number of digits in " + token;
      return false;
    }
    for (size_t k = 0; k < token.size(); k += 2) {
      if (token[k] == '.' && token[k + 1] == '.') {
        out->push_back(-1);
        continue;
      }
      int hi = HexDigit(token[k]), lo = HexDigit(token[k + 1]);
      if (hi < 0 || lo < 0) {
        *error = "not hex: " + token;
        return false;
      }
      out->push_back(hi * 16 + lo);
    }
  }
  return true;
}

std::string Unescape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // A backslash at the very end is kept as it is.
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    char c = text[++i];
    out += c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c;
  }
  return out;
}

bool ToGbk(const std::string& utf8, std::string* gbk) {
  iconv_t cd = iconv_open("GBK", "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  std::string in = utf8;
  // GBK needs at most two bytes per character and UTF-8 at least one, so the output always fits.
  std::string out(in.size() * 2 + 4, '\0');
  char* src = in.data();
  size_t srcLeft = in.size();
  char* dst = out.data();
  size_t dstLeft = out.size();
  size_t rc = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
  iconv_close(cd);
  if (rc == static_cast<size_t>(-1) || srcLeft != 0) return false;
  // Cuts the unused room: "ab" gets 8 bytes, leaves 6, and keeps 2.
  out.resize(out.size() - dstLeft);
  *gbk = out;
  return true;
}

}  // namespace protocol_doc
