// The protocol against a running host: the native zads-host started by the
// fixture, or (ZADS_E2E_EXTERNAL=1) a host someone else runs, such as the
// Windows build under Wine.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "client/client.h"
#include "client/des_encrypt.h"
#include "crypto/session_key.h"
#include "support/host_process.h"
#include "support/test_env.h"

namespace {

using zads_client::Client;
using zads_client::Reply;
using zads_client::Resource;
using zads_client::Status;
using zads_client::VersionPair;

// The log is searched for the whole record including its newline, so a record cut short while the
// host closes does not count as a clean stop.
constexpr char kStopLine[] = "[20070315]: Closing ADS Io Data-Service....\n";
constexpr char kStartLine[] = "[20070315]: Starting ADS Io Data-Service....\n";
// One bound serves for connecting, for each answer, and for the start record awaited after a
// restart.
constexpr uint32_t kTimeoutMs = 5000;

// Repeatable test bytes: the same n and seed give the same vector, so a download can be compared
// with a fresh or kept copy. The generator wraps modulo 2^32, and each byte is taken from bits 16
// to 23 because the lowest bits of such a generator repeat after very few steps.
std::vector<uint8_t> Pattern(size_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  uint32_t x = seed * 2654435761u + 1;
  for (auto& b : v) {
    x = x * 1103515245u + 12345u;
    b = static_cast<uint8_t>(x >> 16);
  }
  return v;
}

// One host serves the whole suite, so the store, the catalogue, the click table and the hourly
// permits carry over from test to test. A test that needs exact counts must first clear or drain
// what it counts, and one that restarts the host must leave the new state in started_ for SetUp
// and the teardown.
class ProtocolE2E : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    host_ = new zads_test::HostProcess;
    std::string error;
    // A failed start is only recorded here; SetUp then fails each test with the recorded reason.
    started_ = host_->Start(&error);
    if (!started_) startError_ = error;
  }

  static void TearDownTestSuite() {
    // A host that someone else runs is left running. After a restart that failed inside a test,
    // started_ is false and there is nothing to stop.
    if (started_ && !zads_test::HostProcess::External()) {
      int code = -1;
      std::string error;
      EXPECT_TRUE(host_->Stop(&code, &error)) << error;
      EXPECT_EQ(code, 0) << host_->ReadOutput();
      std::string log = host_->ReadLog();
      // sizeof counts the terminating zero of the literal, which the log does not hold, hence the
      // minus one.
      EXPECT_GE(log.size(), sizeof kStopLine - 1);
      EXPECT_NE(log.find(kStopLine), std::string::npos);
    }
    delete host_;
    host_ = nullptr;
  }

  // A fatal failure in SetUp keeps the test body from running, so no test uses a host that did not
  // start.
  void SetUp() override { ASSERT_TRUE(started_) << startError_; }

  // Connects c from the given loopback address.
  void Connect(Client* c, const char* from) {
    c->set_timeout(kTimeoutMs);
    Status s = c->Connect("127.0.0.1", 9465, from, kTimeoutMs);
    // A failed ASSERT leaves only this helper: the test is marked as failed, but its body goes on
    // with an unconnected client.
    ASSERT_TRUE(s.ok()) << s.Describe();
  }

  static zads_test::HostProcess* host_;
  static bool started_;
  static std::string startError_;
};

zads_test::HostProcess* ProtocolE2E::host_ = nullptr;
bool ProtocolE2E::started_ = false;
std::string ProtocolE2E::startError_;

// ---------------------------------------------------------------- framing

std::vector<uint8_t> NameBody(const std::string& name) {
  std::vector<uint8_t> b(32, 0);
  // At most 31 bytes are copied, so the last byte of the field stays zero and ends the name. A
  // longer name is cut without notice, which is why the test of refused names builds its bodies
  // itself.
  std::memcpy(b.data(), name.data(), std::min<size_t>(name.size(), 31));
  return b;
}
// Joins the values in order, four bytes each as wire::PutU32 writes them: U32s({0, 64}) is the
// 8-byte prefix of an upload, offset 0 and length 64.
std::vector<uint8_t> U32s(std::initializer_list<uint32_t> values) {
  std::vector<uint8_t> b;
  for (uint32_t v : values) {
    uint8_t w[4];
    wire::PutU32(w, v);
    b.insert(b.end(), w, w + 4);
  }
  return b;
}

