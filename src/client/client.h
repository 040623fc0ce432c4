// The protocol client: what a cafe client machine does on its connection to
// the engine, one request at a time.
//
// A Client owns one blocking TCP connection made from a chosen local
// address. Every call sends one request (32-byte header + body) and reads
// its reply header and the bodyLength bytes that follow it: the in-packet
// reply body, the data phase of a download chunk and the long replies of the
// catalogue and of the click table all arrive that way. Each call returns a
// Status: either the reply's result code or what went wrong on the way.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "protocol/wire.h"

namespace zads_client {

// Largest reply body the client accepts; anything bigger is taken for a
// broken stream and the connection is dropped.
constexpr uint32_t kMaxReplyBody = 1u << 24;
// Upload data per chunk: a chunk body is offset + length + data and must
// fit the engine's 33024-byte transfer buffer.
constexpr uint32_t kUploadChunkData = wire::kTransferSize - 8;  // 33016
constexpr uint32_t kDownloadChunk = wire::kTransferSize;        // 33024
// Records of one click report: 16 + pad8(4 + 12 n) must fit 480 bytes.
constexpr uint32_t kMaxReportRecords = 38;
constexpr uint32_t kDefaultTimeoutMs = 10000;

struct Status {
  enum Kind {
    kReply,      // code is the reply's result (0 = success)
    kTransport,  // code is the error of a connect, send or receive
    kClosed,     // the engine closed the connection (code 0)
    kLocal,      // the client refused the request itself (code: Win32 error)
  };
  Kind kind = kReply;
  uint32_t code = 0;
  std::string detail;  // what was being done, for messages
  // A transport failure: the system's own words for it (strerror, or
  // FormatMessage on Win32), "" when the system gave none (a timeout).
  std::string system;

  bool ok() const { return kind == kReply && code == 0; }
  // "2 (file not found)" for a reply; for a transport failure the system's
  // words and the code, "Network is unreachable (10051)", or the code's
  // meaning when the system gave none, "timed out (10060)".
  std::string Describe() const;
  static Status Reply(uint32_t result) { return Status{kReply, result, {}}; }
  // Takes the system's words of the client call that just failed.
  static Status Transport(uint32_t error, std::string what) {
    return Status{kTransport, error, std::move(what), PL_ClientErrorText()};
  }
  static Status Closed(std::string what) { return Status{kClosed, 0, std::move(what)}; }
  static Status Local(uint32_t error, std::string what) {
    return Status{kLocal, error, std::move(what)};
  }
};

struct VersionPair {
  uint32_t low = 0;
  uint32_t high = 0;
  bool operator==(const VersionPair&) const = default;
};
// "H-L", high first.
std::string FormatVersion(VersionPair v);
// Parses "H-L" (decimal). False when the text is not of that form.
bool ParseVersion(const std::string& text, VersionPair* v);

struct CatalogueEntry {
  VersionPair version;
  std::string name;
};
struct Catalogue {
  uint16_t count = 0;  // n as the engine wrote it
  std::vector<CatalogueEntry> entries;
};

struct FileInfo {
  uint32_t size = 0;
  PL_FILETIME lastWrite{};
  // Seconds since 1970-01-01 UTC of lastWrite.
  int64_t UnixTime() const;
};

struct ClickRow {
  uint32_t adId = 0, clicks = 0, shows = 0, reports = 0;
};
struct ClickData {
  uint16_t count = 0;        // n as the engine wrote it
  uint32_t reportCount = 0;  // reports received since the previous drain
  std::vector<ClickRow> rows;
};

struct ClickReportRecord {
  uint32_t adId = 0, clicks = 0, shows = 0;
};

// A received reply: its header and body.
struct Reply {
  uint8_t header[wire::kHeaderSize] = {};
  std::vector<uint8_t> body;
  uint16_t command() const { return wire::GetU16(header + wire::kOffCommand); }
  uint32_t result() const { return wire::GetU32(header + wire::kOffResult); }
  uint8_t direction() const { return header[wire::kOffDirection]; }
};

// Header fields a request may set beyond command and bodyLength.
struct RequestFields {
  uint16_t version = wire::kProtocolVersion;
  uint8_t cipherMode = 0;
  uint32_t keySeed = 0;
};

// What a transfer moves: an ad of the store by name, or one of the packages.
struct Resource {
  enum Kind { kAd, kClientPackage, kServerPackage };
  Kind kind = kAd;
  std::string name;  // ads only
  static Resource Ad(std::string n) { return Resource{kAd, std::move(n)}; }
  static Resource ClientPackage() { return Resource{kClientPackage, {}}; }
  static Resource ServerPackage() { return Resource{kServerPackage, {}}; }
  std::string Label() const;
};

// Called after every chunk with the bytes moved so far and the total (for
// an upload of unknown size, the bytes so far).
using Progress = std::function<void(uint64_t done, uint64_t total)>;
// Supplies up to capacity bytes of an upload: *got 0 is the end of the input;
// false is a read error (the upload is then closed without a commit).
using ReadChunk = std::function<bool(uint8_t* data, uint32_t capacity, uint32_t* got)>;
// Takes the next length bytes of a download; false stops it (a write error).
using WriteChunk = std::function<bool(const uint8_t* data, uint32_t length)>;

class Client {
 public:
  Client();
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // server and from are dotted IPv4 addresses ("localhost" is 127.0.0.1);
  // an empty from lets the system choose.
  Status Connect(const std::string& server, uint16_t port = wire::kPort,
                 const std::string& from = "", uint32_t timeoutMs = kDefaultTimeoutMs);
  void Close();
  void Abort();  // reset instead of a graceful close
  bool connected() const { return connected_; }
  void set_timeout(uint32_t ms) { timeoutMs_ = ms; }

