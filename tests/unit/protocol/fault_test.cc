// Faults inside handlers: the line each one logs and how the request is
// then answered.
#include <set>
#include <stdexcept>
#include <string>
#include <utility>

#include "unit/protocol/handler_fixture.h"

namespace proto_test {
namespace {

// Where the next handler run through kFaultingEntries throws: before it
// starts or after it has returned.
enum class CmdFault : uint8_t { kNone, kBeforeHandler, kAfterHandler };
CmdFault armed = CmdFault::kNone;

void FaultIfArmed(CmdFault where) {
  if (armed != where) return;
  armed = CmdFault::kNone;
  throw std::runtime_error("injected handler fault");
}

// The engine's handler of row I, with the fault point around it.
template <size_t I>
void Faulting(ClientSession* ctx, WorkValues* work) {
  FaultIfArmed(CmdFault::kBeforeHandler);
  kCommandEntries[I].run(ctx, work);
  FaultIfArmed(CmdFault::kAfterHandler);
}

template <size_t... I>
CommandEntries MakeFaulting(std::index_sequence<I...>) {
  return {{{Faulting<I>, kCommandEntries[I].faultLine, kCommandEntries[I].afterFault}...}};
}
const CommandEntries kFaultingEntries = MakeFaulting(std::make_index_sequence<wire::kCommandCount>());

void ArmFault(CmdFault where) { armed = where; }

// The handler tests with every handler run through its fault point.
class FaultTest : public HandlerTest {
 protected:
  void SetUp() override {
    HandlerTest::SetUp();
    armed = CmdFault::kNone;
    client_.entries = &kFaultingEntries;
  }
};

// A fault line tells a reader of the log which command failed: it starts
// with the command's name (or, for a body, the name of its body state) and
// ends as every contained fault does; no two commands share one.
constexpr char kFaultEnd[] = "Exception is catched!\r\n";

TEST_F(FaultTest, EveryCommandButTheKeepAliveHasAFaultLineOfItsOwn) {
  std::set<std::string> lines;
  for (uint32_t i = 0; i < wire::kCommandCount; ++i) {
    const wire::CommandInfo& c = wire::kCommands[i];
    SCOPED_TRACE(c.name);
    const char* line = kCommandEntries[i].faultLine;
    if (c.code == wire::ZADC_KEEP_ALIVE) {
      EXPECT_EQ(line, nullptr);
      continue;
    }
    ASSERT_NE(line, nullptr);
    const std::string text = line;
    EXPECT_TRUE(lines.insert(text).second) << "shared: " << text;
    EXPECT_TRUE(text.rfind(c.name, 0) == 0 || text.rfind("TYPE_RECV_", 0) == 0) << text;
    ASSERT_GT(text.size(), sizeof kFaultEnd);
    EXPECT_EQ(text.substr(text.size() - (sizeof kFaultEnd - 1)), kFaultEnd);
  }
}

// Every command without a body, as the dispatcher runs it: a fault before
// the handler logs that command's line and leaves the request unanswered,
// but for the two answered 0 all the same.
TEST_F(FaultTest, HeaderTimeFaultLogsItsLineAndLeavesTheRequestUnanswered) {
  int driven = 0;
  for (uint32_t i = 0; i < wire::kCommandCount; ++i) {
    const wire::CommandInfo& c = wire::kCommands[i];
    const char* line = kCommandEntries[i].faultLine;
    if (c.bodyState != wire::TYPE_RECV_HEADER || line == nullptr) continue;
    SCOPED_TRACE(c.name);
    ++driven;
    const bool repliesZero = c.code == wire::ZADC_REQ_REBOOTENGINE || c.code == wire::ZADC_CLEAR_ADS;
    // With a body announced, an unanswered request has that body read and
    // discarded; without one it is answered at once.
    for (uint32_t bodyLength : {12u, 0u}) {
      ArmFault(CmdFault::kBeforeHandler);
      WorkValues work = client_.Dispatch(c.code, bodyLength);
      EXPECT_EQ(CloseReason::kNone, work.close);
      EXPECT_EQ(0u, work.result);
      EXPECT_EQ(0u, work.replyBodyLength);
      EXPECT_EQ(0u, work.dataLength);
      bool answered = repliesZero || bodyLength == 0;
      EXPECT_EQ(answered, work.replyNow);
      if (!answered) {
        EXPECT_EQ(wire::TYPE_RECV_UNKNOWN, work.nextRecvState);
      }
    }
    EXPECT_EQ(2u, zads_test::CountOf(Log(), line));
  }
  EXPECT_GT(driven, 0) << "no command without a body was driven";
  ArmFault(CmdFault::kBeforeHandler);
  WorkValues work = client_.Dispatch(wire::ZADC_KEEP_ALIVE, 0);
  EXPECT_TRUE(work.replyNow) << "the keep-alive has no fault line";
}

TEST_F(FaultTest, FaultAfterTheReplyWasReadyStillAnswers) {
  ArmFault(CmdFault::kAfterHandler);
  WorkValues work = client_.Dispatch(wire::ZADC_GET_CLNPAKVERSION, 12);
  EXPECT_TRUE(work.replyNow);
  EXPECT_EQ(8u, work.replyBodyLength);
  EXPECT_TRUE(Logged("ZADC_GET_CLNPAKVERSION_Exception is catched!\r\n"));
}

struct BodyFault {
  uint16_t command;
  Bytes body;
};

// Every command with a body, each given a body it reads: a fault logs that
// command's line once and the request is answered with the result so far.
TEST_F(FaultTest, BodyFaultLogsItsLineAndAnswersWithTheResultSoFar) {
  Bytes setAds = U32s({1, 1});
  Bytes name = Text("x", 32);
  setAds.insert(setAds.end(), name.begin(), name.end());
  const BodyFault cases[] = {
      {wire::ZADC_REQ_ADDOWNLOAD, Text("x", 2)},
      {wire::ZADC_REQ_ADUPLOAD, Text("x", 2)},
      {wire::ZADC_SET_CLNPAKVERSION, U32s({1, 1})},
      {wire::ZADC_SET_SRVPAKVERSION, U32s({1, 1})},
      {wire::ZADC_SET_ADSVERSION, setAds},
      {wire::ZADC_UPLOAD_DATA, U32s({0, 2, 0})},
      {wire::ZADC_DOWNLOAD_DATA, U32s({0, 2})},
      {wire::ZADC_SEND_CLNCLICKINFO, Bytes(24, 1)},
      {wire::ZADC_DEL_ADFILE, Text("x", 2)},
  };
  std::set<uint16_t> covered;
  for (const BodyFault& c : cases) covered.insert(c.command);
  for (const wire::CommandInfo& c : wire::kCommands) {
    EXPECT_EQ(covered.count(c.code) == 1, c.bodyState != wire::TYPE_RECV_HEADER) << c.name;
  }
  for (const BodyFault& c : cases) {
    SCOPED_TRACE(wire::CommandName(c.command));
    uint32_t row = 0;
    while (row < wire::kCommandCount && wire::kCommands[row].code != c.command) ++row;
    ASSERT_LT(row, wire::kCommandCount);
    const char* line = kCommandEntries[row].faultLine;
    ASSERT_NE(line, nullptr);
    ArmFault(CmdFault::kBeforeHandler);
    WorkValues work = client_.Request(c.command, c.body);
    EXPECT_TRUE(work.replyNow);
    EXPECT_EQ(0u, work.result);
    EXPECT_EQ(0u, work.dataLength);
    EXPECT_EQ(1u, zads_test::CountOf(Log(), line));
  }
  // After the commit failed: that result goes back, nothing else.
  ArmFault(CmdFault::kAfterHandler);
  EXPECT_EQ(PL_ERROR_FILE_NOT_FOUND, client_.Request(wire::ZADC_SET_SRVPAKVERSION, U32s({1, 1})).result);
  // After a chunk was read: no data phase follows.
  Put("d.dat", Pattern(10, 1));
  ASSERT_EQ(0u, client_.Request(wire::ZADC_REQ_ADDOWNLOAD, Text("d", 2)).result);
  ArmFault(CmdFault::kAfterHandler);
  WorkValues work = client_.Request(wire::ZADC_DOWNLOAD_DATA, U32s({0, 10}));
  EXPECT_EQ(0u, work.result);
  EXPECT_EQ(0u, work.dataLength);
  EXPECT_EQ(nullptr, client_.ctx->dataSource);
}

}  // namespace
}  // namespace proto_test
