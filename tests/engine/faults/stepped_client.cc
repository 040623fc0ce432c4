#include "engine/faults/stepped_client.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dirent.h>
#endif
#include <gtest/gtest.h>

#include <cstring>

#include "net/io_ownership.h"
#include "net/transfer.h"
#include "protocol/wire.h"
#include "support/clients.h"

namespace faults {

namespace {


void SetIoState(ClientContext* ctx, uint8_t state) {
  MutexLock hold(&zads_test::TestClients()->lock);
  ctx->ioState = state;
}

std::string U32(uint32_t v) {
  uint8_t b[4];
  wire::PutU32(b, v);
  return std::string(reinterpret_cast<char*>(b), 4);
}

}  // namespace

SteppedClient::SteppedClient(uint32_t address) : address_(address) {
  ctx_ = RSM_AddClient(zads_test::TestClients(), address, 0x3930, PL_INVALID_SOCKET);
  if (ctx_ == nullptr) return;
  // Admission: the first header receive is prepared and posted.
  SetIoState(ctx_, kIoHandling);
  TRN_PrepareHeaderReceive(ctx_);
  SetIoState(ctx_, kIoOutstanding);
}

SteppedClient::~SteppedClient() {
  if (!registered()) return;
  // The peer goes away with a receive outstanding.
  RSM_RemoveClient(zads_test::TestClients(), ctx_);
  NET_EndOperation(zads_test::TestClients(), ctx_);
}

bool SteppedClient::Complete(uint32_t bytes, TrnNext* next) {
  if (!NET_BeginHandling(zads_test::TestClients(), ctx_)) return false;
  *next = TRN_Step(ctx_, bytes);
  if (ctx_->session.clientAddr == 0) return false;
  if (*next == TrnNext::kRelease || ctx_->releasePending) {
    NET_Continue(zads_test::TestClients(), ctx_, TrnNext::kRelease);
    return false;
  }
  SetIoState(ctx_, kIoOutstanding);
  return true;
}

bool SteppedClient::Receive(const std::string& bytes, TrnNext* next) {
  if (ctx_->wsaBuf.len != bytes.size()) {
    ADD_FAILURE() << "engine waits for " << ctx_->wsaBuf.len << " bytes, request has "
                  << bytes.size();
    return false;
  }
  if (!bytes.empty()) std::memcpy(ctx_->wsaBuf.buf, bytes.data(), bytes.size());
  return Complete(static_cast<uint32_t>(bytes.size()), next);
}

Reply SteppedClient::Request(uint16_t command, const std::string& body,
                             const std::function<void()>& beforeHandler, uint16_t version) {
  Reply reply;
  reply.released = true;
  if (!registered()) return reply;
  uint8_t header[wire::kHeaderSize];
  wire::BuildRequest(header, command, static_cast<uint32_t>(body.size()), version);
  const bool hasBody = wire::BodyStateOf(command) != wire::TYPE_RECV_HEADER;
  TrnNext next;
  if (!hasBody && beforeHandler) beforeHandler();
  if (!Receive(std::string(reinterpret_cast<char*>(header), sizeof header), &next)) return reply;
  if (next == TrnNext::kRecv && ctx_->recvState != wire::TYPE_RECV_HEADER) {
    if (beforeHandler) beforeHandler();
    if (!Receive(body, &next)) return reply;
  }
  // The reply, with its data phase if there is one (one gathered send).
  while (next == TrnNext::kSend) {
    std::string sent(ctx_->wsaBuf.buf, ctx_->wsaBuf.len);
    wire::Header h{reinterpret_cast<uint8_t*>(sent.data())};
    reply.result = h.result();
    reply.bodyLength = h.bodyLength();
    reply.body = sent.substr(wire::kHeaderSize);
    reply.data.assign(ctx_->dataBuf.buf != nullptr ? ctx_->dataBuf.buf : "", ctx_->dataBuf.len);
    if (!Complete(ctx_->wsaBuf.len + ctx_->dataBuf.len, &next)) return reply;
  }
  reply.released = false;
  return reply;
}

void SteppedClient::RequestAndPost(uint16_t command, const std::string& body, PL_SOCKET socket,
                                   const std::function<void()>& beforeHandler) {
  if (!registered()) return;
  uint8_t header[wire::kHeaderSize];
  wire::BuildRequest(header, command, static_cast<uint32_t>(body.size()));
  TrnNext next;
  const bool hasBody = wire::BodyStateOf(command) != wire::TYPE_RECV_HEADER;
  if (hasBody && !Receive(std::string(reinterpret_cast<char*>(header), sizeof header), &next)) {
    return;
  }
  const std::string last = hasBody ? body : std::string(reinterpret_cast<char*>(header), 32);
  {
    MutexLock hold(&zads_test::TestClients()->lock);
    ctx_->socket = socket;
  }
  if (beforeHandler) beforeHandler();
  std::memcpy(ctx_->wsaBuf.buf, last.data(), last.size());
  if (!NET_BeginHandling(zads_test::TestClients(), ctx_)) return;
  NET_Continue(zads_test::TestClients(), ctx_, TRN_Step(ctx_, static_cast<uint32_t>(last.size())));
}

size_t OpenDescriptors() {
#ifdef _WIN32
  // The process's handles (under Wine, /proc/self/fd would count Wine's own
  // descriptors, which its waits open and keep).
  DWORD n = 0;
  GetProcessHandleCount(GetCurrentProcess(), &n);
  return n;
#else
  size_t n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d) != nullptr) ++n;
    closedir(d);
  }
  return n;
#endif
}

std::string NameBody(const std::string& name) { return name + std::string(1, '\0'); }

std::string ChunkBody(uint32_t offset, const std::string& data) {
  return U32(offset) + U32(static_cast<uint32_t>(data.size())) + data;
}

std::string ReadBody(uint32_t offset, uint32_t length) { return U32(offset) + U32(length); }

std::string SetAdsBody(uint32_t high, uint32_t low, const std::string& name) {
  std::string field = name;
  field.resize(32, '\0');
  return U32(low) + U32(high) + field;
}

}  // namespace faults