// One request and what its reply must hold. The expectations are 64-bit and signed so that -1
// cannot collide with a 32-bit result or length.
struct Step {
  uint16_t command;
  std::vector<uint8_t> body;
  int64_t result;      // -1: any
  int64_t bodyLength;  // -1: any
};

// Runs every step on one connection, in order, and checks each reply's result, body length and
// echoed header. The steps depend on each other through the engine's state for this client and
// through the store, so adding, removing or moving one can change the results of those after it.
TEST_F(ProtocolE2E, EveryCommandIsAnsweredWithItsOwnHeader) {
  Client c;
  Connect(&c, "127.0.0.2");
  // Offset 0 and length 64, followed by the 64 bytes of the ad header, which here is the entire
  // file.
  std::vector<uint8_t> upload = U32s({0, 64});
  std::vector<uint8_t> header = zads_client::MakeAdFileHeader("EveryCmd", {1, 2});
  upload.insert(upload.end(), header.begin(), header.end());
  std::vector<uint8_t> report(24, 0x41);  // a key and one block: no records
  // The commit's body is the version pair followed by the 32-byte name, 40 bytes in all.
  std::vector<uint8_t> adEntry = U32s({1, 2});
  std::vector<uint8_t> name = NameBody("EveryCmd");
  adEntry.insert(adEntry.end(), name.begin(), name.end());

  // After the failed open (2) no file is open, so file info, download and upload each give 6,
  // while closing still gives 0. The ad is then opened as "everycmd", showing that case does not
  // matter in names. Deleting it twice succeeds both times. The click permit depends on how long
  // the host has run, so any result will do there. Unknown commands are answered with 0 and no
  // body, and the 12 bytes sent with 0x7777 must be consumed or the next step would be out of
  // step.
  const std::vector<Step> steps = {
      {wire::ZADC_GET_CLNPAKVERSION, {}, 0, 8},
      {wire::ZADC_GET_SRVPAKVERSION, {}, 0, 8},
      {wire::ZADC_GET_ADSVERSION, {}, 0, -1},
      {wire::ZADC_REQ_ADUPLOAD, NameBody("EveryCmd"), 0, 0},  // makes the store folder
      {wire::ZADC_UPLOAD_DATA, upload, 0, 0},
      {wire::ZADC_SET_ADSVERSION, adEntry, 0, 0},
      {wire::ZADC_REQ_ADDOWNLOAD, NameBody("NoSuchAd"), 2, 0},
      {wire::ZADC_GET_FILEINFO, {}, 6, 0},
      {wire::ZADC_DOWNLOAD_DATA, U32s({0, 16}), 6, 0},
      {wire::ZADC_UPLOAD_DATA, upload, 6, 0},
      {wire::ZADC_REQ_CLOSE_RESOURCE, {}, 0, 0},
      {wire::ZADC_REQ_ADDOWNLOAD, NameBody("everycmd"), 0, 0},
      {wire::ZADC_GET_FILEINFO, {}, 0, 12},
      {wire::ZADC_DOWNLOAD_DATA, U32s({0, 64}), 0, 64},
      {wire::ZADC_REQ_CLOSE_RESOURCE, {}, 0, 0},
      {wire::ZADC_REQ_CLNPAKUPLOAD, {}, 0, 0},
      {wire::ZADC_UPLOAD_DATA, upload, 0, 0},
      {wire::ZADC_SET_CLNPAKVERSION, U32s({5, 6}), 0, 0},
      {wire::ZADC_REQ_CLNPAKDOWNLOAD, {}, 0, 0},
      {wire::ZADC_GET_FILEINFO, {}, 0, 12},
      {wire::ZADC_REQ_CLOSE_RESOURCE, {}, 0, 0},
      {wire::ZADC_REQ_SRVPAKUPLOAD, {}, 0, 0},
      {wire::ZADC_SET_SRVPAKVERSION, U32s({7, 8}), 0, 0},
      {wire::ZADC_SET_SRVPAKVERSION, U32s({9, 9}), 2, 0},  // nothing uploaded
      {wire::ZADC_GET_ADSCLICKDATA, {}, 0, -1},
      {wire::ZADC_GET_ENCRYPTKEY, {}, 0, 16},
      {wire::ZADC_SEND_CLNCLICKINFO, report, 0, 0},
      {wire::ZADC_CHECK_SENDCLICK_TOZORM, {}, -1, 0},
      {wire::ZADC_CHECK_DLAD_FROMZORM, {}, 0, 4},
      {wire::ZADC_FINISH_UL_ADS, {}, 0, 0},
      {wire::ZADC_DEL_ADFILE, NameBody("EveryCmd"), 0, 0},
      {wire::ZADC_DEL_ADFILE, NameBody("EveryCmd"), 0, 0},
      {wire::ZADC_KEEP_ALIVE, {}, 0, 0},
      {wire::ZADC_CLEAR_ADS, {}, 0, 0},
      {0x7777, std::vector<uint8_t>(12, 0xEE), 0, 0},
      {0x7778, {}, 0, 0},
  };
  for (size_t i = 0; i < steps.size(); ++i) {
    const Step& step = steps[i];
    SCOPED_TRACE(std::to_string(i) + ": command 0x" + std::to_string(step.command));
    std::vector<uint8_t> packet(32 + step.body.size());
    wire::BuildRequest(packet.data(), step.command, static_cast<uint32_t>(step.body.size()));
    // Bytes the engine does not interpret must come back as sent.
    for (uint32_t off : {0u, 1u, 2u, 3u, 6u, 7u, 9u, 21u, 22u, 23u, 28u, 29u, 30u, 31u}) {
      // The mark depends on both offset and step, so a header left over from the previous reply
      // does not match. Offset 9 in step 2 gives 0xA0 + 9 + 2 = 0xAB; the largest sum, 160 + 31 +
      // 35 = 226, still fits a byte.
      packet[off] = static_cast<uint8_t>(0xA0 + off + i);
    }
    // The direction is sent as neither request nor reply value, so the 2 expected below must have
    // been written by the engine.
    packet[wire::kOffDirection] = 0x55;
    std::copy(step.body.begin(), step.body.end(), packet.begin() + 32);
    ASSERT_TRUE(c.Send(packet.data(), packet.size()).ok());
    Reply r;
    Status s = c.ReadReply(&r);
    // Only the arrival of a reply is required here, since several steps expect a nonzero result;
    // ok() would reject those.
    ASSERT_TRUE(s.kind == Status::kReply) << s.Describe();
    EXPECT_EQ(r.direction(), 2);
    EXPECT_EQ(r.command(), step.command);
    if (step.result >= 0) {
      EXPECT_EQ(r.result(), step.result);
    }
    if (step.bodyLength >= 0) {
      EXPECT_EQ(r.body.size(), static_cast<size_t>(step.bodyLength));
    }
    for (uint32_t off = 0; off < 32; ++off) {
      // The engine writes the direction and bytes 12 to 19 of a reply; the other bytes, the
      // command among them, must equal what was sent.
      bool rewritten = off == wire::kOffDirection || (off >= 12 && off < 20);
      if (!rewritten) {
        EXPECT_EQ(r.header[off], packet[off]) << "header byte " << off;
      }
    }
  }
  // The versions committed in the steps are still in force: the refused commit of {9, 9} must not
  // have replaced {7, 8}.
  VersionPair cln, srv;
  ASSERT_TRUE(c.GetClnPakVersion(&cln).ok());
  ASSERT_TRUE(c.GetSrvPakVersion(&srv).ok());
  EXPECT_EQ(cln, (VersionPair{5, 6}));
  EXPECT_EQ(srv, (VersionPair{7, 8}));
}

