// The dispatcher: version checks, size checks and the handling of codes
// without a handler.
#include "base/messages.h"
#include "protocol/election.h"
#include "unit/protocol/handler_fixture.h"
#include "support/clients.h"

namespace proto_test {
namespace {

constexpr uint16_t kOldVersion = 0x1001;

struct Mismatch {
  uint16_t command;
  const char* line;
};

TEST_F(HandlerTest, EveryVersionCheckedCommandRefusesAnotherVersion) {
  const Mismatch cases[] = {
      {wire::ZADC_GET_ADSVERSION, MSG_GET_ADSVERSION_MISMATCH},
      {wire::ZADC_GET_ENCRYPTKEY, MSG_GET_ENCRYPTKEY_MISMATCH},
      {wire::ZADC_CHECK_SENDCLICK_TOZORM, MSG_CHECK_SENDCLICK_MISMATCH},
      {wire::ZADC_CHECK_DLAD_FROMZORM, MSG_CHECK_DLAD_MISMATCH},
      {wire::ZADC_SEND_CLNCLICKINFO, MSG_SEND_CLNCLICKINFO_MISMATCH},
  };
  int32_t downloadPermit = zads_test::Election()->externalDownloadPermit.load();
  for (const Mismatch& c : cases) {
    SCOPED_TRACE(wire::CommandName(c.command));
    WorkValues work = client_.Dispatch(c.command, 0, kOldVersion);
    EXPECT_TRUE(work.replyNow);
    EXPECT_EQ(CloseReason::kNone, work.close);
    EXPECT_EQ(PL_ZADC_ERR_PROTOCOL_VERSION, work.result);
    EXPECT_EQ(0u, work.replyBodyLength);
    EXPECT_EQ(0u, work.dataLength);
    EXPECT_EQ(1u, zads_test::CountOf(Log(), c.line));
  }
  EXPECT_EQ(downloadPermit, zads_test::Election()->externalDownloadPermit.load()) << "nothing of the command was done";
  // The key request logs its plain line after the mismatch line.
  std::string log = Log();
  size_t mismatch = log.find(MSG_GET_ENCRYPTKEY_MISMATCH);
  ASSERT_NE(std::string::npos, mismatch);
  EXPECT_NE(std::string::npos, log.find(MSG_GET_ENCRYPTKEY, mismatch + 1));
}

TEST_F(HandlerTest, ClickReportOfAnotherVersionIsReadThenRefused) {
  Bytes body(40, 0x5A);
  WorkValues work = client_.Request(wire::ZADC_SEND_CLNCLICKINFO, body, kOldVersion);
  EXPECT_FALSE(client_.atHeader.replyNow) << "the body is read to stay in step";
  EXPECT_EQ(wire::TYPE_RECV_CLNCLICKINFO, client_.atHeader.nextRecvState);
  EXPECT_EQ(PL_ZADC_ERR_PROTOCOL_VERSION, work.result);
  EXPECT_EQ(0u, parts_->clicks.ReportCount());
  EXPECT_EQ(1u, zads_test::CountOf(Log(), MSG_SEND_CLNCLICKINFO_MISMATCH));
}

TEST_F(HandlerTest, KeepAliveIgnoresTheVersion) {
  WorkValues work = client_.Dispatch(wire::ZADC_KEEP_ALIVE, 0, 0);
  EXPECT_TRUE(work.replyNow);
  EXPECT_EQ(0u, work.result);
  EXPECT_EQ(0u, work.replyBodyLength);
  EXPECT_TRUE(Logged("Call [ZADC_KEEP_ALIVE]\n"));
}

struct SizeCase {
  const char* what;
  uint16_t command;
  uint32_t bodyLength;
  CloseReason close;
  bool replyNow;
  uint16_t nextState;
};

TEST_F(HandlerTest, BodyLengthsAreCheckedBeforeAnyBodyIsRead) {
  const SizeCase cases[] = {
      {"known body command without body", wire::ZADC_REQ_ADDOWNLOAD, 0, CloseReason::kEmptyBody,
       false, 0},
      {"upload chunk without body", wire::ZADC_UPLOAD_DATA, 0, CloseReason::kEmptyBody, false, 0},
      {"unknown code without body", 0x7777, 0, CloseReason::kNone, true, 0},
      {"unknown code with body", 0x7777, 12, CloseReason::kNone, false, wire::TYPE_RECV_UNKNOWN},
      {"unknown code, body beyond the area", 0x7777, 481, CloseReason::kBodyTooLarge, false, 0},
      {"name body beyond the area", wire::ZADC_DEL_ADFILE, 481, CloseReason::kBodyTooLarge, false,
       0},
      {"name body filling the area", wire::ZADC_DEL_ADFILE, 480, CloseReason::kNone, false,
       wire::TYPE_RECV_DELADFILE},
      {"upload chunk filling a buffer", wire::ZADC_UPLOAD_DATA, 33024, CloseReason::kNone, false,
       wire::TYPE_RECV_UPLOADDATA},
      {"upload chunk beyond a buffer", wire::ZADC_UPLOAD_DATA, 33025, CloseReason::kBodyTooLarge,
       false, 0},
      {"header-time command with a body", wire::ZADC_KEEP_ALIVE, 5000, CloseReason::kNone, true,
       0},
  };
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(c.what);
    WorkValues work = client_.Dispatch(c.command, c.bodyLength);
    EXPECT_EQ(c.close, work.close);
    EXPECT_EQ(c.replyNow, work.replyNow);
    if (c.close == CloseReason::kNone && !c.replyNow) {
      EXPECT_EQ(c.nextState, work.nextRecvState);
    }
    EXPECT_EQ(0u, work.result);
  }
}

// An upload chunk is received into a transfer buffer: with neither a file's
// buffer, nor a pool buffer, nor the heap's, the connection is closed.
TEST_F(HandlerTest, UploadChunkWithoutABufferCloses) {
  uint8_t* held[8];  // the fixture's pool
  for (uint8_t*& b : held) b = parts_->buffers.Get();
  PL_TestFault_Arm(PL_FAULT_ALLOC, 1, PL_ERROR_NOT_ENOUGH_MEMORY);
  WorkValues work = client_.Dispatch(wire::ZADC_UPLOAD_DATA, 40);
  PL_TestFault_Reset();
  EXPECT_EQ(CloseReason::kNoUploadBuffer, work.close);
  EXPECT_EQ(nullptr, client_.ctx->replyBuffer);
  for (uint8_t* b : held) FDM_FreeBuffer(b);
}

TEST_F(HandlerTest, UnknownCodeDiscardsItsBodyAndRepliesZero) {
  WorkValues work = client_.Request(0x7777, Bytes(12, 0xEE));
  EXPECT_TRUE(work.replyNow);
  EXPECT_EQ(0u, work.result);
  EXPECT_EQ(0u, work.replyBodyLength);
  EXPECT_EQ(0u, work.dataLength);
}

}  // namespace
}  // namespace proto_test
