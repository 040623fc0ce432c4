// The connection and the framing of requests and replies.
#include "client/client.h"

namespace zads_client {

// Carries requests and replies over one connection at a time. Connect drops the previous
// connection and stores a new socket. Call then packs header and body into one buffer, sends it,
// and ReadReply takes a fixed-size header followed by as many body bytes as that header announces.
// socket_ and connected_ change together, and Send and Recv return a local error while there is no
// connection.
Client::Client() = default;
Client::~Client() { Close(); }

static bool ParseAddress(const std::string& text, uint32_t* address) {
  if (text == "localhost") return PL_InetAddr("127.0.0.1", address);
  return PL_InetAddr(text.c_str(), address);
}

Status Client::Connect(const std::string& server, uint16_t port, const std::string& from,
                       uint32_t timeoutMs) {
  // The old connection goes before the addresses are checked, so even a malformed address leaves
  // the client disconnected.
  Close();
  uint32_t address = 0, local = 0;
  if (!ParseAddress(server, &address)) {
    return Status::Local(PL_WSAEINVAL, "not an IPv4 address: " + server);
  }
  // An empty `from` is not an error: the local address then stays 0.
  if (!from.empty() && !ParseAddress(from, &local)) {
    return Status::Local(PL_WSAEINVAL, "not an IPv4 address: " + from);
  }
  uint32_t err = PL_ClientConnect(address, port, local, timeoutMs, &socket_);
  if (err != 0) {
    // Resetting the handle keeps a later Close or the destructor from acting on a value left by
    // the failed call.
    socket_ = PL_INVALID_SOCKET;
    return Status::Transport(err, "connect to " + server + ":" + std::to_string(port));
  }
  connected_ = true;
  return Status::Reply(0);
}

void Client::Close() {
  if (socket_ != PL_INVALID_SOCKET) PL_ClientClose(socket_);
  socket_ = PL_INVALID_SOCKET;
  connected_ = false;
}

void Client::Abort() {
  if (socket_ != PL_INVALID_SOCKET) PL_ClientAbort(socket_);
  socket_ = PL_INVALID_SOCKET;
  connected_ = false;
}

Status Client::Send(const void* data, size_t length) {
  if (!connected_) return Status::Local(PL_WSAENOTCONN, "not connected");
  uint32_t err = PL_ClientSend(socket_, data, length);
  if (err != 0) return Status::Transport(err, "send");
  return Status::Reply(0);
}

Status Client::Recv(void* data, size_t length) {
  if (!connected_) return Status::Local(PL_WSAENOTCONN, "not connected");
  uint8_t* p = static_cast<uint8_t*>(data);
  size_t have = 0;
  // One receive may deliver only part of what was asked. For 10 bytes arriving as 4 and 6, the
  // second call writes at p + 4 and asks for 6. The timeout is passed to each receive, so it does
  // not bound the whole loop.
  while (have < length) {
    size_t got = 0;
    uint32_t err = PL_ClientRecv(socket_, p + have, length - have, &got, timeoutMs_);
    if (err != 0) return Status::Transport(err, "receive");
    if (got == 0) return Status::Closed(have == 0 ? "" : "in the middle of a reply");
    have += got;
  }
  return Status::Reply(0);
}

Status Client::ReadReply(Reply* reply) {
  Status s = Recv(reply->header, wire::kHeaderSize);
  if (!s.ok()) return s;
  uint32_t length = wire::GetU32(reply->header + wire::kOffBodyLength);
  // Checked before the resize, so that an announced length cannot force a huge allocation. The
  // unread body would otherwise be taken for the next reply's header, hence the connection is
  // dropped.
  if (length > kMaxReplyBody) {
    Abort();
    return Status::Local(PL_ERROR_INVALID_PARAMETER, "reply body too long");
  }
  reply->body.resize(length);
  if (length > 0) {
    s = Recv(reply->body.data(), length);
    if (!s.ok()) return s;
  }
  // The body has been consumed by now even when the result is an error, so the next reply starts
  // at its header.
  return Status::Reply(reply->result());
}

Status Client::Call(uint16_t command, const void* body, uint32_t bodyLength, Reply* reply,
                    const RequestFields& fields) {
  std::vector<uint8_t> packet(wire::kHeaderSize + bodyLength);
  wire::BuildRequest(packet.data(), command, bodyLength, fields.version, fields.cipherMode,
                     fields.keySeed);
  if (bodyLength > 0) std::memcpy(packet.data() + wire::kHeaderSize, body, bodyLength);
  Status s = Send(packet.data(), packet.size());
  if (!s.ok()) return s;
  return ReadReply(reply);
}

}  // namespace zads_client
