// Version readers, the catalogue listing and the setters that make an
// upload live.
#include <cstdio>

#include "base/messages.h"
#include "unit/protocol/handler_fixture.h"

namespace proto_test {
namespace {

std::string Format(const char* format, int a, int b) {
  char line[256];
  std::snprintf(line, sizeof line, format, a, b);
  return line;
}

// The listing a client receives: count, then the entries.
std::vector<AdCatalogueEntry> Entries(const Bytes& reply) {
  std::vector<AdCatalogueEntry> out;
  if (reply.size() < 4) return out;
  uint16_t n = wire::GetU16(reply.data());
  EXPECT_EQ(4u + 40u * n, reply.size());
  for (uint16_t i = 0; i < n && 4u + 40u * (i + 1) <= reply.size(); ++i) {
    AdCatalogueEntry e;
    std::memcpy(&e, reply.data() + 4 + 40 * i, sizeof e);
    out.push_back(e);
  }
  return out;
}

TEST_F(HandlerTest, PackageVersionsAreRead) {
  WorkValues work = client_.Dispatch(wire::ZADC_GET_CLNPAKVERSION, 0, 0);
  EXPECT_TRUE(work.replyNow);
  EXPECT_EQ(0u, work.result);
  EXPECT_EQ(Bytes(8, 0), client_.Reply(work)) << "no package known yet";
  parts_->catalogue.SetSrvPakVersion(VersionPair{3, 7});
  work = client_.Dispatch(wire::ZADC_GET_SRVPAKVERSION);
  EXPECT_EQ(U32s({3, 7}), client_.Reply(work));
  EXPECT_TRUE(Logged(Format(MSG_GET_SRVPAKVERSION, 7, 3)));
}

TEST_F(HandlerTest, EmptyCatalogueListsOnlyTheCount) {
  WorkValues work = client_.Dispatch(wire::ZADC_GET_ADSVERSION);
  EXPECT_TRUE(work.replyNow);
  EXPECT_EQ(0u, work.result);
  EXPECT_EQ(Bytes(4, 0), client_.Reply(work));
  EXPECT_EQ(0u, work.dataLength);
  EXPECT_TRUE(Logged(Format(MSG_GET_ADSVERSION_COUNT, 0, 0)));
}

// The listing byte for byte: the count (u16) and two zero bytes, then for
// each entry its version low and high (u32 each, little-endian) and its
// 32-byte name field, zero-padded.
TEST_F(HandlerTest, CatalogueReplyBytesOfTwoEntries) {
  ASSERT_EQ(0u, parts_->catalogue.SetAdVersion("Banner", VersionPair{0x04030201, 0x08070605}));
  ASSERT_EQ(0u, parts_->catalogue.SetAdVersion("x", VersionPair{0x11, 0xA0B0C0D0}));
  Bytes expected = {0x02, 0x00, 0x00, 0x00,
                    0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,
                    'B', 'a', 'n', 'n', 'e', 'r'};
  expected.resize(4 + 40, 0);
  const Bytes second = {0x11, 0x00, 0x00, 0x00, 0xD0, 0xC0, 0xB0, 0xA0, 'x'};
  expected.insert(expected.end(), second.begin(), second.end());
  expected.resize(4 + 2 * 40, 0);
  WorkValues work = client_.Dispatch(wire::ZADC_GET_ADSVERSION);
  EXPECT_EQ(0u, work.result);
  EXPECT_EQ(expected, client_.Reply(work));
}

TEST_F(HandlerTest, CatalogueGoesInThePacketOrAsADataPhase) {
  struct Case {
    uint32_t entries;
    bool dataPhase;
  };
  const Case cases[] = {{11, false}, {200, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entries);
    parts_->catalogue.ClearAdVersions();
    for (uint32_t i = 0; i < c.entries; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "ad%03u", i);
      ASSERT_EQ(0u, parts_->catalogue.SetAdVersion(name, VersionPair{i + 1, 2}));
    }
    WorkValues work = client_.Dispatch(wire::ZADC_GET_ADSVERSION);
    EXPECT_EQ(0u, work.result);
    EXPECT_EQ(c.dataPhase, work.dataLength != 0);
    EXPECT_EQ(c.dataPhase ? 0u : 4u + 40u * c.entries, work.replyBodyLength);
    std::vector<AdCatalogueEntry> listed = Entries(client_.Reply(work));
    ASSERT_EQ(c.entries, listed.size());
    for (uint32_t i = 0; i < c.entries; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "ad%03u", i);
      EXPECT_STREQ(name, listed[i].name);
      EXPECT_EQ(i + 1, listed[i].version.low);
      EXPECT_EQ(2u, listed[i].version.high);
    }
  }
  EXPECT_TRUE(Logged(
      "\t[\271\343\270\346\303\373\327\326]:ad199 [\271\343\270\346\260\346\261\276]: 2-200\n"));
}