// Each case needs a connection of its own, because the engine's response to it is to close the
// connection without a reply.
TEST_F(ProtocolE2E, BadFramingClosesTheConnection) {
  uint8_t h[32];
  {
    Client c;  // a body above the 480-byte area
    Connect(&c, "127.0.0.3");
    std::vector<uint8_t> packet(32 + 481, 0);
    wire::BuildRequest(packet.data(), wire::ZADC_DEL_ADFILE, 481);
    ASSERT_TRUE(c.Send(packet.data(), packet.size()).ok());
    Reply r;
    EXPECT_EQ(c.ReadReply(&r).kind, Status::kClosed);
  }
  {
    Client c;  // an upload chunk above the transfer buffer
    Connect(&c, "127.0.0.3");
    // With an upload open, the announced size is the only thing wrong with the next request.
    ASSERT_TRUE(c.ReqAdUpload("Framing").ok());
    wire::BuildRequest(h, wire::ZADC_UPLOAD_DATA, wire::kTransferSize + 1);
    // Only the header is sent: the engine must close on the announced length, without waiting for
    // the body.
    ASSERT_TRUE(c.Send(h, 32).ok());
    Reply r;
    EXPECT_EQ(c.ReadReply(&r).kind, Status::kClosed);
  }
  {
    Client c;  // a command with a body, announced with none
    Connect(&c, "127.0.0.3");
    wire::BuildRequest(h, wire::ZADC_REQ_ADDOWNLOAD, 0);
    ASSERT_TRUE(c.Send(h, 32).ok());
    // The close may be noticed while the next request is sent or while its reply is read, so both
    // kinds of failure are accepted.
    Status s = c.KeepAlive();
    EXPECT_TRUE(s.kind == Status::kClosed || s.kind == Status::kTransport) << s.Describe();
  }
}

