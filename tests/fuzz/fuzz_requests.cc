// The request stream of one client, driven through the transfer state
// machine and the real command handlers without sockets, against a small
// store that is rebuilt before every input.
//
// Input: the bytes the client sends, each receive preceded by one piece
// byte: 0 ends the connection (the peer closes), 1 to 127 delivers at most
// that many bytes of what the engine waits for, 128 to 255 delivers all of
// it. Sends are taken whole. After the input the client is released and
// nothing it held may be left over: no pool buffer, no registered slot, no
// upload lock, no open file descriptor.
#include <dirent.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/parts.h"
#include "protocol/election.h"
#include "fuzz_env.h"
#include "net/client_table.h"
#include "net/io_ownership.h"
#include "net/transfer.h"
#include "protocol/wire.h"
#include "support/clients.h"
#include "store/ad_store.h"

namespace {

constexpr uint32_t kFuzzSlots = 4;
constexpr uint32_t kFuzzPoolBuffers = 1;  // small, so the heap fallback is used too
constexpr uint32_t kClientAddress = 0x0200007F;  // 127.0.0.2, network order
constexpr uint32_t kMaxSteps = 1u << 20;

// ZADS_FUZZ_TRACE=1 prints every reply header (to read what a seed or a
// crash input does).
bool gTrace = false;

void Check(bool ok) {
  if (!ok) std::abort();
}

size_t OpenDescriptors() {
  size_t n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d) != nullptr) ++n;
    closedir(d);
  }
  return n;
}

