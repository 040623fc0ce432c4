// The tables of docs/protocol.md against the engine: the command table
// against the one made from the engine's command table and a running
// engine's version checks, the
// log table against the engine's log texts, and the cipher test vectors
// against the engine's cryptography.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "client/client.h"
#include "command_table.h"
#include "client/des_encrypt.h"
#include "crypto/des.h"
#include "crypto/session_key.h"
#include "protocol/wire.h"
#include "host/protocol_doc/doc_reader.h"
#include "support/host_process.h"

namespace {

struct DocCommand {
  int line = 0;
  std::string name;
  bool versionChecked = false;
  bool hasBody = false;
};

// The rows "| 0xCODE | `ZADC_NAME` | version | request body | reply |".
std::map<uint16_t, std::vector<DocCommand>> DocumentCommands(const std::string& document) {
  std::map<uint16_t, std::vector<DocCommand>> out;
  const std::regex code("0x([0-9A-F]{4})");
  const std::regex name("`(ZADC_[A-Z_]+)`");
  for (const protocol_doc::Row& row : protocol_doc::TableRows(document)) {
    std::smatch c, n;
    if (row.cells.size() < 5 || !std::regex_match(row.cells[0], c, code) ||
        !std::regex_match(row.cells[1], n, name)) {
      continue;
    }
    DocCommand d;
    d.line = row.line;
    d.name = n[1];
    d.versionChecked = row.cells[2] == "✓";
    d.hasBody = row.cells[3].rfind("—", 0) != 0;
    out[static_cast<uint16_t>(std::stoul(c[1], nullptr, 16))].push_back(d);
  }
  return out;
}

struct EngineCommand {
  uint16_t code;
  const char* name;
};
constexpr EngineCommand kEngineCommands[] = {
#define ZADS_DOC_COMMAND(c, n, ...) {c, #n},
    ZADS_COMMAND_TABLE(ZADS_DOC_COMMAND)
#undef ZADS_DOC_COMMAND
};

class ProtocolDocTables : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    document_ = protocol_doc::ReadDocument(&error);
    ASSERT_FALSE(document_.empty()) << error;
  }
  std::string document_;
};

TEST_F(ProtocolDocTables, CommandTableListsTheEngineCommandsOnceEach) {
  auto doc = DocumentCommands(document_);
  std::set<uint16_t> engine;
  for (const EngineCommand& e : kEngineCommands) {
    engine.insert(e.code);
    auto it = doc.find(e.code);
    if (it == doc.end()) {
      ADD_FAILURE() << e.name << " (0x" << std::hex << e.code << ") is not in the command table";
      continue;
    }
    ASSERT_EQ(it->second.size(), 1u) << e.name << " has more than one row";
    const DocCommand& d = it->second[0];
    EXPECT_EQ(d.name, e.name) << "docs/protocol.md:" << d.line;
    // The dispatcher receives a body for exactly the commands with a body state.
    EXPECT_EQ(d.hasBody, wire::BodyStateOf(e.code) != wire::TYPE_RECV_HEADER)
        << "docs/protocol.md:" << d.line << ": the request body column of " << e.name;
  }
  for (const auto& [code, rows] : doc) {
    EXPECT_TRUE(engine.count(code)) << "docs/protocol.md:" << rows[0].line << ": " << rows[0].name
                                    << " is not a command of the engine";
  }
}

// The document's command table is the one printed from the engine's
// (build/zads-command-table docs/protocol.md brings it up to date).
TEST_F(ProtocolDocTables, CommandTableIsTheGeneratedOne) {
  std::string updated;
  ASSERT_TRUE(command_doc::ReplaceTable(document_, &updated)) << "no command table";
  if (updated == document_) return;
  // The first line that differs, and the whole table as it should be.
  std::istringstream have(document_), want(updated);
  std::string a, b;
  int line = 0;
  while (std::getline(have, a) && std::getline(want, b)) {
    ++line;
    if (a != b) break;
  }
  ADD_FAILURE() << "docs/protocol.md:" << line << " differs from the engine's command table:\n  "
                << a << "\nshould read\n  " << b << "\nThe table:\n"
                << command_doc::Table();
}

