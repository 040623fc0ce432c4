// Fixture of the handler tests: commands run through the dispatcher (the
// engine's command entries, or a test's own) on a client context of the test's own, without sockets,
// with fresh managers, a drive C: of its own for the log and a clean store
// folder beside the test executable.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/parts.h"
#include "net/client_table.h"
#include "platform/platform.h"
#include "protocol/dispatch_table.h"
#include "protocol/wire.h"
#include "stats/click_table.h"
#include "store/ad_store.h"
#include "store/buffer_pool.h"
#include "store/catalogue.h"
#include "support/test_env.h"
#include "support/clients.h"

namespace proto_test {

using Bytes = std::vector<uint8_t>;

inline uint32_t Address(const char* dotted) {
  uint32_t a = 0;
  PL_InetAddr(dotted, &a);
  return a;
}

inline Bytes U32s(std::initializer_list<uint32_t> values) {
  Bytes out;
  for (uint32_t v : values) {
    uint8_t raw[4];
    wire::PutU32(raw, v);
    out.insert(out.end(), raw, raw + 4);
  }
  return out;
}

inline Bytes Text(const std::string& s, size_t field) {
  Bytes out(field, 0);
  std::memcpy(out.data(), s.data(), std::min(s.size(), field));
  return out;
}

inline Bytes Pattern(size_t n, uint32_t seed) {
  Bytes v(n);
  uint32_t x = seed * 2654435761u + 7;
  for (auto& b : v) {
    x = x * 1103515245u + 12345u;
    b = static_cast<uint8_t>(x >> 16);
  }
  return v;
}

// A client context as the client table makes it, for one address.
struct TestClient {
  explicit TestClient(const char* dotted) : ctx(new ClientSession) {
    PROTO_BeginSession(ctx.get(), Address(dotted), nullptr);
  }
  ~TestClient() { Release(); }
  // What the release of a client gives back.
  void Release() {
    if (ZADS_FileOpen(ctx->fileHandle)) FDM_CloseFile(ctx->fileHandle);
    ctx->fileHandle = PL_INVALID_HANDLE_VALUE;
    FDM_FreeBuffer(ctx->transferBuffer);
    ctx->transferBuffer = nullptr;
    EndExchange();
  }
  // What the worker does once a reply has been sent.
  void EndExchange() {
    FDM_FreeBuffer(ctx->replyBuffer);
    ctx->replyBuffer = nullptr;
    ctx->dataSource = nullptr;
  }

  // The header of a request, dispatched.
  WorkValues Dispatch(uint16_t command, uint32_t bodyLength = 0,
                      uint16_t version = wire::kProtocolVersion, uint8_t cipherMode = 0,
                      uint32_t keySeed = 0) {
    EndExchange();
    wire::BuildRequest(ctx->packet, command, bodyLength, version, cipherMode, keySeed);
    WorkValues work{};
    PROTO_DispatchHeaderWith(*entries, ctx.get(), &work);
    return work;
  }

  // A request with a body: the header is dispatched, the body placed where
  // the worker receives it and its handler run. The header's work values are
  // in `atHeader`.
  WorkValues Request(uint16_t command, const Bytes& body, uint16_t version = wire::kProtocolVersion,
                     uint8_t cipherMode = 0, uint32_t keySeed = 0) {
    atHeader = Dispatch(command, static_cast<uint32_t>(body.size()), version, cipherMode, keySeed);
    WorkValues work{};
    if (atHeader.replyNow || atHeader.close != CloseReason::kNone) return atHeader;
    uint8_t* area = ctx->packet + wire::kHeaderSize;
    if (command == wire::ZADC_UPLOAD_DATA) {
      area = ctx->transferBuffer != nullptr ? ctx->transferBuffer : ctx->replyBuffer;
    } else {
      std::memset(area, 0, wire::kBodyArea);
    }
    if (area == nullptr) {
      ADD_FAILURE() << "no area to receive the body into";
      return work;
    }
    std::memcpy(area, body.data(), body.size());
    work.replyNow = true;
    PROTO_HandleBodyWith(*entries, ctx.get(), atHeader.nextRecvState, &work);
    return work;
  }

  // The reply's body: the in-packet body, or the data phase.
  Bytes Reply(const WorkValues& work) const {
    if (work.dataLength != 0) {
      if (ctx->dataSource == nullptr) return {};
      return Bytes(ctx->dataSource, ctx->dataSource + work.dataLength);
    }
    const uint8_t* body = ctx->packet + wire::kHeaderSize;
    return Bytes(body, body + work.replyBodyLength);
  }

  std::unique_ptr<ClientSession> ctx;
  WorkValues atHeader{};
  // The handlers the dispatcher runs.
  const CommandEntries* entries = &kCommandEntries;
};

class HandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zads_test::ClearStore();
    // A running engine has its store folder: the scan at start makes it.
    std::filesystem::create_directories(zads_test::StoreDir());
    ASSERT_EQ(0u, RSM_Initialize(zads_test::TestClients(), 8, zads_test::Election()));
    // The engine's tables and pool, named to the handlers as a start does.
    parts_.emplace(EngineCarryOver{});
    ASSERT_EQ(0u, parts_->buffers.Initialize(8));
    ASSERT_EQ(0u, parts_->catalogue.Initialize());
    ASSERT_EQ(0, parts_->clicks.Initialize());
    ASSERT_EQ(0u, FDM_CreateStore(&parts_->store));  // as the engine's start makes it
    parts_->services.store = parts_->store;
    parts_->services.election = zads_test::Election();
    PROTO_SetServices(&parts_->services);
  }
  void TearDown() override {
    client_.Release();
    EXPECT_EQ(0u, parts_->buffers.InUse()) << "every buffer came back";
    PROTO_SetServices(nullptr);
    parts_.reset();
    RSM_Uninitialize(zads_test::TestClients());
    PL_TestClock_Reset();
    zads_test::ClearStore();
  }

  std::string Log() const { return drive_.ReadLog(); }
  bool Logged(const std::string& text) const { return Log().find(text) != std::string::npos; }
  static std::string Native(const std::string& fileName) {
    return zads_test::StoreDir() + fileName;
  }
  static void Put(const std::string& fileName, const Bytes& bytes) {
    zads_test::WriteFile(Native(fileName), std::string(bytes.begin(), bytes.end()));
  }
  static bool Exists(const std::string& fileName) {
    return zads_test::FileExists(Native(fileName));
  }
  static Bytes Contents(const std::string& fileName) {
    std::string s = zads_test::ReadFile(Native(fileName));
    return Bytes(s.begin(), s.end());
  }

  std::optional<EngineParts> parts_;
  zads_test::DriveC drive_;
  TestClient client_{"127.0.0.2"};
};

}  // namespace proto_test
