// Runs every example of docs/protocol.md against a real engine.
//
// An example is a fenced block ```zads-example TITLE. Each runs against a
// zads-host of its own, started in a fresh folder (an empty store, a new
// click table, the permits as at a first start). Its lines:
//
//   A connect 127.0.0.2     client A connects from that address (retried
//                           while the port refuses, as after a restart)
//   A> BYTES                A sends these bytes
//   A< BYTES                A receives exactly these bytes (".." any byte)
//   A< closed               the engine ends A's connection (end of stream)
//   A close                 A closes its connection
//   store NAME: BYTES       a file of the store folder gets these bytes
//   store-has NAME          the store folder holds the file (any case)
//   store-lacks NAME        it does not
//   restart                 the host stops and starts again in its folder
//   log: TEXT               the log holds TEXT (UTF-8 here, GBK in the file)
//   log N: TEXT             ... at least N times
//
// A line that starts with white space continues the bytes of the line
// before it; "#" starts a comment. When an example ends, no client may have
// unread bytes waiting.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "client/client.h"
#include "platform/platform.h"
#include "host/protocol_doc/doc_reader.h"
#include "support/host_process.h"

namespace {

namespace fs = std::filesystem;
using protocol_doc::Pattern;

constexpr uint32_t kReplyTimeoutMs = 5000;
constexpr uint32_t kConnectRetryMs = 10000;
constexpr uint32_t kQuietCheckMs = 100;

struct Example {
  std::string name;  // test name
  protocol_doc::Block block;
};

// gtest shows a parameter by its title, not its bytes.
void PrintTo(const Example& e, std::ostream* os) { *os << e.block.title; }

std::vector<Example> LoadExamples() {
  std::string error;
  std::vector<Example> out;
  for (auto& block : protocol_doc::Blocks(protocol_doc::ReadDocument(&error), "zads-example")) {
    std::string name;
    for (char c : block.title) {
      if (std::isalnum(static_cast<unsigned char>(c))) {
        name += c;
      } else if (!name.empty() && name.back() != '_') {
        name += '_';
      }
    }
    while (!name.empty() && name.back() == '_') name.pop_back();
    name = "line" + std::to_string(block.line) + (name.empty() ? "" : "_" + name);
    out.push_back(Example{name, block});
  }
  return out;
}

std::string Hex(const std::vector<uint8_t>& bytes) {
  std::string out;
  char b[4];
  for (size_t i = 0; i < bytes.size(); ++i) {
    std::snprintf(b, sizeof b, "%02x", bytes[i]);
    out += b;
    if (i % 16 == 15) out += '\n';
    else if (i % 4 == 3) out += ' ';
  }
  return out;
}

std::string HexPattern(const Pattern& p) {
  std::string out;
  char b[4];
  for (size_t i = 0; i < p.size(); ++i) {
    if (p[i] < 0) {
      out += "..";
    } else {
      std::snprintf(b, sizeof b, "%02x", static_cast<unsigned>(p[i] & 0xFF));
      out += b;
    }
    if (i % 16 == 15) out += '\n';
    else if (i % 4 == 3) out += ' ';
  }
  return out;
}

// One step of an example, with its bytes gathered over continuation lines.
struct Step {
  int line = 0;
  std::string client;  // empty for the steps of the whole example
  std::string verb;    // connect > < closed close store store-has store-lacks restart log
  std::string arg;
  int count = 1;       // log N
  Pattern bytes;
};

bool ParseSteps(const protocol_doc::Block& block, std::vector<Step>* steps, std::string* error) {
  for (const auto& entry : block.lines) {
    const int line = entry.first;  // a named copy: lambdas cannot capture a binding (C++20, clang)
    std::string text = entry.second;
    auto fail = [&](const std::string& why) {
      *error = "docs/protocol.md:" + std::to_string(line) + ": " + why;
      return false;
    };
    if (text.find_first_not_of(" \t") == std::string::npos) continue;
    if (text[0] == ' ' || text[0] == '\t') {  // continuation
      if (steps->empty() || (steps->back().verb != ">" && steps->back().verb != "<")) {
        return fail("a continuation line with no bytes before it");
      }
      std::string why;
      if (!protocol_doc::ParseBytes(text, &steps->back().bytes, &why)) return fail(why);
      continue;
    }
    if (text[0] == '#') continue;
    Step s;
    s.line = line;
    std::istringstream words(text);
    std::string first;
    words >> first;
    if (first == "restart") {
      s.verb = first;
    } else if (first == "store" || first == "store-has" || first == "store-lacks") {
      s.verb = first;
      std::string rest = text.substr(first.size());
      size_t colon = rest.find(':');
      std::string name = rest.substr(0, colon);
      name.erase(0, name.find_first_not_of(' '));
      name.erase(name.find_last_not_of(' ') + 1);
      s.arg = name;
      if (first == "store") {
        if (colon == std::string::npos) return fail("store NAME: BYTES");
        std::string why;
        if (!protocol_doc::ParseBytes(rest.substr(colon + 1), &s.bytes, &why)) return fail(why);
        if (std::count(s.bytes.begin(), s.bytes.end(), -1) != 0) return fail("a file has no '..'");
      }
    } else if (first == "log:" || (first == "log" && text.find(':') != std::string::npos)) {
      s.verb = "log";
      size_t colon = text.find(':');
      if (first == "log") s.count = std::stoi(text.substr(3, colon - 3));
      s.arg = text.substr(colon + 1);
      s.arg.erase(0, s.arg.find_first_not_of(' '));
    } else if (first.size() >= 2 && (first.back() == '>' || first.back() == '<')) {
      s.client = first.substr(0, first.size() - 1);
      s.verb = std::string(1, first.back());
      std::string rest = text.substr(first.size());
      if (s.verb == "<" && rest.find_first_not_of(' ') != std::string::npos &&
          rest.substr(rest.find_first_not_of(' ')).rfind("closed", 0) == 0) {
        s.verb = "closed";
      } else {
        std::string why;
        if (!protocol_doc::ParseBytes(rest, &s.bytes, &why)) return fail(why);
        if (s.verb == ">" && std::count(s.bytes.begin(), s.bytes.end(), -1) != 0) {
          return fail("a request has no '..'");
        }
      }
    } else {
      std::string verb;
      words >> verb;
      s.client = first;
      s.verb = verb;
      words >> s.arg;
      if (verb != "connect" && verb != "close") return fail("unknown step: " + text);
      if (verb == "connect" && s.arg.empty()) return fail("connect ADDRESS");
    }
    steps->push_back(std::move(s));
  }
  return true;
}

// The file of the store folder named `name` in any case, or an empty path.
fs::path FindInStore(const std::string& store, const std::string& name) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(store, ec)) {
    std::string a = entry.path().filename().string(), b = name;
    std::transform(a.begin(), a.end(), a.begin(), ::tolower);
    std::transform(b.begin(), b.end(), b.begin(), ::tolower);
    if (a == b) return entry.path();
  }
  return {};
}

