// The dispatcher: version checks, size checks and the handling of codes
// without a handler.
#include "base/messages.h"
#include "engine/tokens.h"
#include "protocol/handler_fixture.h"

namespace proto_test {
namespace {

// Has to differ from wire::kProtocolVersion, which Dispatch and Request send by default; were the
// two equal, the mismatch cases below would run the commands themselves.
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
  int32_t downloadPermit = ExternalDownloadPermit;
  for (const Mismatch& c : cases) {
    SCOPED_TRACE(wire::CommandName(c.command));
    WorkValues work = client_.Dispatch(c.command, 0, kOldVersion);
    EXPECT_TRUE(work.replyNow);
    EXPECT_FALSE(work.closeConnection);
    EXPECT_EQ(wire::kErrProtocolVersion, work.result);
    EXPECT_EQ(0u, work.replyBodyLength);
    EXPECT_EQ(0u, work.dataLength);
    EXPECT_EQ(1u, zads_test::CountOf(Log(), c.line));
  }
  EXPECT_EQ(downloadPermit, ExternalDownloadPermit) << "nothing of the command was done";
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
  EXPECT_EQ(wire::kErrProtocolVersion, work.result);
  EXPECT_EQ(0u, parts_->clicks.ReportCount());
  EXPECT_EQ(1u, zads_test::CountOf(Log(), MSG_SEND_CLNCLICKINFO_MISMATCH));
}

TEST_F(HandlerTest, KeepAliveIgnoresTheVersion) {
  // The last argument is the version: 0 instead of the default that Dispatch would fill in.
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
  bool close;
  bool replyNow;
  uint16_t nextState;
};

TEST_F(HandlerTest, BodyLengthsAreCheckedBeforeAnyBodyIsRead) {
  const SizeCase cases[] = {
      {"known body command without body", wire::ZADC_REQ_ADDOWNLOAD, 0, true, false, 0},
      {"upload chunk without body", wire::ZADC_UPLOAD_DATA, 0, true, false, 0},
      {"unknown code without body", 0x7777, 0, false, true, 0},
      {"unknown code with body", 0x7777, 12, false, false, wire::TYPE_RECV_UNKNOWN},
      {"unknown code, body beyond the area", 0x7777, 481, true, false, 0},
      {"name body beyond the area", wire::ZADC_DEL_ADFILE, 481, true, false, 0},
      {"name body filling the area", wire::ZADC_DEL_ADFILE, 480, false, false,
       wire::TYPE_RECV_DELADFILE},
      {"upload chunk beyond a buffer", wire::ZADC_UPLOAD_DATA, 33025, true, false, 0},
      {"header-time command with a body", wire::ZADC_KEEP_ALIVE, 5000, false, true, 0},
  };
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(c.what);
    WorkValues work = client_.Dispatch(c.command, c.bodyLength);
    EXPECT_EQ(c.close, work.closeConnection);
    EXPECT_EQ(c.replyNow, work.replyNow);
    if (!c.close && !c.replyNow) {
      EXPECT_EQ(c.nextState, work.nextRecvState);
    }
    EXPECT_EQ(0u, work.result);
  }
}

TEST_F(HandlerTest, UnknownCodeDiscardsItsBodyAndRepliesZero) {
  WorkValues work = client_.Request(0x7777, Bytes(12, 0xEE));
  // Request sets replyNow before it runs the body handler, so this checks that discarding the body
  // leaves it set.
  EXPECT_TRUE(work.replyNow);
  EXPECT_EQ(0u, work.result);
  EXPECT_EQ(0u, work.replyBodyLength);
  EXPECT_EQ(0u, work.dataLength);
}

}  // namespace
}  // namespace proto_test