// ---------------------------------------------------------------- transfers

TEST_F(ProtocolE2E, AdsRoundTripByteForByte) {
  Client c;
  Connect(&c, "127.0.0.4");
  // The sizes sit on the chunk limits. An upload chunk carries 8 bytes of offset and length, so
  // 33024 - 8 = 33016 data bytes fill one and 33017 need a second. 33024 * 2 + 100 = 66148 takes
  // three chunks in either direction. The empty file must also be committed, listed and
  // downloaded.
  const std::vector<size_t> sizes = {0, 1, 64, 33016, 33017, 33024 * 2 + 100, 1300000};
  for (size_t i = 0; i < sizes.size(); ++i) {
    std::string name = "RoundTrip" + std::to_string(i);
    SCOPED_TRACE(name + " of " + std::to_string(sizes[i]) + " bytes");
    std::vector<uint8_t> bytes = Pattern(sizes[i], static_cast<uint32_t>(i));
    VersionPair v{static_cast<uint32_t>(i), 7};
    Status s = c.UploadFile(Resource::Ad(name), bytes, v);
    ASSERT_TRUE(s.ok()) << s.Describe();
    zads_client::Catalogue cat;
    ASSERT_TRUE(c.GetAdsVersion(&cat).ok());
    // Ads of other tests may be listed too, so the entry is looked up by name instead of by
    // position or count.
    auto it = std::find_if(cat.entries.begin(), cat.entries.end(),
                           [&](const auto& e) { return e.name == name; });
    ASSERT_NE(it, cat.entries.end());
    // The content is a pattern, not an ad header, so the listed version can only come from the
    // commit.
    EXPECT_EQ(it->version, v);
    std::vector<uint8_t> back;
    zads_client::FileInfo info;
    s = c.DownloadFile(Resource::Ad(name), &back, {}, &info);
    ASSERT_TRUE(s.ok()) << s.Describe();
    EXPECT_EQ(info.size, sizes[i]);
    EXPECT_TRUE(back == bytes);
  }
}

TEST_F(ProtocolE2E, DownloadChunkLimits) {
  Client c;
  Connect(&c, "127.0.0.5");
  const uint32_t size = 33024 * 2 + 100;
  std::vector<uint8_t> bytes = Pattern(size, 5);
  ASSERT_TRUE(c.UploadFile(Resource::Ad("Chunks"), bytes, {1, 1}).ok());
  ASSERT_TRUE(c.ReqAdDownload("Chunks").ok());
  std::vector<uint8_t> chunk;
  // The file has 66148 bytes, of which 100 remain at 66048. A range running past the end is
  // refused whole, not shortened; asking for exactly those 100 succeeds further down.
  EXPECT_EQ(c.DownloadData(66048, 33024, &chunk).code, PL_ERROR_HANDLE_EOF);  // runs past the end
  EXPECT_EQ(c.DownloadData(0, 33025, &chunk).code, PL_ERROR_INVALID_PARAMETER);      // above the buffer
  Status s = c.DownloadData(0, 0, &chunk);                    // nothing, and the connection stays
  EXPECT_TRUE(s.ok()) << s.Describe();
  EXPECT_TRUE(chunk.empty());
  EXPECT_TRUE(c.KeepAlive().ok());
  ASSERT_TRUE(c.DownloadData(66048, 100, &chunk).ok());
  EXPECT_TRUE(std::equal(chunk.begin(), chunk.end(), bytes.begin() + 66048));
  EXPECT_TRUE(c.ReqCloseResource().ok());
}