// A store file: a 64-byte header with the version at 16 (low, high) and the
// name at 32, then `extra` bytes of data.
void WriteStoreFile(const char* file, const char* name, uint32_t high, uint32_t low,
                    size_t extra) {
  std::string bytes(64 + extra, '\0');
  for (size_t i = 64; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  wire::PutU32(&bytes[16], low);
  wire::PutU32(&bytes[20], high);
  std::strncpy(&bytes[32], name, 31);
  std::ofstream(fuzz::StoreDir() + file, std::ios::binary | std::ios::trunc) << bytes;
}

// The engine's tables and pool, made once, as a start makes them.
EngineParts* gParts = nullptr;

// The same store, catalogue, click table and tokens before every input.
void ResetEngineState() {
  fuzz::EmptyStore();
  std::error_code ec;
  std::filesystem::create_directories(fuzz::StoreDir(), ec);
  WriteStoreFile("ClnUpdatePak.dat", "", 2, 7, 300);
  WriteStoreFile("SrvUpdatePak.dat", "", 1, 3, 40);
  WriteStoreFile("Spring.dat", "Spring", 1, 0, 1000);
  gParts->catalogue.ClearAdVersions();
  gParts->catalogue.SetClnPakVersion(VersionPair{0, 0});
  gParts->catalogue.SetSrvPakVersion(VersionPair{0, 0});
  AVM_ProcessADSVersion(gParts->store, &gParts->catalogue, 0);
  gParts->clicks.Uninitialize();
  Check(gParts->clicks.Initialize() == 0);
  zads_test::Election()->externalDownloadPermit.store(1);
  zads_test::Election()->clickSendPermit.store(1);
  zads_test::Election()->uploadLockFlag.store(0);
  zads_test::Election()->uploadLockHolder.store(0);
}

void MarkOutstanding(ClientContext* ctx) {
  MutexLock hold(&zads_test::TestClients()->lock);
  ctx->ioState = kIoOutstanding;
}

// Reads every byte of a send window, so that a window past its buffer is
// caught by the address sanitizer.
uint32_t Touch(const PL_WSABUF& window) {
  uint32_t sum = 0;
  const auto* p = reinterpret_cast<const volatile uint8_t*>(window.buf);
  for (uint32_t i = 0; i < window.len; ++i) sum += p[i];
  return sum;
}

// The window of the next operation lies inside one of the client's areas:
// the packet, the transfer buffer or the borrowed reply buffer. (A window
// running from the packet into the next fields of the context would stay
// inside one allocation, where the address sanitizer cannot see it.)
bool Within(const PL_WSABUF& w, const uint8_t* area, uint32_t size) {
  const auto* b = reinterpret_cast<const uint8_t*>(w.buf);
  return area != nullptr && b >= area && w.len <= size && b - area <= size - w.len;
}
void CheckWindow(const ClientContext* ctx) {
  const PL_WSABUF& w = ctx->wsaBuf;
  Check(Within(w, ctx->session.packet, wire::kPacketArea) ||
        Within(w, ctx->session.transferBuffer, wire::kTransferSize) ||
        Within(w, ctx->session.replyBuffer, wire::kTransferSize));
}

// Runs the input as the client's byte stream. Returns with the client
// released or with a receive outstanding that the caller ends.
void Drive(ClientContext* ctx, fuzz::Input& in) {
  TrnNext next = TrnNext::kRecv;
  for (uint32_t step = 0; step < kMaxSteps; ++step) {
    uint32_t bytes;
    if (next == TrnNext::kSend) {
      if (gTrace && ctx->recvState == 1) {
        wire::Header h{ctx->session.packet};
        std::fprintf(stderr, "reply 0x%04X result %u bodyLength %u\n", h.command(), h.result(),
                     h.bodyLength());
      }
      Touch(ctx->wsaBuf);
      bytes = ctx->wsaBuf.len;
    } else {
      const uint8_t piece = in.U8();
      if (piece == 0 || in.empty()) return;  // the peer is gone
      uint32_t want = ctx->wsaBuf.len;
      if (piece < 0x80 && piece < want) want = piece;
      size_t got = 0;
      const uint8_t* src = in.Take(want, &got);
      if (got != 0) std::memcpy(ctx->wsaBuf.buf, src, got);
      bytes = static_cast<uint32_t>(got);
    }
    if (!NET_BeginHandling(zads_test::TestClients(), ctx)) return;
    next = TRN_Step(ctx, bytes);
    if (ctx->session.clientAddr == 0) return;
    if (next == TrnNext::kRelease || ctx->releasePending) {
      NET_Continue(zads_test::TestClients(), ctx, TrnNext::kRelease);
      return;
    }
    Check(ctx->ioKind == (next == TrnNext::kSend ? 2 : 1));
    CheckWindow(ctx);
    MarkOutstanding(ctx);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::SetUpDriveC();
  gTrace = std::getenv("ZADS_FUZZ_TRACE") != nullptr;
  Check(RSM_Initialize(zads_test::TestClients(), kFuzzSlots, zads_test::Election()) == 0);
  gParts = new EngineParts(EngineCarryOver{});
  Check(gParts->buffers.Initialize(kFuzzPoolBuffers) == 0);
  Check(gParts->catalogue.Initialize() == 0);
  Check(gParts->clicks.Initialize() == 0);
  Check(FDM_CreateStore(&gParts->store) == 0);  // as the engine's start makes it
  gParts->services.store = gParts->store;
  gParts->services.election = zads_test::Election();
  PROTO_SetServices(&gParts->services);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ResetEngineState();
  const size_t descriptors = OpenDescriptors();

  ClientContext* ctx = RSM_AddClient(zads_test::TestClients(), kClientAddress, 0x3930, PL_INVALID_SOCKET);
  Check(ctx != nullptr);
  // Admission: the first header receive is prepared and posted.
  {
    MutexLock hold(&zads_test::TestClients()->lock);
    ctx->ioState = kIoHandling;
    TRN_PrepareHeaderReceive(ctx);
    ctx->ioState = kIoOutstanding;
  }

  fuzz::Input in(data, size);
  Drive(ctx, in);
  if (ctx->session.clientAddr != 0) {
    // The connection ends with an operation outstanding: an idle sweep
    // releases it by another thread, then the failed completion arrives.
    RSM_RemoveClient(zads_test::TestClients(), ctx);
    NET_EndOperation(zads_test::TestClients(), ctx);
  }

  Check(ctx->session.clientAddr == 0);
  Check(RSM_RegisteredCount(zads_test::TestClients()) == 0);
  Check(gParts->buffers.InUse() == 0);
  Check(TOK_UploadLockHolder(zads_test::Election()) != kClientAddress);
  Check(OpenDescriptors() == descriptors);
  fuzz::TrimLog();
  return 0;
}