// The table's cells agree with what the dispatcher does: the request body
// cell reads "—" exactly for the commands without a body state, and a limit
// is given exactly for those with one.
TEST_F(ProtocolDocTables, GeneratedCellsAgreeWithTheDispatcher) {
  const std::vector<command_doc::Row> rows = command_doc::Rows();
  ASSERT_EQ(rows.size(), wire::kCommandCount);
  for (const command_doc::Row& r : rows) {
    SCOPED_TRACE(r.name);
    const bool body = wire::BodyStateOf(r.code) != wire::TYPE_RECV_HEADER;
    EXPECT_EQ(std::string(r.request).rfind("—", 0) != 0, body);
    EXPECT_EQ(wire::BodyLimitOf(r.code), body ? r.bodyLimit : wire::kDiscardBodyLimit);
    EXPECT_NE(std::string(r.reply), "");
  }
  // The printed table reads back, through the document's own reader, as the
  // engine's commands with their version and body cells in their columns.
  const std::string table = command_doc::Table();
  const auto printed = DocumentCommands(table);
  EXPECT_EQ(printed.size(), wire::kCommandCount) << table;
  for (const wire::CommandInfo& c : wire::kCommands) {
    SCOPED_TRACE(c.name);
    auto it = printed.find(c.code);
    ASSERT_NE(it, printed.end()) << table;
    ASSERT_EQ(it->second.size(), 1u);
    EXPECT_EQ(it->second[0].name, c.name);
    EXPECT_EQ(it->second[0].versionChecked, c.checksVersion);
    EXPECT_EQ(it->second[0].hasBody, c.bodyState != wire::TYPE_RECV_HEADER);
  }
}

// The table of request bodies and their limits names its commands by count
// and by name: the counts the document states, the names and the limits are
// those of the engine's command table.
TEST_F(ProtocolDocTables, BodyLimitTableAgreesWithTheCommandTable) {
  uint32_t bodies = 0, headers = 0;
  std::set<std::string> large;  // commands whose body goes beyond the packet area
  for (const wire::CommandInfo& c : wire::kCommands) {
    if (c.bodyState == wire::TYPE_RECV_HEADER) {
      ++headers;
    } else {
      ++bodies;
      if (c.bodyLimit != wire::kBodyArea) large.insert(c.name);
    }
  }
  const std::regex withBody("^the ([0-9]+) commands with a request body .*");
  const std::regex withoutBody("^the ([0-9]+) commands without a request body$");
  const std::regex named("`(ZADC_[A-Z_]+)`");
  const std::regex limit("read, limit \\*\\*([0-9]+)\\*\\*");
  int found = 0;
  for (const protocol_doc::Row& row : protocol_doc::TableRows(document_)) {
    if (row.cells.size() != 5) continue;
    SCOPED_TRACE("docs/protocol.md:" + std::to_string(row.line));
    std::smatch m, l;
    const std::string& commands = row.cells[0];
    const bool hasLimit = std::regex_match(row.cells[1], l, limit);
    if (std::regex_match(commands, m, withBody)) {
      ++found;
      EXPECT_EQ(std::stoul(m[1]), bodies);
      ASSERT_TRUE(hasLimit);
      EXPECT_EQ(std::stoul(l[1]), wire::kBodyArea);
      // "except" names the commands of a larger limit.
      std::set<std::string> except;
      for (auto it = std::sregex_iterator(commands.begin(), commands.end(), named);
           it != std::sregex_iterator(); ++it) {
        except.insert((*it)[1]);
      }
      EXPECT_EQ(except, large);
    } else if (std::regex_match(commands, m, withoutBody)) {
      ++found;
      EXPECT_EQ(std::stoul(m[1]), headers);
    } else if (std::regex_match(commands, m, std::regex("^`(ZADC_[A-Z_]+)`$"))) {
      ++found;
      bool known = false;
      for (const wire::CommandInfo& c : wire::kCommands) {
        if (m[1] != c.name) continue;
        known = true;
        EXPECT_TRUE(large.count(c.name)) << c.name << " has the packet's limit";
        ASSERT_TRUE(hasLimit);
        EXPECT_EQ(std::stoul(l[1]), c.bodyLimit);
      }
      EXPECT_TRUE(known) << m[1];
    }
  }
  EXPECT_EQ(found, 2 + static_cast<int>(large.size())) << "rows of the body limit table";
}