TEST_F(ProtocolE2E, UploadChunkLimits) {
  Client c;
  Connect(&c, "127.0.0.6");
  std::vector<uint8_t> data = Pattern(100, 6);
  EXPECT_EQ(c.UploadData(0, data.data(), 100).code, PL_ERROR_INVALID_HANDLE);  // no file open; the body was consumed
  EXPECT_TRUE(c.KeepAlive().ok());
  ASSERT_TRUE(c.ReqAdUpload("Limits").ok());
  Reply r;
  // Four bytes cannot hold both the offset and the length.
  std::vector<uint8_t> shortBody = U32s({0});
  EXPECT_EQ(c.Call(wire::ZADC_UPLOAD_DATA, shortBody.data(), 4, &r).code, PL_ERROR_INVALID_PARAMETER);
  // Names 101 bytes where only 100 follow.
  std::vector<uint8_t> tooLong = U32s({0, 101});
  tooLong.insert(tooLong.end(), data.begin(), data.end());
  EXPECT_EQ(c.Call(wire::ZADC_UPLOAD_DATA, tooLong.data(), static_cast<uint32_t>(tooLong.size()), &r).code, PL_ERROR_INVALID_PARAMETER);
  std::vector<uint8_t> part = U32s({0, 40});  // 40 bytes named, 100 sent: 40 written
  part.insert(part.end(), data.begin(), data.end());
  EXPECT_TRUE(c.Call(wire::ZADC_UPLOAD_DATA, part.data(), static_cast<uint32_t>(part.size()), &r).ok());
  ASSERT_TRUE(c.SetAdsVersion("Limits", {1, 1}).ok());
  std::vector<uint8_t> back;
  ASSERT_TRUE(c.DownloadFile(Resource::Ad("Limits"), &back).ok());
  // Exactly 40 bytes come back, so neither the surplus 60 nor the refused longer chunk extended
  // the file.
  EXPECT_TRUE(back == std::vector<uint8_t>(data.begin(), data.begin() + 40));
}

TEST_F(ProtocolE2E, NamesThatAreNotPlainFileNamesAreRefused) {
  Client c;
  Connect(&c, "127.0.0.7");
  // Path separators and wildcards, the dot names, a control character, and the Windows device
  // names in either case, with an extension or with a trailing space or dot. The last name is one
  // character too long for the field and its terminator.
  const std::vector<std::string> names = {
      "a/b", "a\\b", "c:x", "a*b", "a?b", "a\"b", "a<b", "a>b", "a|b", ".", "..", "tab\tname",
      "CON", "con", "Nul.txt", "COM1", "lpt9 ", "aux.", "PRN.dat", std::string(32, 'x')};
  for (const auto& name : names) {
    SCOPED_TRACE("name \"" + name + "\"");
    // The 32-character name gets a 33-byte body, so its terminator lies just outside the 32-byte
    // field.
    std::vector<uint8_t> body(std::max<size_t>(32, name.size() + 1), 0);
    std::memcpy(body.data(), name.data(), name.size());
    Reply r;
    EXPECT_EQ(c.Call(wire::ZADC_REQ_ADDOWNLOAD, body.data(), static_cast<uint32_t>(body.size()), &r).code, PL_ERROR_INVALID_NAME);
    EXPECT_EQ(c.Call(wire::ZADC_REQ_ADUPLOAD, body.data(), static_cast<uint32_t>(body.size()), &r).code, PL_ERROR_INVALID_NAME);
  }
  // 32 characters and no terminator within the field.
  std::vector<uint8_t> full(32, 'y');
  Reply r;
  EXPECT_EQ(c.Call(wire::ZADC_REQ_ADUPLOAD, full.data(), 32, &r).code, PL_ERROR_INVALID_NAME);
  EXPECT_TRUE(c.ReqAdUpload(std::string(31, 'y')).ok());  // 31 is the limit
  EXPECT_TRUE(c.ReqCloseResource().ok());
}