class DocumentExample : public ::testing::TestWithParam<Example> {};

TEST_P(DocumentExample, RunsAsDocumented) {
  const Example& example = GetParam();
  std::vector<Step> steps;
  std::string error;
  ASSERT_TRUE(ParseSteps(example.block, &steps, &error)) << error;
  ASSERT_FALSE(steps.empty()) << "docs/protocol.md:" << example.block.line << ": an empty example";

  zads_test::HostProcess host;
  ASSERT_TRUE(host.Start(&error)) << error;
  std::map<std::string, std::unique_ptr<zads_client::Client>> clients;

  for (const Step& s : steps) {
    const std::string where = "docs/protocol.md:" + std::to_string(s.line) + " (" +
                              example.block.title + ")";
    if (s.verb == "restart") {
      clients.clear();
      int code = -1;
      ASSERT_TRUE(host.Stop(&code, &error)) << where << ": " << error;
      ASSERT_TRUE(host.Start(&error)) << where << ": " << error;
    } else if (s.verb == "store") {
      fs::create_directories(host.StoreDir());
      std::ofstream out(host.StoreDir() + s.arg, std::ios::binary | std::ios::trunc);
      for (int b : s.bytes) out.put(static_cast<char>(b));
      ASSERT_TRUE(out.good()) << where;
    } else if (s.verb == "store-has") {
      EXPECT_FALSE(FindInStore(host.StoreDir(), s.arg).empty()) << where << ": no file " << s.arg;
    } else if (s.verb == "store-lacks") {
      EXPECT_TRUE(FindInStore(host.StoreDir(), s.arg).empty()) << where << ": a file " << s.arg;
    } else if (s.verb == "log") {
      std::string gbk;
      ASSERT_TRUE(protocol_doc::ToGbk(protocol_doc::Unescape(s.arg), &gbk)) << where;
      EXPECT_TRUE(host.WaitForLog(gbk, static_cast<size_t>(s.count), kReplyTimeoutMs))
          << where << ": the log does not hold " << s.count << " times: " << s.arg;
    } else if (s.verb == "connect") {
      auto client = std::make_unique<zads_client::Client>();
      client->set_timeout(kReplyTimeoutMs);
      zads_client::Status status;
      for (uint32_t waited = 0;; waited += 50) {
        status = client->Connect("127.0.0.1", wire::kPort, s.arg, kReplyTimeoutMs);
        if (status.ok() || waited >= kConnectRetryMs) break;
        PL_Sleep(50);
      }
      ASSERT_TRUE(status.ok()) << where << ": " << status.Describe();
      clients[s.client] = std::move(client);
    } else {
      ASSERT_TRUE(clients.count(s.client) && clients[s.client]->connected())
          << where << ": client " << s.client << " is not connected";
      zads_client::Client& c = *clients[s.client];
      if (s.verb == "close") {
        c.Close();
      } else if (s.verb == ">") {
        std::vector<uint8_t> bytes(s.bytes.begin(), s.bytes.end());
        zads_client::Status status = c.Send(bytes.data(), bytes.size());
        ASSERT_TRUE(status.ok()) << where << ": " << status.Describe();
      } else if (s.verb == "<") {
        std::vector<uint8_t> got(s.bytes.size());
        zads_client::Status status = c.Recv(got.data(), got.size());
        ASSERT_TRUE(status.ok()) << where << ": " << status.Describe();
        bool same = true;
        for (size_t i = 0; i < got.size(); ++i) same = same && (s.bytes[i] < 0 || s.bytes[i] == got[i]);
        EXPECT_TRUE(same) << where << ":\nexpected\n" << HexPattern(s.bytes) << "\ngot\n" << Hex(got);
        if (!same) return;
      } else if (s.verb == "closed") {
        uint8_t b = 0;
        zads_client::Status status = c.Recv(&b, 1);
        EXPECT_EQ(status.kind, zads_client::Status::kClosed)
            << where << ": the connection is not closed: " << status.Describe();
        c.Close();
      }
    }
  }
  for (auto& [name, client] : clients) {
    if (!client->connected()) continue;
    client->set_timeout(kQuietCheckMs);
    uint8_t b = 0;
    zads_client::Status status = client->Recv(&b, 1);
    EXPECT_EQ(status.kind, zads_client::Status::kTransport)
        << example.block.title << ": client " << name << " has more to read than the example shows ("
        << status.Describe() << ")";
  }
}

INSTANTIATE_TEST_SUITE_P(ProtocolDoc, DocumentExample, ::testing::ValuesIn(LoadExamples()),
                         [](const ::testing::TestParamInfo<Example>& param) { return param.param.name; });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(DocumentExample);

TEST(ProtocolDocExamples, TheDocumentHasExamples) {
  std::string error;
  std::string document = protocol_doc::ReadDocument(&error);
  ASSERT_FALSE(document.empty()) << error;
  std::vector<Example> examples = LoadExamples();
  EXPECT_GE(examples.size(), 20u);
  for (const Example& e : examples) {
    std::vector<Step> steps;
    EXPECT_TRUE(ParseSteps(e.block, &steps, &error)) << error;
  }
}

}  // namespace