  // ---- raw access, for tests
  Status Send(const void* data, size_t length);
  // Receives exactly length bytes.
  Status Recv(void* data, size_t length);
  // Reads one reply header and its bodyLength bytes.
  Status ReadReply(Reply* reply);
  // Sends a request and reads its reply; the Status is the reply's result.
  Status Call(uint16_t command, const void* body, uint32_t bodyLength, Reply* reply,
              const RequestFields& fields = {});

  // ---- one call per command
  Status GetClnPakVersion(VersionPair* v);
  Status GetSrvPakVersion(VersionPair* v);
  Status GetAdsVersion(Catalogue* catalogue);
  Status ReqClnPakDownload();
  Status ReqClnPakUpload();
  Status ReqSrvPakUpload();
  Status ReqAdDownload(const std::string& name);
  Status ReqAdUpload(const std::string& name);
  Status GetFileInfo(FileInfo* info);
  Status UploadData(uint32_t offset, const uint8_t* data, uint32_t length);
  // On success out holds exactly length bytes.
  Status DownloadData(uint32_t offset, uint32_t length, std::vector<uint8_t>* out);
  Status GetAdsClickData(ClickData* data);
  Status GetEncryptKey(uint32_t seed, uint8_t scrambled[16]);
  // Asks for a key with the seed, restores it, encrypts the report (mode 0
  // DES, 1 triple DES) and sends it with the scrambled key and the seed.
  Status SendClickInfo(uint32_t seed, uint8_t mode,
                       const std::vector<ClickReportRecord>& records);
  // The report step alone, with a key already obtained.
  Status SendClickReport(uint32_t seed, uint8_t mode, const uint8_t scrambled[16],
                         const std::vector<ClickReportRecord>& records);
  // Result 0: this client may fetch the click table now; 5: not now.
  Status CheckSendClickToZorm();
  Status SetClnPakVersion(VersionPair v);
  Status SetSrvPakVersion(VersionPair v);
  Status SetAdsVersion(const std::string& name, VersionPair v);
  Status ReqCloseResource();
  // *granted: this client won the external download and holds the upload lock.
  Status CheckDlAdFromZorm(bool* granted);
  Status FinishUlAds();
  Status ClearAds();
  Status DelAdFile(const std::string& name);
  Status KeepAlive();
  Status RebootEngine();

  // ---- whole transfers
  // The upload open of an ad or a package, and its commit with a version.
  Status OpenUpload(const Resource& what);
  Status CommitUpload(const Resource& what, VersionPair version);
  // Opens the upload, sends what read supplies in chunks (one chunk in
  // memory at a time) and commits it with the version. expected is the size
  // for the progress (0 when unknown); more than 4 GiB - 1 bytes is refused
  // before the open when expected says so, and otherwise when the input
  // passes it, without a commit. On a failed chunk or read the upload file is
  // closed and nothing becomes live. *sent: the bytes sent.
  Status UploadStream(const Resource& what, const ReadChunk& read, uint64_t expected,
                      VersionPair version, const Progress& progress = {},
                      uint64_t* sent = nullptr);
  Status UploadFile(const Resource& what, const std::vector<uint8_t>& bytes,
                    VersionPair version, const Progress& progress = {});
  // Opens the download, sizes it from the file info, fetches it in chunks
  // into write and closes it. *info is what the engine reported.
  Status DownloadStream(const Resource& what, const WriteChunk& write,
                        const Progress& progress = {}, FileInfo* info = nullptr);
  Status DownloadFile(const Resource& what, std::vector<uint8_t>* bytes,
                      const Progress& progress = {}, FileInfo* info = nullptr);
  // Size and last-write time of an ad or the client package: the download
  // open, its file info and the close.
  Status StatResource(const Resource& what, FileInfo* info);

 private:
  // The download open of an ad or the client package, with a message that
  // names what is missing.
  Status OpenForReading(const Resource& what);
  Status CallName(uint16_t command, const std::string& name);
  Status CallVersion(uint16_t command, VersionPair v);

  PL_SOCKET socket_ = PL_INVALID_SOCKET;
  bool connected_ = false;
  uint32_t timeoutMs_ = kDefaultTimeoutMs;
};

// A 64-byte ad file header carrying the version and the class name, which
// the engine reads back from the stored file when it starts.
std::vector<uint8_t> MakeAdFileHeader(const std::string& name, VersionPair v);
constexpr size_t kAdFileHeaderSize = 64;
constexpr size_t kHeaderVersionOffset = 16;  // low at 16, high at 20
constexpr size_t kHeaderNameOffset = 32;     // 32-byte name field
// The name the header at the start of bytes holds (up to its NUL, at most
// 31 bytes), and its version; false when there are fewer than 64 bytes or
// the name field has no terminator.
bool ReadAdFileHeader(const uint8_t* bytes, size_t length, std::string* name, VersionPair* v);
// Name written in the header of an update package by this client (the
// engine reads only the version of a package header, bytes 16 to 23).
std::string PackageHeaderName(Resource::Kind kind);

}  // namespace zads_client
