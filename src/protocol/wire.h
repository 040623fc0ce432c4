// The wire format of the request/reply protocol on TCP port 9465.
//
// Every message starts with a 32-byte header; bodyLength bytes of body follow.
// All integers are little-endian and are read and written byte by byte.
//
//   0       4       6   8   9   10      12              16              20  21      24              28      32
//   +-------+-------+---+---+---+-------+---------------+---------------+---+-------+---------------+-------+
//   | ----  |version| --|dir| --|command|    result     |  bodyLength   |cm | ----- |    keySeed    | ----  |
//   +-------+-------+---+---+---+-------+---------------+---------------+---+-------+---------------+-------+
//
// A reply is its request's header with direction (2), result and bodyLength
// rewritten; every other byte goes back as the client sent it.
#pragma once

#include <cstdint>
#include <cstring>

#include "base/bytes.h"
#include "platform/errors.h"
#include "platform/names.h"
#include "protocol/command_table.h"

namespace wire {

constexpr uint16_t kPort = 9465;
constexpr uint32_t kHeaderSize = 32;      // PacketHeader
constexpr uint32_t kBodyArea = 480;       // request bodies and reply bodies in the packet area
constexpr uint32_t kPacketArea = kHeaderSize + kBodyArea;  // 512
constexpr uint32_t kTransferSize = 33024;  // TransferBuffer data: 32 KiB + 256
constexpr uint16_t kProtocolVersion = 0x1002;  // ZADC_PROTOCOL_VERSION
constexpr uint8_t kDirectionReply = 2;

// Header field offsets.
constexpr uint32_t kOffVersion = 4;
constexpr uint32_t kOffDirection = 8;
constexpr uint32_t kOffCommand = 10;
constexpr uint32_t kOffResult = 12;
constexpr uint32_t kOffBodyLength = 16;
constexpr uint32_t kOffCipherMode = 20;
constexpr uint32_t kOffKeySeed = 24;

using bytes::GetU16;
using bytes::GetU32;
using bytes::PutU16;
using bytes::PutU32;

// Receive states (ClientContext::recvState while receiving).
enum RecvState : uint16_t {
  TYPE_RECV_UNKNOWN = 0,
  TYPE_RECV_HEADER = 1,
  TYPE_RECV_ADDOWNLOADREQ = 2,
  TYPE_RECV_ADUPLOADREQ = 3,
  TYPE_RECV_SETCLNVERSION = 4,
  TYPE_RECV_SETADSVERSION = 5,
  TYPE_RECV_UPLOADDATA = 6,
  TYPE_RECV_DOWNLOADDATA = 7,
  TYPE_RECV_SETSRVVERSION = 8,
  TYPE_RECV_CLNCLICKINFO = 9,
  TYPE_RECV_DELADFILE = 10,
};
constexpr uint16_t kLastBodyState = TYPE_RECV_DELADFILE;

// Command codes (src/protocol/command_table.h).
enum Command : uint16_t {
#define ZADS_COMMAND_ENUM(code, name, ...) name = (code),
  ZADS_COMMAND_TABLE(ZADS_COMMAND_ENUM)
#undef ZADS_COMMAND_ENUM
};

// What the wire format says of each command: a row of the command table
// without its handler.
struct CommandInfo {
  uint16_t code;
  const char* name;
  uint16_t bodyState;  // TYPE_RECV_HEADER: no request body
  uint32_t bodyLimit;  // largest request body; 0 without one
  bool checksVersion;
};

inline constexpr CommandInfo kCommands[] = {
#define ZADS_COMMAND_INFO(code, name, state, limit, version, ...) \
  {(code), #name, (state), (limit), (version)},
    ZADS_COMMAND_TABLE(ZADS_COMMAND_INFO)
#undef ZADS_COMMAND_INFO
};
constexpr uint32_t kCommandCount = sizeof(kCommands) / sizeof(kCommands[0]);

// Rows of kCommands by name: command_row::ZADC_KEEP_ALIVE is its index.
namespace command_row {
enum : uint8_t {
#define ZADS_COMMAND_ROW(code, name, ...) name,
  ZADS_COMMAND_TABLE(ZADS_COMMAND_ROW)
#undef ZADS_COMMAND_ROW
};
}  // namespace command_row

// The index of a code's row in kCommands; -1 for a code not in the table.
constexpr int CommandIndex(uint16_t code) {
  switch (code) {
#define ZADS_COMMAND_CASE(c, name, ...) \
  case (c):                             \
    return command_row::name;
    ZADS_COMMAND_TABLE(ZADS_COMMAND_CASE)
#undef ZADS_COMMAND_CASE
    default:
      return -1;
  }
}

// A request whose code is not in the table (or whose handler failed, see
// command_table.h) has its body read and dropped: at most this many bytes.
constexpr uint32_t kDiscardBodyLimit = kBodyArea;

namespace detail {
// The row of each body state, -1 for a state no command has.
struct BodyStateRows {
  int8_t row[kLastBodyState + 1];
};
constexpr BodyStateRows MakeBodyStateRows() {
  BodyStateRows out{};
  for (int8_t& r : out.row) r = -1;
  for (uint32_t i = 0; i < kCommandCount; ++i) {
    if (kCommands[i].bodyState != TYPE_RECV_HEADER) out.row[kCommands[i].bodyState] = static_cast<int8_t>(i);
  }
  return out;
}
inline constexpr BodyStateRows kBodyStateRows = MakeBodyStateRows();

constexpr bool TableIsSound() {
  uint32_t bodies[kLastBodyState + 1] = {};
  for (uint32_t i = 0; i < kCommandCount; ++i) {
    const CommandInfo& c = kCommands[i];
    if (CommandIndex(c.code) != static_cast<int>(i)) return false;  // codes unique
    if (c.bodyState == TYPE_RECV_HEADER) {
      if (c.bodyLimit != 0) return false;
      continue;
    }
    if (c.bodyState < TYPE_RECV_ADDOWNLOADREQ || c.bodyState > kLastBodyState) return false;
    if (++bodies[c.bodyState] != 1) return false;  // one command per body state
    if (c.bodyLimit != kBodyArea && c.bodyLimit != kTransferSize) return false;
  }
  for (uint16_t s = TYPE_RECV_ADDOWNLOADREQ; s <= kLastBodyState; ++s) {
    if (bodies[s] != 1) return false;  // every body state has its command
  }
  return true;
}
static_assert(TableIsSound(), "command table: codes, body states and body limits");
}  // namespace detail

// Name of a command code ("ZADC_KEEP_ALIVE"), null for an unknown code.
constexpr const char* CommandName(uint16_t code) {
  int i = CommandIndex(code);
  return i < 0 ? nullptr : kCommands[i].name;
}

// Body state of a command that carries a request body; TYPE_RECV_HEADER (1)
// for a command answered when its header is in; TYPE_RECV_UNKNOWN for a code
// not in the table.
constexpr uint16_t BodyStateOf(uint16_t code) {
  int i = CommandIndex(code);
  return i < 0 ? static_cast<uint16_t>(TYPE_RECV_UNKNOWN) : kCommands[i].bodyState;
}

// Largest request body the engine receives for a code: the command's own
// limit for a command with a body, kDiscardBodyLimit for any other code.
constexpr uint32_t BodyLimitOf(uint16_t code) {
  int i = CommandIndex(code);
  return i >= 0 && kCommands[i].bodyState != TYPE_RECV_HEADER ? kCommands[i].bodyLimit
                                                                : kDiscardBodyLimit;
}

// The row of the command whose body is received in `state`; -1 for none.
constexpr int BodyStateIndex(uint16_t state) {
  return state <= kLastBodyState ? detail::kBodyStateRows.row[state] : -1;
}

// Header accessors over a 32-byte buffer.
struct Header {
  uint8_t* p;
  uint16_t version() const { return GetU16(p + kOffVersion); }
  uint16_t command() const { return GetU16(p + kOffCommand); }
  uint32_t result() const { return GetU32(p + kOffResult); }
  uint32_t bodyLength() const { return GetU32(p + kOffBodyLength); }
  uint8_t cipherMode() const { return p[kOffCipherMode]; }
  uint32_t keySeed() const { return GetU32(p + kOffKeySeed); }
  // Turns the request header into its reply.
  void MakeReply(uint32_t result, uint32_t bodyLength) {
    p[kOffDirection] = kDirectionReply;
    PutU32(p + kOffResult, result);
    PutU32(p + kOffBodyLength, bodyLength);
  }
};

// A request header with the given fields and zeros elsewhere.
inline void BuildRequest(uint8_t out[kHeaderSize], uint16_t command,
                         uint32_t bodyLength, uint16_t version = kProtocolVersion,
                         uint8_t cipherMode = 0, uint32_t keySeed = 0) {
  std::memset(out, 0, kHeaderSize);
  PutU16(out + kOffVersion, version);
  PutU16(out + kOffCommand, command);
  PutU32(out + kOffBodyLength, bodyLength);
  out[kOffCipherMode] = cipherMode;
  PutU32(out + kOffKeySeed, keySeed);
}

}  // namespace wire