// A package upload: open, one chunk, commit with a version.
void UploadPackage(TestClient& client, uint16_t open, uint16_t set, const Bytes& data,
                   uint32_t high, uint32_t low) {
  WorkValues work = client.Dispatch(open);
  ASSERT_EQ(0u, work.result);
  Bytes chunk = U32s({0, static_cast<uint32_t>(data.size())});
  chunk.insert(chunk.end(), data.begin(), data.end());
  ASSERT_EQ(0u, client.Request(wire::ZADC_UPLOAD_DATA, chunk).result);
  work = client.Request(set, U32s({low, high}));
  EXPECT_EQ(0u, work.result);
  EXPECT_EQ(0u, work.replyBodyLength);
}

TEST_F(HandlerTest, PackageSettersCommitTheUploadAndRecordItsVersion) {
  Bytes data = Pattern(1000, 1);
  UploadPackage(client_, wire::ZADC_REQ_CLNPAKUPLOAD, wire::ZADC_SET_CLNPAKVERSION, data, 4, 9);
  EXPECT_EQ(data, Contents("ClnUpdatePak.dat"));
  EXPECT_FALSE(Exists("ClnUpdatePak~.dat"));
  EXPECT_FALSE(ZADS_FileOpen(client_.ctx->fileHandle));
  EXPECT_EQ(nullptr, client_.ctx->transferBuffer);
  WorkValues work = client_.Dispatch(wire::ZADC_GET_CLNPAKVERSION);
  EXPECT_EQ(U32s({9, 4}), client_.Reply(work));
  EXPECT_TRUE(Logged(Format(MSG_SET_CLNPAKVERSION_OK, 4, 9)));
}

TEST_F(HandlerTest, ServerPackageSetterWithoutUploadFailsAndKeepsTheVersion) {
  parts_->catalogue.SetSrvPakVersion(VersionPair{1, 1});
  WorkValues work = client_.Request(wire::ZADC_SET_SRVPAKVERSION, U32s({5, 5}));
  EXPECT_EQ(PL_ERROR_FILE_NOT_FOUND, work.result);
  VersionPair v{};
  parts_->catalogue.GetSrvPakVersion(&v);
  EXPECT_EQ(1u, v.low);
  EXPECT_EQ(1u, v.high);
  EXPECT_TRUE(Logged(Format(MSG_SET_SRVPAKVERSION_FAIL, 2, 0)));
}

TEST_F(HandlerTest, AdSetterCommitsAndReplacesTheEntryOfTheSameName) {
  for (uint32_t round = 1; round <= 2; ++round) {
    ASSERT_EQ(0u, client_.Request(wire::ZADC_REQ_ADUPLOAD, Text("Banner", 7)).result);
    Bytes chunk = U32s({0, 3});
    chunk.insert(chunk.end(), {'a', 'b', static_cast<uint8_t>('0' + round)});
    ASSERT_EQ(0u, client_.Request(wire::ZADC_UPLOAD_DATA, chunk).result);
    Bytes body = U32s({round, 6});
    Bytes name = Text(round == 1 ? "Banner" : "BANNER", 32);
    body.insert(body.end(), name.begin(), name.end());
    EXPECT_EQ(0u, client_.Request(wire::ZADC_SET_ADSVERSION, body).result);
  }
  EXPECT_EQ((Bytes{'a', 'b', '2'}), Contents("Banner.dat"));
  std::vector<AdCatalogueEntry> listed =
      Entries(client_.Reply(client_.Dispatch(wire::ZADC_GET_ADSVERSION)));
  ASSERT_EQ(1u, listed.size());
  EXPECT_EQ(2u, listed[0].version.low);
  EXPECT_EQ(0u, client_.ctx->resourceName[0]) << "an upload never names a resource";
}

TEST_F(HandlerTest, SetterClosesAnOpenDownloadFirst) {
  Put("ClnUpdatePak.dat", Pattern(10, 2));
  ASSERT_EQ(0u, client_.Dispatch(wire::ZADC_REQ_CLNPAKDOWNLOAD).result);
  ASSERT_NE(nullptr, client_.ctx->transferBuffer);
  WorkValues work = client_.Request(wire::ZADC_SET_CLNPAKVERSION, U32s({1, 1}));
  EXPECT_EQ(PL_ERROR_FILE_NOT_FOUND, work.result) << "no upload file to move";
  EXPECT_FALSE(ZADS_FileOpen(client_.ctx->fileHandle));
  EXPECT_EQ(nullptr, client_.ctx->transferBuffer);
  EXPECT_EQ(0, client_.ctx->resourceName[0]);  // a closed transfer leaves no name
}

}  // namespace
}  // namespace proto_test