TEST_F(ProtocolE2E, LongCatalogueAndClickTableArriveWhole) {
  Client c;
  Connect(&c, "127.0.0.8");
  // The store is shared with the other tests; clearing it makes the count of 20 exact.
  ASSERT_TRUE(c.ClearAds().ok());
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(c.UploadFile(Resource::Ad("Many" + std::to_string(i)), Pattern(10, i), {1, static_cast<uint32_t>(i)}).ok());
  }
  zads_client::Catalogue cat;
  ASSERT_TRUE(c.GetAdsVersion(&cat).ok());
  EXPECT_EQ(cat.count, 20);
  // 4 bytes of count and 20 entries of 40 (version pair and name) make the 804.
  ASSERT_EQ(cat.entries.size(), 20u);  // 804 bytes of reply body
  zads_client::ClickData drained;
  // Reading the click table also empties it, so the next read holds only the two reports sent
  // below.
  ASSERT_TRUE(c.GetAdsClickData(&drained).ok());
  for (uint32_t r = 0; r < 2; ++r) {
    std::vector<zads_client::ClickReportRecord> records;
    // 38 records are the most one report can carry: 4 + 38 * 12 = 460 bytes, padded to 464 for the
    // 8-byte cipher blocks, plus the 16-byte key make 480, the limit for a request body. The
    // second report's ids start at 1038, so no rows merge and 76 are expected.
    for (uint32_t i = 0; i < 38; ++i) records.push_back({1000 + r * 38 + i, i, 2 * i});
    ASSERT_TRUE(c.SendClickInfo(0x1234 + r, static_cast<uint8_t>(r), records).ok());
  }
  ASSERT_TRUE(c.GetAdsClickData(&drained).ok());
  EXPECT_EQ(drained.count, 76);
  EXPECT_EQ(drained.reportCount, 2u);
  ASSERT_EQ(drained.rows.size(), 76u);
  for (const auto& row : drained.rows) {
    // Recovers the record's index from its id: ad 1040 gives 40 % 38 = 2, so 2 clicks and 4 shows.
    // The records with index 0 have neither, yet must still be listed.
    uint32_t i = (row.adId - 1000) % 38;
    EXPECT_EQ(row.clicks, i);
    EXPECT_EQ(row.shows, 2 * i);
  }
}

// ---------------------------------------------------------------- statistics

TEST_F(ProtocolE2E, ClickReportsInBothCipherModesAreSummed) {
  Client c;
  Connect(&c, "127.0.0.9");
  zads_client::ClickData d;
  ASSERT_TRUE(c.GetAdsClickData(&d).ok());  // start from an empty table
  // The click permit is not there before the first hourly re-arm.
  EXPECT_EQ(c.CheckSendClickToZorm().code, PL_ERROR_ACCESS_DENIED);
  // The second argument selects the cipher mode. Ad 7 is reported once in each mode, so its sums,
  // 3 + 4 = 7 clicks and 10 + 5 = 15 shows from 2 reports, come out only if both were deciphered
  // correctly.
  ASSERT_TRUE(c.SendClickInfo(0xDEADBEEF, 0, {{7, 3, 10}, {8, 1, 2}}).ok());
  ASSERT_TRUE(c.SendClickInfo(0x00000001, 1, {{7, 4, 5}}).ok());
  ASSERT_TRUE(c.SendClickInfo(0x00ABCDEF, 1, {}).ok());  // an empty report still counts
  ASSERT_TRUE(c.GetAdsClickData(&d).ok());
  EXPECT_EQ(d.reportCount, 3u);
  std::map<uint32_t, zads_client::ClickRow> rows;
  for (const auto& r : d.rows) rows[r.adId] = r;
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[7].clicks, 7u);
  EXPECT_EQ(rows[7].shows, 15u);
  EXPECT_EQ(rows[7].reports, 2u);
  EXPECT_EQ(rows[8].clicks, 1u);
  EXPECT_EQ(rows[8].shows, 2u);
  ASSERT_TRUE(c.GetAdsClickData(&d).ok());  // drained
  EXPECT_EQ(d.rows.size(), 0u);
  EXPECT_EQ(d.reportCount, 0u);
}