// The version column against a running engine: a request with version
// 0x1001 is refused with 0x60000001 exactly by the commands marked.
TEST_F(ProtocolDocTables, VersionColumnMatchesTheEngine) {
  auto doc = DocumentCommands(document_);
  zads_test::HostProcess host;
  std::string error;
  ASSERT_TRUE(host.Start(&error)) << error;
  zads_client::Client c;
  c.set_timeout(5000);
  ASSERT_TRUE(c.Connect("127.0.0.1", wire::kPort, "127.0.0.40", 5000).ok());
  const std::vector<uint8_t> body(32, 0);
  for (const EngineCommand& e : kEngineCommands) {
    // The restart request would end the connection; its row is checked by
    // the end-to-end suite, which restarts an engine on purpose.
    if (e.code == wire::ZADC_REQ_REBOOTENGINE) continue;
    auto it = doc.find(e.code);
    if (it == doc.end()) continue;  // reported by the test above
    const bool hasBody = wire::BodyStateOf(e.code) != wire::TYPE_RECV_HEADER;
    zads_client::Reply reply;
    zads_client::RequestFields fields;
    fields.version = 0x1001;
    zads_client::Status s =
        c.Call(e.code, hasBody ? body.data() : nullptr, hasBody ? 32 : 0, &reply, fields);
    ASSERT_EQ(s.kind, zads_client::Status::kReply) << e.name << ": " << s.Describe();
    EXPECT_EQ(reply.result() == PL_ZADC_ERR_PROTOCOL_VERSION, it->second[0].versionChecked)
        << "docs/protocol.md:" << it->second[0].line << ": " << e.name << " answered 0x" << std::hex
        << reply.result() << " to version 0x1001";
  }
}

// The rows of the table under "## Result codes": (line, value cell, meaning).
struct ResultRow {
  int line;
  std::string value, meaning;
};
std::vector<ResultRow> ResultCodeRows(const std::string& document) {
  int first = 0, last = 0, line = 0;
  std::istringstream in(document);
  std::string text;
  while (std::getline(in, text)) {
    ++line;
    if (text == "## Result codes") {
      first = line;
    } else if (first != 0 && last == 0 && text.rfind("## ", 0) == 0) {
      last = line;
    }
  }
  std::vector<ResultRow> out;
  for (const protocol_doc::Row& row : protocol_doc::TableRows(document)) {
    if (row.line <= first || (last != 0 && row.line >= last) || row.cells.size() != 2) continue;
    if (row.cells[0] == "Value" || row.cells[0].rfind("---", 0) == 0) continue;
    out.push_back({row.line, row.cells[0], row.cells[1]});
  }
  return out;
}

