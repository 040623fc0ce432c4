// File transfer commands: opens, file info, chunks, close, refusals and
// store maintenance.
#include "base/messages.h"
#include "protocol/election.h"
#include "unit/protocol/handler_fixture.h"
#include "support/clients.h"

namespace proto_test {
namespace {

constexpr uint32_t kChunk = wire::kTransferSize;

WorkValues Download(TestClient& c, uint32_t offset, uint32_t length) {
  return c.Request(wire::ZADC_DOWNLOAD_DATA, U32s({offset, length}));
}

TEST_F(HandlerTest, DownloadInChunksWithFileInfoThenClose) {
  Bytes file = Pattern(2 * kChunk + 100, 3);
  Put("movie.dat", file);
  WorkValues work = client_.Request(wire::ZADC_REQ_ADDOWNLOAD, Text("movie", 6));
  EXPECT_EQ(wire::TYPE_RECV_ADDOWNLOADREQ, client_.atHeader.nextRecvState);
  ASSERT_EQ(0u, work.result);
  EXPECT_STREQ("movie", client_.ctx->resourceName);
  EXPECT_NE(nullptr, client_.ctx->transferBuffer);

  work = client_.Dispatch(wire::ZADC_GET_FILEINFO);
  EXPECT_EQ(0u, work.result);
  Bytes info = client_.Reply(work);
  ASSERT_EQ(12u, info.size());
  EXPECT_EQ(file.size(), wire::GetU32(info.data()));
  EXPECT_NE(0u, wire::GetU32(info.data() + 8)) << "a FILETIME of this century";

  Bytes received;
  for (uint32_t offset : {0u, kChunk}) {
    work = Download(client_, offset, kChunk);
    ASSERT_EQ(0u, work.result);
    EXPECT_EQ(kChunk, work.dataLength);
    EXPECT_EQ(client_.ctx->transferBuffer, client_.ctx->dataSource);
    Bytes part = client_.Reply(work);
    received.insert(received.end(), part.begin(), part.end());
  }
  work = Download(client_, 2 * kChunk, kChunk);
  EXPECT_EQ(PL_ERROR_HANDLE_EOF, work.result) << "a chunk past the end fails whole";
  EXPECT_EQ(0u, work.dataLength);
  work = Download(client_, 2 * kChunk, 100);
  ASSERT_EQ(0u, work.result);
  Bytes last = client_.Reply(work);
  received.insert(received.end(), last.begin(), last.end());
  EXPECT_EQ(file, received);

  work = Download(client_, 0, 0);
  EXPECT_EQ(0u, work.result);
  EXPECT_EQ(0u, work.dataLength) << "no data phase";
  EXPECT_EQ(CloseReason::kNone, work.close);

  work = client_.Dispatch(wire::ZADC_REQ_CLOSE_RESOURCE);
  EXPECT_TRUE(work.replyNow);
  EXPECT_EQ(0u, work.result);
  EXPECT_FALSE(ZADS_FileOpen(client_.ctx->fileHandle));
  EXPECT_EQ(nullptr, client_.ctx->transferBuffer);
  EXPECT_EQ(0, client_.ctx->resourceName[0]);
  EXPECT_EQ(0u, parts_->buffers.InUse());
  EXPECT_TRUE(Logged("[\317\302\324\330\312\375\276\335] ReadResult: 38\n"));
}

TEST_F(HandlerTest, MissingFileFailsTheOpenAndLeavesNothingOpen) {
  WorkValues work = client_.Request(wire::ZADC_REQ_ADDOWNLOAD, Text("absent", 7));
  EXPECT_EQ(PL_ERROR_FILE_NOT_FOUND, work.result);
  EXPECT_EQ(0, client_.ctx->resourceName[0]) << "a failed open leaves no name";
  EXPECT_EQ(nullptr, client_.ctx->transferBuffer);
  work = client_.Dispatch(wire::ZADC_GET_FILEINFO);
  EXPECT_EQ(PL_ERROR_INVALID_HANDLE, work.result);
  EXPECT_EQ(0u, work.replyBodyLength);
  EXPECT_EQ(PL_ERROR_INVALID_HANDLE, Download(client_, 0, 10).result);
  EXPECT_EQ(0u, client_.Dispatch(wire::ZADC_REQ_CLOSE_RESOURCE).result);
  EXPECT_TRUE(
      Logged("[\307\353\307\363\317\302\324\330\271\343\270\346\317\265\315\263] OpenResult: 2\n"));
  // An upload of the same name leaves no stale download name behind, so its
  // commit cannot release the uploader.
  ASSERT_EQ(PL_ERROR_FILE_NOT_FOUND, client_.Request(wire::ZADC_REQ_ADDOWNLOAD, Text("absent", 7)).result);
  ASSERT_EQ(0u, client_.Request(wire::ZADC_REQ_ADUPLOAD, Text("absent", 7)).result);
  EXPECT_EQ(0, client_.ctx->resourceName[0]);
}

TEST_F(HandlerTest, OpenClosesThePreviousFile) {
  Put("one.dat", Pattern(50, 4));
  Put("ClnUpdatePak.dat", Pattern(60, 5));
  ASSERT_EQ(0u, client_.Request(wire::ZADC_REQ_ADDOWNLOAD, Text("one", 4)).result);
  uint8_t* buffer = client_.ctx->transferBuffer;
  ASSERT_EQ(0u, client_.Dispatch(wire::ZADC_REQ_CLNPAKDOWNLOAD).result);
  EXPECT_EQ(buffer, client_.ctx->transferBuffer) << "the buffer is kept";
  EXPECT_STREQ("ClnUpdatePak", client_.ctx->resourceName);
  WorkValues work = client_.Dispatch(wire::ZADC_GET_FILEINFO);
  EXPECT_EQ(60u, wire::GetU32(client_.Reply(work).data()));
  // The first file is no longer held open: deleting it succeeds at once.
  AVM_DeleteAdFile(parts_->store, &parts_->catalogue, "one");
  EXPECT_FALSE(Exists("one.dat"));
}

TEST_F(HandlerTest, UploadWritesOnlyTheNamedLength) {
  ASSERT_EQ(0u, client_.Request(wire::ZADC_REQ_ADUPLOAD, Text("up", 3)).result);
  EXPECT_EQ(0, client_.ctx->resourceName[0]);
  Bytes chunk = U32s({0, 4});
  Bytes data = Pattern(20, 6);
  chunk.insert(chunk.end(), data.begin(), data.end());
  EXPECT_EQ(0u, client_.Request(wire::ZADC_UPLOAD_DATA, chunk).result);
  Bytes second = U32s({4, 2});
  second.insert(second.end(), {'x', 'y'});
  EXPECT_EQ(0u, client_.Request(wire::ZADC_UPLOAD_DATA, second).result);
  Bytes expected(data.begin(), data.begin() + 4);
  expected.insert(expected.end(), {'x', 'y'});
  EXPECT_EQ(expected, Contents("up~.dat"));
  EXPECT_FALSE(Exists("up.dat")) << "live only after the commit";
}

TEST_F(HandlerTest, BadLengthsAreRefusedAsInvalidParameter) {
  Put("f.dat", Pattern(100, 7));
  ASSERT_EQ(0u, client_.Request(wire::ZADC_REQ_ADDOWNLOAD, Text("f", 2)).result);
  WorkValues work = Download(client_, 0, kChunk + 1);
  EXPECT_EQ(PL_ERROR_INVALID_PARAMETER, work.result);
  EXPECT_EQ(0u, work.dataLength);

  ASSERT_EQ(0u, client_.Request(wire::ZADC_REQ_ADUPLOAD, Text("g", 2)).result);
  struct Case {
    const char* what;
    Bytes body;
  };
  Bytes tooLong = U32s({0, 5});
  tooLong.resize(12, 'z');
  const Case cases[] = {{"body shorter than its head", Bytes(7, 0)},
                        {"length beyond the data", tooLong}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    work = client_.Request(wire::ZADC_UPLOAD_DATA, c.body);
    EXPECT_EQ(PL_ERROR_INVALID_PARAMETER, work.result);
  }
  EXPECT_TRUE(Contents("g~.dat").empty());
}

TEST_F(HandlerTest, UploadChunkWithoutAnOpenFileIsReceivedAndRefused) {
  Bytes chunk = U32s({0, 100});
  chunk.resize(108, 'q');
  WorkValues work = client_.Request(wire::ZADC_UPLOAD_DATA, chunk);
  EXPECT_EQ(wire::TYPE_RECV_UPLOADDATA, client_.atHeader.nextRecvState);
  EXPECT_NE(nullptr, client_.ctx->replyBuffer) << "a borrowed buffer received the body";
  EXPECT_EQ(PL_ERROR_INVALID_HANDLE, work.result);
  client_.EndExchange();
  EXPECT_EQ(0u, parts_->buffers.InUse());
}

TEST_F(HandlerTest, NamesThatAreNotPlainStoreNamesAreRefused) {
  Put("x.dat", Pattern(10, 8));
  const std::pair<const char*, Bytes> names[] = {
      {"parent", Text("..\\x", 8)},     {"backslash", Text("a\\b", 8)},
      {"slash", Text("a/b", 8)},        {"drive", Text("D:x", 8)},
      {"device", Text("CON", 8)},       {"32 characters", Text(std::string(32, 'n'), 40)},
      {"unterminated", Bytes(40, 'u')},
      {"backslash as a GBK trail byte", Text("\x81\\CON", 8)},
      {"ends inside a GBK character", Text("ab\x81", 8)},
      {"ends in ~", Text("x~", 8)},
      {"a short name", Text("SPRING~1", 9)},
      {"~ first", Text("~x", 8)},
  };
  for (const auto& [what, name] : names) {
    SCOPED_TRACE(what);
    WorkValues work = client_.Request(wire::ZADC_REQ_ADDOWNLOAD, name);
    EXPECT_EQ(PL_ERROR_INVALID_NAME, work.result);
    EXPECT_EQ(0, client_.ctx->resourceName[0]) << "a refused name is not recorded";
    EXPECT_EQ(PL_ERROR_INVALID_NAME, client_.Request(wire::ZADC_REQ_ADUPLOAD, name).result);
    EXPECT_EQ(PL_ERROR_INVALID_NAME, client_.Request(wire::ZADC_DEL_ADFILE, name).result);
    Bytes set = U32s({1, 1});
    Bytes field = name;
    field.resize(32, 0);
    if (std::string(what) == "unterminated") field.assign(32, 'u');
    set.insert(set.end(), field.begin(), field.end());
    EXPECT_EQ(PL_ERROR_INVALID_NAME, client_.Request(wire::ZADC_SET_ADSVERSION, set).result);
    EXPECT_EQ(nullptr, client_.ctx->transferBuffer);
  }
  // Nothing was made or removed in the store, and the catalogue is empty.
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(zads_test::StoreDir())) {
    files.push_back(e.path().filename().string());
  }
  EXPECT_EQ(std::vector<std::string>{"x.dat"}, files);
  uint32_t count = 1;
  std::vector<AdCatalogueEntry> rows(kCatalogueRows);
  parts_->catalogue.GetAdVersions(rows.data(), &count);
  EXPECT_EQ(0u, count);
}

TEST_F(HandlerTest, DeleteOfAMissingFileRepliesZero) {
  Put("keep.dat", Pattern(10, 9));
  WorkValues work = client_.Request(wire::ZADC_DEL_ADFILE, Text("nothere", 8));
  EXPECT_EQ(0u, work.result);
  EXPECT_TRUE(Exists("keep.dat"));
  EXPECT_EQ(0u, client_.Request(wire::ZADC_DEL_ADFILE, Text("keep", 5)).result);
  EXPECT_FALSE(Exists("keep.dat"));
  EXPECT_TRUE(Logged("[\311\276\263\375\271\343\270\346\316\304\274\376]: nothere\n"));
}

TEST_F(HandlerTest, ClearKeepsOnlyTheClientPackage) {
  for (const char* f : {"ClnUpdatePak.dat", "SrvUpdatePak.dat", "a.dat", "b~.dat"}) {
    Put(f, Pattern(5, 10));
  }
  parts_->catalogue.SetAdVersion("a", VersionPair{1, 1});
  WorkValues work = client_.Dispatch(wire::ZADC_CLEAR_ADS);
  EXPECT_TRUE(work.replyNow);
  EXPECT_EQ(0u, work.result);
  EXPECT_TRUE(Exists("ClnUpdatePak.dat"));
  for (const char* f : {"SrvUpdatePak.dat", "a.dat", "b~.dat"}) EXPECT_FALSE(Exists(f)) << f;
  EXPECT_EQ(Bytes(4, 0), client_.Reply(client_.Dispatch(wire::ZADC_GET_ADSVERSION)));
  EXPECT_TRUE(Logged(MSG_CLEAR_ADS));
}

TEST_F(HandlerTest, FinishUploadFreesTheLockOnlyForItsHolder) {
  TOK_ReleaseUploadLock(zads_test::Election());
  TOK_RearmPermit(&zads_test::Election()->externalDownloadPermit);
  TestClient other("127.0.0.3");
  WorkValues work = client_.Dispatch(wire::ZADC_CHECK_DLAD_FROMZORM);
  ASSERT_EQ(Bytes({1, 0, 0, 0}), client_.Reply(work));
  EXPECT_EQ(client_.ctx->clientAddr, TOK_UploadLockHolder(zads_test::Election()));

  EXPECT_EQ(0u, other.Dispatch(wire::ZADC_FINISH_UL_ADS).result);
  EXPECT_EQ(1, zads_test::Election()->uploadLockFlag.load()) << "another client leaves the lock alone";
  EXPECT_EQ(client_.ctx->clientAddr, TOK_UploadLockHolder(zads_test::Election()));

  ASSERT_EQ(0u, client_.Dispatch(wire::ZADC_REQ_SRVPAKUPLOAD).result);
  work = client_.Dispatch(wire::ZADC_FINISH_UL_ADS);
  EXPECT_TRUE(work.replyNow);
  EXPECT_EQ(0u, work.result);
  EXPECT_EQ(0, zads_test::Election()->uploadLockFlag.load());
  EXPECT_EQ(0u, TOK_UploadLockHolder(zads_test::Election()));
  EXPECT_FALSE(ZADS_FileOpen(client_.ctx->fileHandle));
  EXPECT_EQ(nullptr, client_.ctx->transferBuffer);
  EXPECT_EQ(2u, zads_test::CountOf(Log(), MSG_FINISH_UL_ADS));
}

}  // namespace
}  // namespace proto_test
