// One client of the engine driven through the transfer state machine and
// the real command handlers, without sockets: each request is delivered
// whole and each send is taken whole, as a worker would see the
// completions. The managers must be initialised.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "net/client_table.h"
#include "net/transfer.h"

namespace faults {

struct Reply {
  bool released = false;  // the engine ended the connection instead
  uint32_t result = 0;
  uint32_t bodyLength = 0;
  std::string body;  // in-packet reply body
  std::string data;  // data phase
};

class SteppedClient {
 public:
  explicit SteppedClient(uint32_t address);
  ~SteppedClient();  // releases the client if the engine has not
  SteppedClient(const SteppedClient&) = delete;
  SteppedClient& operator=(const SteppedClient&) = delete;

  ClientContext* context() const { return ctx_; }
  bool registered() const { return ctx_ != nullptr && ctx_->session.clientAddr == address_; }

  // Sends one request. `beforeHandler` runs right before the completion
  // whose handling runs the command's handler (the body's, or the header's
  // for a command without a body), to arm a fault for that handler only.
  Reply Request(uint16_t command, const std::string& body = "",
                const std::function<void()>& beforeHandler = nullptr,
                uint16_t version = 0x1002);

  // Like Request up to the handler of the last receive, then the engine
  // posts its reply on `socket` through the I/O ownership layer (which
  // releases the client if the post fails).
  void RequestAndPost(uint16_t command, const std::string& body, PL_SOCKET socket,
                      const std::function<void()>& beforeHandler);

 private:
  // One completion of the current operation; false when the client was
  // released.
  bool Complete(uint32_t bytes, TrnNext* next);
  bool Receive(const std::string& bytes, TrnNext* next);

  uint32_t address_;
  ClientContext* ctx_;
};

// Open file descriptors of the process (file handles and events that leak
// show up here).
size_t OpenDescriptors();

// Name body: the name and its NUL.
std::string NameBody(const std::string& name);
// Body of ZADC_UPLOAD_DATA.
std::string ChunkBody(uint32_t offset, const std::string& data);
// Body of ZADC_DOWNLOAD_DATA.
std::string ReadBody(uint32_t offset, uint32_t length);
// Body of ZADC_SET_ADSVERSION: version (low, high) and the 32-byte name.
std::string SetAdsBody(uint32_t high, uint32_t low, const std::string& name);

}  // namespace faults