// Every result code the document names is a code of the error list, with the
// list's meaning first (a meaning of one command's own, as 5 for
// ZADC_CHECK_SENDCLICK_TOZORM, starts with that command); the examples of
// the passed-through codes ("5 access denied") carry the list's meanings.
TEST_F(ProtocolDocTables, ResultCodesAreThoseOfTheErrorList) {
  const std::vector<ResultRow> rows = ResultCodeRows(document_);
  ASSERT_GE(rows.size(), 10u) << "no result code table";
  const std::regex value("(0x[0-9A-F]+|[0-9]+)");
  bool other = false;
  std::set<uint32_t> documented;
  for (const ResultRow& r : rows) {
    SCOPED_TRACE("docs/protocol.md:" + std::to_string(r.line));
    if (r.value == "other") {
      other = true;
      const std::regex example("(?:^|[^A-Za-z0-9])([0-9]+) ([a-z][a-z ]*[a-z])");
      int examples = 0;
      for (auto it = std::sregex_iterator(r.meaning.begin(), r.meaning.end(), example);
           it != std::sregex_iterator(); ++it) {
        const uint32_t code = static_cast<uint32_t>(std::stoul((*it)[1]));
        EXPECT_EQ((*it)[2].str(), PL_ErrorMeaning(code)) << code;
        ++examples;
      }
      EXPECT_GT(examples, 0) << r.meaning;
      continue;
    }
    ASSERT_TRUE(std::regex_match(r.value, value)) << r.value;
    const uint32_t code = static_cast<uint32_t>(std::stoul(r.value, nullptr, 0));
    documented.insert(code);
    EXPECT_STRNE(PL_ErrorName(code), "unknown") << code << " is not in PL_ERROR_LIST";
    if (r.meaning.rfind("`ZADC_", 0) == 0) continue;
    EXPECT_EQ(r.meaning.rfind(PL_ErrorMeaning(code), 0), 0u)
        << code << ": \"" << r.meaning << "\" does not begin with \"" << PL_ErrorMeaning(code)
        << "\"";
  }
  EXPECT_TRUE(other) << "no row for the codes passed through";
  // The results the handlers give on their own account are all documented.
  for (uint32_t code : {PL_ERROR_SUCCESS, PL_ERROR_FILE_NOT_FOUND, PL_ERROR_ACCESS_DENIED,
                        PL_ERROR_INVALID_HANDLE, PL_ERROR_NOT_ENOUGH_MEMORY,
                        PL_ERROR_SHARING_VIOLATION, PL_ERROR_HANDLE_EOF,
                        PL_ERROR_INVALID_PARAMETER, PL_ERROR_INVALID_NAME,
                        PL_ZADC_ERR_PROTOCOL_VERSION}) {
    EXPECT_TRUE(documented.count(code)) << PL_ErrorName(code) << " is not in the result code table";
  }
}

// The engine's Chinese log texts, decoded from their C literals.
std::map<std::string, std::string> EngineLogTexts(std::string* error) {
  std::map<std::string, std::string> out;  // GBK text -> macro name
  std::ifstream in(std::string(ZADS_SOURCE_DIR) + "/src/base/messages.h");
  if (!in) {
    *error = "cannot read src/base/messages.h";
    return out;
  }
  const std::regex define("#define (MSG_[A-Z_]+) \"(.*)\"");
  std::string line;
  while (std::getline(in, line)) {
    std::smatch m;
    if (!std::regex_match(line, m, define)) continue;
    const std::string literal = m[2];
    std::string text;
    for (size_t i = 0; i < literal.size(); ++i) {
      if (literal[i] != '\\') {
        text += literal[i];
      } else if (literal[i + 1] >= '0' && literal[i + 1] <= '7') {
        text += static_cast<char>(std::stoi(literal.substr(i + 1, 3), nullptr, 8));
        i += 3;
      } else {
        char e = literal[++i];
        text += e == 'n' ? '\n' : e == 't' ? '\t' : e == 'r' ? '\r' : e;
      }
    }
    out[text] = m[1];
  }
  return out;
}

bool HasNonAscii(const std::string& s) {
  for (unsigned char c : s) {
    if (c >= 0x80) return true;
  }
  return false;
}