TEST_F(ProtocolE2E, ReportCountBeyondItsRecordsAddsTheRecordsPresent) {
  Client c;
  Connect(&c, "127.0.0.10");
  zads_client::ClickData d;
  ASSERT_TRUE(c.GetAdsClickData(&d).ok());
  const uint32_t seed = 77;
  uint8_t scrambled[16];
  // The report is built by hand so that its count can disagree with its records. The engine hands
  // out the key in scrambled form, tied to the seed.
  ASSERT_TRUE(c.GetEncryptKey(seed, scrambled).ok());
  uint8_t key[16];
  // Restoring works in place, and the scrambled form is still needed for the request body, so a
  // copy is restored.
  std::memcpy(key, scrambled, 16);
  AEKM_RestoreKey(seed, key, 16);
  // The count, then id, clicks and shows of each record: 7 values, 28 bytes, padded to 32 for the
  // cipher. Five records would need 64 bytes; after the second only 4 bytes are left, so no third
  // one is present.
  std::vector<uint8_t> report = U32s({5, 41, 1, 2, 42, 3, 4});  // n = 5, two records
  report.resize(32, 0);
  DES_Encrypt(key, 32, report.data());
  std::vector<uint8_t> body(scrambled, scrambled + 16);
  body.insert(body.end(), report.begin(), report.end());
  zads_client::RequestFields f;
  // The seed travels in the request header, because the engine needs the same one to restore the
  // key from the body.
  f.keySeed = seed;
  Reply r;
  ASSERT_TRUE(c.Call(wire::ZADC_SEND_CLNCLICKINFO, body.data(), static_cast<uint32_t>(body.size()), &r, f).ok());
  ASSERT_TRUE(c.GetAdsClickData(&d).ok());
  std::map<uint32_t, zads_client::ClickRow> rows;
  for (const auto& row : d.rows) rows[row.adId] = row;
  // Indexing the map adds a zeroed row for a missing ad, so a lost record shows up as a failed
  // expectation, not a crash.
  EXPECT_EQ(rows[41].clicks, 1u);
  EXPECT_EQ(rows[42].shows, 4u);
  EXPECT_EQ(d.reportCount, 1u);
}

TEST_F(ProtocolE2E, WrongProtocolVersionIsRefused) {
  Client c;
  Connect(&c, "127.0.0.11");
  zads_client::RequestFields old;
  old.version = 0x1001;
  // These commands have no body, so the refusal is the whole exchange; the report, which has one,
  // follows separately.
  for (uint16_t command : {wire::ZADC_GET_ADSVERSION, wire::ZADC_GET_ENCRYPTKEY,
                           wire::ZADC_CHECK_SENDCLICK_TOZORM, wire::ZADC_CHECK_DLAD_FROMZORM}) {
    Reply r;
    Status s = c.Call(command, nullptr, 0, &r, old);
    EXPECT_EQ(s.code, PL_ZADC_ERR_PROTOCOL_VERSION) << wire::CommandName(command);
    EXPECT_TRUE(r.body.empty());
  }
  // The report's body is read and dropped: the connection stays in step.
  std::vector<uint8_t> body(40, 0x33);
  Reply r;
  EXPECT_EQ(c.Call(wire::ZADC_SEND_CLNCLICKINFO, body.data(), 40, &r, old).code, PL_ZADC_ERR_PROTOCOL_VERSION);
  // If the 40 bytes had been left unread, the engine would take them for the next header and this
  // call would fail.
  EXPECT_TRUE(c.KeepAlive().ok());
  zads_client::RequestFields none;
  none.version = 0;
  EXPECT_TRUE(c.Call(wire::ZADC_KEEP_ALIVE, nullptr, 0, &r, none).ok());  // not checked
}

