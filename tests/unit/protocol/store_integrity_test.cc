// The store against unlucky or hostile requests, through the handlers: the
// scan at start lists only committed ads under plain names, GBK names that
// differ in a trail byte are different ads, and no write reaches past the
// 32-bit file size.
#include "base/messages.h"
#include "unit/protocol/handler_fixture.h"

namespace proto_test {
namespace {

// A store file as a client uploads it: version at 16 (low, high), name at 32.
Bytes AdFile(uint32_t high, uint32_t low, const std::string& name) {
  Bytes file = U32s({0, 0, 0, 0, low, high, 0, 0});
  Bytes field = Text(name, 32);
  file.insert(file.end(), field.begin(), field.end());
  return file;
}

std::vector<std::string> ListedNames(TestClient& c) {
  Bytes reply = c.Reply(c.Dispatch(wire::ZADC_GET_ADSVERSION));
  std::vector<std::string> names;
  for (size_t at = 4; at + 40 <= reply.size(); at += 40) {
    names.emplace_back(reinterpret_cast<const char*>(reply.data() + at + 8));  // after the version
  }
  return names;
}

// Upload of `data` under `name`, made live by the setter.
void UploadAd(TestClient& c, const std::string& name, const Bytes& data, uint32_t low) {
  ASSERT_EQ(0u, c.Request(wire::ZADC_REQ_ADUPLOAD, Text(name, 32)).result);
  Bytes chunk = U32s({0, static_cast<uint32_t>(data.size())});
  chunk.insert(chunk.end(), data.begin(), data.end());
  ASSERT_EQ(0u, c.Request(wire::ZADC_UPLOAD_DATA, chunk).result);
  Bytes set = U32s({low, 1});
  Bytes field = Text(name, 32);
  set.insert(set.end(), field.begin(), field.end());
  ASSERT_EQ(0u, c.Request(wire::ZADC_SET_ADSVERSION, set).result);
}

Bytes Downloaded(TestClient& c, const std::string& name, uint32_t length) {
  EXPECT_EQ(0u, c.Request(wire::ZADC_REQ_ADDOWNLOAD, Text(name, 32)).result);
  WorkValues work = c.Request(wire::ZADC_DOWNLOAD_DATA, U32s({0, length}));
  EXPECT_EQ(0u, work.result);
  Bytes got = c.Reply(work);
  c.Dispatch(wire::ZADC_REQ_CLOSE_RESOURCE);
  return got;
}

TEST_F(HandlerTest, ScanAtStartListsOnlyCommittedAdsUnderPlainNames) {
  Put("Spring.dat", AdFile(1, 0, "Spring"));
  Put("Spring~.dat", AdFile(2, 0, "Spring"));   // an interrupted upload
  Put("Orphan~.dat", AdFile(1, 0, "Orphan"));   // a first upload, interrupted
  Put("Evil.dat", AdFile(1, 0, "..\\..\\windows\\evil"));
  Put("Dev.dat", AdFile(1, 0, "CON"));
  Put("Wild.dat", AdFile(1, 0, "a/b:c*?"));
  AVM_ProcessADSVersion(parts_->store, &parts_->catalogue, 0);  // what start does
  EXPECT_EQ(std::vector<std::string>{"Spring"}, ListedNames(client_));
  Bytes listing = client_.Reply(client_.Dispatch(wire::ZADC_GET_ADSVERSION));
  ASSERT_EQ(44u, listing.size());
  EXPECT_EQ(1u, wire::GetU32(listing.data() + 4 + 4)) << "the committed version";

  // The leftovers stay out of the catalogue after a delete and the next scan.
  EXPECT_EQ(0u, client_.Request(wire::ZADC_DEL_ADFILE, Text("Spring", 7)).result);
  parts_->catalogue.ClearAdVersions();
  AVM_ProcessADSVersion(parts_->store, &parts_->catalogue, 0);
  EXPECT_TRUE(ListedNames(client_).empty());
  EXPECT_EQ(0u, zads_test::CountOf(Log(), "Orphan"));
  EXPECT_TRUE(Logged("Store scan skipped Evil.dat: its header name holds a byte no file name "
                     "may hold\n"));
  EXPECT_TRUE(Logged("Store scan skipped Dev.dat: its header name is a device name\n"));
}

TEST_F(HandlerTest, GbkNamesDifferingInATrailByteAreTwoAds) {
  // A file system that reads names in another code page folds the trail
  // byte as a letter: the two names are one file there.
  Put("\x81" "a.dat", Bytes(1, 0));
  const bool folded = Exists("\x81" "A.dat");
  zads_test::ClearStore();
  std::filesystem::create_directories(zads_test::StoreDir());
  if (folded) GTEST_SKIP() << "the file system folds \\x81a and \\x81A into one name";
  const Bytes lower = Pattern(40, 1), upper = Pattern(40, 2), pair = Pattern(40, 3);
  UploadAd(client_, "\x81" "a", lower, 1);
  UploadAd(client_, "\x81" "A", upper, 2);
  UploadAd(client_, "\x81\x81" "a", pair, 3);
  UploadAd(client_, "\x81\x81" "A", pair, 4);  // one character, then a letter: the same ad
  EXPECT_EQ((std::vector<std::string>{"\x81" "a", "\x81" "A", "\x81\x81" "a"}),
            ListedNames(client_));
  EXPECT_EQ(lower, Contents("\x81" "a.dat"));
  EXPECT_EQ(upper, Contents("\x81" "A.dat"));
  EXPECT_EQ(lower, Downloaded(client_, "\x81" "a", 40));
  EXPECT_EQ(upper, Downloaded(client_, "\x81" "A", 40));
  EXPECT_EQ(pair, Downloaded(client_, "\x81\x81" "A", 40));
  EXPECT_FALSE(Exists("\x81\x81" "A.dat"));

  EXPECT_EQ(0u, client_.Request(wire::ZADC_DEL_ADFILE, Text("\x81" "A", 3)).result);
  EXPECT_TRUE(Exists("\x81" "a.dat"));
  EXPECT_FALSE(Exists("\x81" "A.dat"));
  EXPECT_EQ((std::vector<std::string>{"\x81" "a", "\x81\x81" "a"}), ListedNames(client_));
}

// An ad of a package's name would be that package's file: its commit would
// replace the package while its version stays (every café machine told one
// version and given another), its delete would remove what a clear keeps.
// Every ad command refuses the two names, in any case, touching nothing.
TEST_F(HandlerTest, NoAdCommandReachesAPackage) {
  const Bytes client = Pattern(40, 21), server = Pattern(40, 22);
  Put("ClnUpdatePak.dat", client);
  Put("SrvUpdatePak.dat", server);
  parts_->catalogue.SetClnPakVersion(VersionPair{3, 3});
  parts_->catalogue.SetSrvPakVersion(VersionPair{4, 4});
  TestClient other("127.0.0.3");
  for (const char* name : {"clnupdatepak", "ClnUpdatePak", "SRVUPDATEPAK", "SrvUpdatePak"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(PL_ERROR_INVALID_NAME, client_.Request(wire::ZADC_REQ_ADDOWNLOAD, Text(name, 32)).result);
    EXPECT_EQ(PL_ERROR_INVALID_NAME, client_.Request(wire::ZADC_REQ_ADUPLOAD, Text(name, 32)).result);
    EXPECT_EQ(PL_ERROR_INVALID_NAME, client_.Request(wire::ZADC_DEL_ADFILE, Text(name, 32)).result);
    // The setter of another client's package upload refuses the name before
    // it looks at whose upload it is.
    ASSERT_EQ(0u, other.Dispatch(wire::ZADC_REQ_CLNPAKUPLOAD).result);
    Bytes set = U32s({9, 9});
    Bytes field = Text(name, 32);
    set.insert(set.end(), field.begin(), field.end());
    EXPECT_EQ(PL_ERROR_INVALID_NAME, other.Request(wire::ZADC_SET_ADSVERSION, set).result);
  }
  EXPECT_TRUE(ListedNames(client_).empty());
  EXPECT_EQ(client, Contents("ClnUpdatePak.dat"));
  EXPECT_EQ(server, Contents("SrvUpdatePak.dat"));
  // The package commands keep their names.
  EXPECT_EQ(U32s({3, 3}), client_.Reply(client_.Dispatch(wire::ZADC_GET_CLNPAKVERSION)));
  EXPECT_EQ(0u, client_.Dispatch(wire::ZADC_REQ_CLNPAKDOWNLOAD).result);
  WorkValues chunk = client_.Request(wire::ZADC_DOWNLOAD_DATA, U32s({0, 40}));
  ASSERT_EQ(0u, chunk.result);
  EXPECT_EQ(client, client_.Reply(chunk));
  // A name that only looks like a package's is an ad's.
  UploadAd(client_, "ClnUpdatePak2", Pattern(8, 23), 1);
  EXPECT_EQ(std::vector<std::string>{"ClnUpdatePak2"}, ListedNames(client_));
  EXPECT_EQ(client, Contents("ClnUpdatePak.dat"));
}

// A store file's size must fit the 32 bits that the file info reports: a
// write whose end would pass 0xFFFFFFFF is refused and writes nothing.
TEST_F(HandlerTest, UploadChunkEndingPastFourGibibytesIsRefusedAsInvalidParameter) {
  ASSERT_EQ(0u, client_.Request(wire::ZADC_REQ_ADUPLOAD, Text("big", 4)).result);
  struct Case {
    uint32_t offset;
    uint32_t length;
    uint32_t result;
  } cases[] = {
      {0xFFFFFF00u, 33016, PL_ERROR_INVALID_PARAMETER},
      {0xFFFFFFFFu, 1, PL_ERROR_INVALID_PARAMETER},
      {0xFFFF8000u, 0x8001, PL_ERROR_INVALID_PARAMETER},
      {0xFFFFFFFFu, 0, PL_ERROR_INVALID_PARAMETER},  // ends at 0xFFFFFFFF, but starts beyond the end
      {0, 4, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.offset);
    Bytes chunk = U32s({k.offset, k.length});
    chunk.resize(8 + std::max<uint32_t>(k.length, 1), 'z');
    EXPECT_EQ(k.result, client_.Request(wire::ZADC_UPLOAD_DATA, chunk).result);
  }
  EXPECT_EQ(Bytes(4, 'z'), Contents("big~.dat"));
  EXPECT_EQ(4u, zads_test::CountOf(Log(), "] WriteResult: 87\n"));
}

// A chunk that starts beyond the end of the upload file would leave a hole,
// which NTFS fills with zeros before the write returns (gigabytes, on a
// worker): it is refused with 87 and writes nothing. At the end, or over
// what is there, a chunk is written; the refusal spoils nothing.
TEST_F(HandlerTest, UploadChunkStartingBeyondTheEndIsRefusedAsInvalidParameter) {
  ASSERT_EQ(0u, client_.Request(wire::ZADC_REQ_ADUPLOAD, Text("holes", 6)).result);
  struct Case {
    uint32_t offset;
    const char* data;
    uint32_t result;
    const char* file;  // the upload file afterwards
  } cases[] = {
      {1, "x", PL_ERROR_INVALID_PARAMETER, ""},            // an empty file ends at 0
      {0, "", 0, ""},              // nothing, at the end
      {0, "abcd", 0, "abcd"},      // at the end
      {5, "z", PL_ERROR_INVALID_PARAMETER, "abcd"},        // one byte beyond it
      {4, "", 0, "abcd"},          // nothing, at the end
      {5, "", PL_ERROR_INVALID_PARAMETER, "abcd"},         // nothing, but beyond the end
      {0x7FFFFFFFu, "z", PL_ERROR_INVALID_PARAMETER, "abcd"},
      {4, "ef", 0, "abcdef"},      // at the end again
      {1, "XY", 0, "aXYdef"},      // over what is there
      {5, "FGH", 0, "aXYdeFGH"},   // over the end and past it
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.offset) + " " + k.data);
    const uint32_t length = static_cast<uint32_t>(std::strlen(k.data));
    Bytes chunk = U32s({k.offset, length});
    chunk.insert(chunk.end(), k.data, k.data + length);
    EXPECT_EQ(k.result, client_.Request(wire::ZADC_UPLOAD_DATA, chunk).result);
    const Bytes file = Contents("holes~.dat");
    EXPECT_EQ(std::string(k.file), std::string(file.begin(), file.end()));
  }
  // The refusals spoiled nothing: the upload commits.
  Bytes set = U32s({1, 1});
  Bytes field = Text("holes", 32);
  set.insert(set.end(), field.begin(), field.end());
  EXPECT_EQ(0u, client_.Request(wire::ZADC_SET_ADSVERSION, set).result);
  const Bytes live = Contents("holes.dat");
  EXPECT_EQ("aXYdeFGH", std::string(live.begin(), live.end()));
}

}  // namespace
}  // namespace proto_test
