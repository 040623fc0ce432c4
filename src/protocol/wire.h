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

namespace wire {

constexpr uint16_t kPort = 9465;
constexpr uint32_t kHeaderSize = 32;      // PacketHeader
constexpr uint32_t kBodyArea = 480;       // request bodies and reply bodies in the packet area
constexpr uint32_t kPacketArea = kHeaderSize + kBodyArea;  // 512
constexpr uint32_t kTransferSize = 33024;  // TransferBuffer data: 32 KiB + 256
constexpr uint32_t kNameField = 32;       // store names: 31 characters + NUL
constexpr uint16_t kProtocolVersion = 0x1002;  // ZADC_PROTOCOL_VERSION
constexpr uint32_t kErrProtocolVersion = 0x60000001;  // ZADC_ERR_PROTOCOL_VERSION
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

// Command codes.
#define ZADS_COMMAND_LIST(X)                     \
  X(0x0100, ZADC_GET_CLNPAKVERSION)              \
  X(0x0200, ZADC_REQ_CLNPAKDOWNLOAD)             \
  X(0x0201, ZADC_REQ_CLNPAKUPLOAD)               \
  X(0x0202, ZADC_GET_SRVPAKVERSION)              \
  X(0x0203, ZADC_REQ_SRVPAKUPLOAD)               \
  X(0x0204, ZADC_REQ_REBOOTENGINE)               \
  X(0x0300, ZADC_GET_ADSVERSION)                 \
  X(0x0400, ZADC_REQ_ADDOWNLOAD)                 \
  X(0x0401, ZADC_REQ_ADUPLOAD)                   \
  X(0x0500, ZADC_GET_FILEINFO)                   \
  X(0x0600, ZADC_UPLOAD_DATA)                    \
  X(0x0700, ZADC_DOWNLOAD_DATA)                  \
  X(0x0800, ZADC_GET_ADSCLICKDATA)               \
  X(0x0801, ZADC_GET_ENCRYPTKEY)                 \
  X(0x0802, ZADC_SEND_CLNCLICKINFO)              \
  X(0x0803, ZADC_CHECK_SENDCLICK_TOZORM)         \
  X(0x0900, ZADC_SET_CLNPAKVERSION)              \
  X(0x0901, ZADC_SET_SRVPAKVERSION)              \
  X(0x0A00, ZADC_SET_ADSVERSION)                 \
  X(0x0B00, ZADC_REQ_CLOSE_RESOURCE)             \
  X(0x0C01, ZADC_CHECK_DLAD_FROMZORM)            \
  X(0x0D01, ZADC_FINISH_UL_ADS)                  \
  X(0x0D02, ZADC_CLEAR_ADS)                      \
  X(0x0D03, ZADC_DEL_ADFILE)                     \
  X(0x0E00, ZADC_KEEP_ALIVE)

enum Command : uint16_t {
#define ZADS_COMMAND_ENUM(code, name) name = (code),
  ZADS_COMMAND_LIST(ZADS_COMMAND_ENUM)
#undef ZADS_COMMAND_ENUM
};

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

// Name of a command code ("ZADC_KEEP_ALIVE"), null for an unknown code.
inline const char* CommandName(uint16_t code) {
  switch (code) {
#define ZADS_COMMAND_CASE(c, name) \
  case (c):                        \
    return #name;
    ZADS_COMMAND_LIST(ZADS_COMMAND_CASE)
#undef ZADS_COMMAND_CASE
    default:
      return nullptr;
  }
}

// Body state of a command that carries a request body; TYPE_RECV_HEADER (1)
// for a command answered when its header is in; TYPE_RECV_UNKNOWN for a code
// not in the catalogue.
inline uint16_t BodyStateOf(uint16_t code) {
  switch (code) {
    case ZADC_REQ_ADDOWNLOAD: return TYPE_RECV_ADDOWNLOADREQ;
    case ZADC_REQ_ADUPLOAD: return TYPE_RECV_ADUPLOADREQ;
    case ZADC_SET_CLNPAKVERSION: return TYPE_RECV_SETCLNVERSION;
    case ZADC_SET_ADSVERSION: return TYPE_RECV_SETADSVERSION;
    case ZADC_UPLOAD_DATA: return TYPE_RECV_UPLOADDATA;
    case ZADC_DOWNLOAD_DATA: return TYPE_RECV_DOWNLOADDATA;
    case ZADC_SET_SRVPAKVERSION: return TYPE_RECV_SETSRVVERSION;
    case ZADC_SEND_CLNCLICKINFO: return TYPE_RECV_CLNCLICKINFO;
    case ZADC_DEL_ADFILE: return TYPE_RECV_DELADFILE;
    default: return CommandName(code) ? TYPE_RECV_HEADER : TYPE_RECV_UNKNOWN;
  }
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