// Every Chinese text of the log table is one of the engine's, byte for byte
// in GBK, and every one of the engine's is in the table.
TEST_F(ProtocolDocTables, LogTableHoldsTheEngineTexts) {
  std::string error;
  std::map<std::string, std::string> engine = EngineLogTexts(&error);
  ASSERT_FALSE(engine.empty()) << error;
  // A fragment of the mismatch lines, never written on its own.
  std::erase_if(engine, [](const auto& e) { return e.second == "MSG_VERSION_MISMATCH_SUFFIX"; });
  std::set<std::string> documented;
  const std::regex quoted("^`([^`]+)`$");
  for (const protocol_doc::Row& row : protocol_doc::TableRows(document_)) {
    std::smatch m;
    if (row.cells.empty() || !std::regex_match(row.cells[0], m, quoted) || !HasNonAscii(m[1])) {
      continue;
    }
    std::string gbk;
    ASSERT_TRUE(protocol_doc::ToGbk(protocol_doc::Unescape(m[1]), &gbk)) << row.line;
    EXPECT_TRUE(engine.count(gbk)) << "docs/protocol.md:" << row.line << ": the engine writes no "
                                   << m[1];
    documented.insert(gbk);
  }
  for (const auto& [text, macro] : engine) {
    EXPECT_TRUE(documented.count(text)) << macro << " is not in the log table";
  }
}

// The test vectors: "name value" lines of a ```zads-vectors block, checked
// with the engine's own key scrambler and ciphers.
TEST_F(ProtocolDocTables, TestVectorsHold) {
  auto blocks = protocol_doc::Blocks(document_, "zads-vectors");
  std::string error;
  ASSERT_FALSE(blocks.empty()) << "no zads-vectors block";
  for (const auto& block : blocks) {
    std::map<std::string, protocol_doc::Pattern> v;
    for (const auto& [line, text] : block.lines) {
      std::istringstream words(text);
      std::string name;
      words >> name;
      if (name.empty() || name[0] == '#') continue;
      std::string rest;
      std::getline(words, rest);
      protocol_doc::Pattern p;
      ASSERT_TRUE(protocol_doc::ParseBytes(rest, &p, &error)) << line << ": " << error;
      v[name] = p;
    }
    for (const char* need : {"seed", "keytext", "key", "scrambled", "plain", "des", "3des"}) {
      ASSERT_TRUE(v.count(need)) << "docs/protocol.md:" << block.line << ": no " << need;
    }
    auto bytes = [&](const char* name) { return std::vector<uint8_t>(v[name].begin(), v[name].end()); };
    std::vector<uint8_t> seedBytes = bytes("seed");
    ASSERT_EQ(seedBytes.size(), 4u);
    const uint32_t seed = wire::GetU32(seedBytes.data());
    char keyText[17];
    AEKM_KeyText(seed, keyText);
    EXPECT_EQ(std::string(keyText, 16), std::string(reinterpret_cast<const char*>(bytes("keytext").data()), 16));
    std::vector<uint8_t> key = bytes("key");
    ASSERT_EQ(key.size(), 16u);
    // The engine issues the scrambled form and restores the key from it.
    std::vector<uint8_t> scrambled = key;
    AEKM_Scramble(scrambled.data(), 16, reinterpret_cast<const uint8_t*>(keyText), 16);
    EXPECT_EQ(scrambled, bytes("scrambled"));
    std::vector<uint8_t> restored = bytes("scrambled");
    AEKM_RestoreKey(seed, restored.data(), 16);
    EXPECT_EQ(restored, key);
    std::vector<uint8_t> plain = bytes("plain");
    std::vector<uint8_t> des = plain, tdes = plain;
    DES_Encrypt(key.data(), static_cast<int32_t>(des.size()), des.data());
    TDES_Encrypt(key.data(), static_cast<int32_t>(tdes.size()), tdes.data());
    EXPECT_EQ(des, bytes("des"));
    EXPECT_EQ(tdes, bytes("3des"));
    std::vector<uint8_t> back = bytes("3des");
    AEKM_DecryptData(1, key.data(), back.data(), static_cast<int32_t>(back.size()));
    EXPECT_EQ(back, plain);
  }
}

}  // namespace