TEST_F(ProtocolE2E, ExternalDownloadIsGrantedOncePerHour) {
  if (!zads_test::HostProcess::External()) {
    // A fresh host process: the permit is there right after the library loads.
    int code = -1;
    std::string error;
    ASSERT_TRUE(host_->Stop(&code, &error)) << error;
    // Kept in started_ so that, if the restart fails, later tests fail in SetUp and the teardown
    // does not try to stop a host that is not running.
    started_ = host_->Start(&error);
    ASSERT_TRUE(started_) << error;
  }
  Client first, second;
  Connect(&first, "127.0.0.12");
  Connect(&second, "127.0.0.13");
  // Each flag starts as the opposite of what is expected, so a call that leaves its output
  // untouched is caught.
  bool a = false, b = true;
  ASSERT_TRUE(first.CheckDlAdFromZorm(&a).ok());
  ASSERT_TRUE(second.CheckDlAdFromZorm(&b).ok());
  if (!zads_test::HostProcess::External()) {
    EXPECT_TRUE(a);  // the permit is there after load
  }
  // Holds for an external host too: whether first got the permit or it had been used before,
  // nothing is left for second.
  EXPECT_FALSE(b);
  EXPECT_TRUE(second.FinishUlAds().ok());
  EXPECT_TRUE(first.FinishUlAds().ok());
}

// ---------------------------------------------------------------- host

TEST_F(ProtocolE2E, CatalogueIsRebuiltFromTheStoreAfterARestart) {
  if (zads_test::HostProcess::External()) GTEST_SKIP() << "restarts the host";
  {
    Client c;
    Connect(&c, "127.0.0.14");
    // The name and version in the file's header equal those of the commit, since the header is
    // what the catalogue is rebuilt from.
    std::vector<uint8_t> bytes = zads_client::MakeAdFileHeader("Spring", {2, 9});
    std::vector<uint8_t> data = Pattern(5000, 14);
    bytes.insert(bytes.end(), data.begin(), data.end());
    ASSERT_TRUE(c.UploadFile(Resource::Ad("Spring"), bytes, {2, 9}).ok());
  }
  int code = -1;
  std::string error;
  ASSERT_TRUE(host_->Stop(&code, &error)) << error;
  EXPECT_EQ(code, 0);
  EXPECT_NE(host_->ReadLog().find(kStopLine), std::string::npos);
  started_ = host_->Start(&error);
  ASSERT_TRUE(started_) << error;
  EXPECT_TRUE(host_->WaitForLog(kStartLine, 2, kTimeoutMs));
  Client c;
  Connect(&c, "127.0.0.15");
  zads_client::Catalogue cat;
  ASSERT_TRUE(c.GetAdsVersion(&cat).ok());
  // Only Spring is expected: ads of earlier tests were cleared or, like the 10-byte ones, are too
  // short to hold a header. A test placed before this one that leaves an ad with a valid header
  // would break the count.
  ASSERT_EQ(cat.entries.size(), 1u);
  EXPECT_EQ(cat.entries[0].name, "Spring");
  EXPECT_EQ(cat.entries[0].version, (VersionPair{2, 9}));
}

}  // namespace

namespace {

// Also against an external host (the Windows job runs it many times over
// against zads-host.exe under Wine): the host process stays, its engine
// restarts.
TEST_F(ProtocolE2E, RebootIsAnsweredAndRestartsTheEngine) {
  // The log may already hold these lines from earlier starts and stops, so the counts are taken
  // before the request and one more of each is awaited.
  const size_t starts = zads_test::CountOf(host_->ReadLog(), kStartLine);
  const size_t stops = zads_test::CountOf(host_->ReadLog(), kStopLine);
  {
    Client c;
    Connect(&c, "127.0.0.16");
    Reply r;
    Status s = c.Call(wire::ZADC_REQ_REBOOTENGINE, nullptr, 0, &r);
    // The answer must reach the client before the engine goes down and takes the connection with
    // it.
    EXPECT_TRUE(s.ok()) << s.Describe();
    EXPECT_TRUE(r.body.empty());
  }
  // The stop and the start, each within a bound far above what they take.
  EXPECT_TRUE(host_->WaitForLog(kStopLine, stops + 1, 10000)) << "no stop";
  ASSERT_TRUE(host_->WaitForLog(kStartLine, starts + 1, 8000)) << "no start after the stop";
  // The start record alone does not show that connections are accepted yet, so the port is awaited
  // before connecting.
  ASSERT_TRUE(zads_test::WaitForPort(10000));
  Client c;
  Connect(&c, "127.0.0.17");
  EXPECT_TRUE(c.KeepAlive().ok());
}

}  // namespace
