// Faults inside handlers: the line each one logs and how the request is
// then answered.
#include <stdexcept>
#include <utility>

#include "protocol/handler_fixture.h"

namespace proto_test {
namespace {

// Where the next handler run through kFaultingEntries throws: before it
// starts or after it has returned.
enum class CmdFault : uint8_t { kNone, kBeforeHandler, kAfterHandler };
// Kept at namespace scope because Faulting receives only the session and the work values, so a
// test has no other way to tell it where to throw.
CmdFault armed = CmdFault::kNone;

void FaultIfArmed(CmdFault where) {
  if (armed != where) return;
  // Disarmed before the throw, as nothing after it runs. Each arming therefore causes one fault,
  // and a test must arm again for every request that should fail.
  armed = CmdFault::kNone;
  throw std::runtime_error("injected handler fault");
}

// The engine's handler of row I, with the fault point around it.
template <size_t I>
void Faulting(ClientSession* ctx, WorkValues* work) {
  // A throw here skips the engine's handler, so the work values stay as the dispatcher passed them
  // in. A throw at the second point keeps whatever the handler has already done to the session,
  // the store and the work values.
  FaultIfArmed(CmdFault::kBeforeHandler);
  kCommandEntries[I].run(ctx, work);
  FaultIfArmed(CmdFault::kAfterHandler);
}

// The pack expands to one row per index: row 0 holds Faulting<0> with the fault line and
// afterFault of kCommandEntries[0], and so on. Keeping the engine's order and its own fault data
// means that only the run function differs from the real table.
template <size_t... I>
CommandEntries MakeFaulting(std::index_sequence<I...>) {
  return {{{Faulting<I>, kCommandEntries[I].faultLine, kCommandEntries[I].afterFault}...}};
}
const CommandEntries kFaultingEntries = MakeFaulting(std::make_index_sequence<wire::kCommandCount>());

void ArmFault(CmdFault where) { armed = where; }

// The handler tests with every handler run through its fault point.
class FaultTest : public HandlerTest {
 protected:
  // armed outlives a single test, so a fault that no handler consumed would otherwise hit the next
  // one. client_ is new for each test and starts with the engine's table, so it has to be pointed
  // at the faulting one every time.
  void SetUp() override {
    HandlerTest::SetUp();
    armed = CmdFault::kNone;
    client_.entries = &kFaultingEntries;
  }
};

struct HeaderFault {
  uint16_t command;
  const char* line;
  bool repliesZero;  // answered all the same; otherwise treated as unknown
};

TEST_F(FaultTest, HeaderTimeFaultLogsItsLineAndLeavesTheRequestUnanswered) {
  const HeaderFault cases[] = {
      {wire::ZADC_GET_CLNPAKVERSION, "ZADC_GET_CLNPAKVERSION_Exception is catched!\r\n", false},
      {wire::ZADC_GET_SRVPAKVERSION, "ZADC_GET_SRVPAKVERSION_Exception is catched!\r\n", false},
      {wire::ZADC_GET_ADSVERSION, "ZADC_GET_ADSVERSION Exception is catched!\r\n", false},
      {wire::ZADC_REQ_CLNPAKDOWNLOAD, "ZADC_REQ_CLNPAKDOWNLOAD Exception is catched!\r\n", false},
      {wire::ZADC_REQ_CLNPAKUPLOAD, "ZADC_REQ_CLNPAKUPLOAD Exception is catched!\r\n", false},
      {wire::ZADC_REQ_SRVPAKUPLOAD, "ZADC_REQ_SRVPAKUPLOAD Exception is catched!\r\n", false},
      {wire::ZADC_GET_FILEINFO, "ZADC_GET_FILEINFO Exception is catched!\r\n", false},
      {wire::ZADC_REQ_CLOSE_RESOURCE, "ZADC_REQ_CLOSE_RESOURCE Exception is catched!\r\n", false},
      {wire::ZADC_FINISH_UL_ADS, "ZADC_FINISH_UL_ADS Exception is catched!\r\n", false},
      {wire::ZADC_GET_ADSCLICKDATA, "ZADC_GET_ADSCLICKDATA Exception is catched!\r\n", false},
      {wire::ZADC_GET_ENCRYPTKEY, "ZADC_GET_ENCRYPTKEY Exception is catched!\r\n", false},
      {wire::ZADC_CHECK_SENDCLICK_TOZORM, "ZADC_CHECK_SENDCLICK_TOZORM Exception is catched!\r\n",
       false},
      {wire::ZADC_CHECK_DLAD_FROMZORM, "ZADC_CHECK_DLAD_FROMZORM Exception is catched!\r\n", false},
      {wire::ZADC_REQ_REBOOTENGINE, "ZADC_REQ_REBOOTENGINE Exception is catched!\r\n", true},
      {wire::ZADC_CLEAR_ADS, "ZADC_CLEAR_ADS Exception is catched!\r\n", true},
  };
  for (const HeaderFault& c : cases) {
    SCOPED_TRACE(wire::CommandName(c.command));
    // With a body announced, an unanswered request has that body read and
    // discarded; without one it is answered at once.
    for (uint32_t bodyLength : {12u, 0u}) {
      // Armed inside the inner loop because the first dispatch uses the fault up.
      ArmFault(CmdFault::kBeforeHandler);
      WorkValues work = client_.Dispatch(c.command, bodyLength);
      EXPECT_EQ(CloseReason::kNone, work.close);
      EXPECT_EQ(0u, work.result);
      EXPECT_EQ(0u, work.replyBodyLength);
      EXPECT_EQ(0u, work.dataLength);
      // ZADC_GET_ADSVERSION with 12 bytes announced gives false, so the body must go to
      // TYPE_RECV_UNKNOWN; with 0 bytes it gives true. ZADC_CLEAR_ADS has repliesZero set and
      // gives true for both lengths.
      bool answered = c.repliesZero || bodyLength == 0;
      EXPECT_EQ(answered, work.replyNow);
      if (!answered) {
        EXPECT_EQ(wire::TYPE_RECV_UNKNOWN, work.nextRecvState);
      }
    }
    // Two, because each of the two body lengths faulted once and the log is kept between them.
    EXPECT_EQ(2u, zads_test::CountOf(Log(), c.line));
  }
  ArmFault(CmdFault::kBeforeHandler);
  WorkValues work = client_.Dispatch(wire::ZADC_KEEP_ALIVE, 0);
  EXPECT_TRUE(work.replyNow) << "the keep-alive has no fault line";
}

TEST_F(FaultTest, FaultAfterTheReplyWasReadyStillAnswers) {
  ArmFault(CmdFault::kAfterHandler);
  // The 12 announced bytes matter: with the fault before the handler, this same header is left
  // unanswered in the test above. The reply and its 8 bytes therefore come from what the handler
  // had set before the throw.
  WorkValues work = client_.Dispatch(wire::ZADC_GET_CLNPAKVERSION, 12);
  EXPECT_TRUE(work.replyNow);
  EXPECT_EQ(8u, work.replyBodyLength);
  EXPECT_TRUE(Logged("ZADC_GET_CLNPAKVERSION_Exception is catched!\r\n"));
}

struct BodyFault {
  uint16_t command;
  Bytes body;
  const char* line;
};

TEST_F(FaultTest, BodyFaultLogsItsLineAndAnswersWithTheResultSoFar) {
  Bytes setAds = U32s({1, 1});
  Bytes name = Text("x", 32);
  setAds.insert(setAds.end(), name.begin(), name.end());
  const BodyFault cases[] = {
      {wire::ZADC_REQ_ADDOWNLOAD, Text("x", 2),
       "TYPE_RECV_ADDOWNLOADREQ Exception is catched!\r\n"},
      {wire::ZADC_REQ_ADUPLOAD, Text("x", 2), "TYPE_RECV_ADUPLOADREQ Exception is catched!\r\n"},
      {wire::ZADC_SET_CLNPAKVERSION, U32s({1, 1}),
       "TYPE_RECV_SETCLNVERSION Exception is catched!\r\n"},
      {wire::ZADC_SET_SRVPAKVERSION, U32s({1, 1}),
       "TYPE_RECV_SETSRVVERSION Exception is catched!\r\n"},
      {wire::ZADC_SET_ADSVERSION, setAds, "TYPE_RECV_SETADSVERSION Exception is catched!\r\n"},
      {wire::ZADC_UPLOAD_DATA, U32s({0, 2, 0}), "TYPE_RECV_UPLOADDATA Exception is catched!\r\n"},
      {wire::ZADC_DOWNLOAD_DATA, U32s({0, 2}), "TYPE_RECV_DOWNLOADDATA Exception is catched!\r\n"},
      {wire::ZADC_SEND_CLNCLICKINFO, Bytes(24, 1),
       "TYPE_RECV_CLNCLICKINFO Exception is catched!\r\n"},
      {wire::ZADC_DEL_ADFILE, Text("x", 2), "ZADC_DEL_ADFILE Exception is catched!\r\n"},
  };
  for (const BodyFault& c : cases) {
    SCOPED_TRACE(wire::CommandName(c.command));
    ArmFault(CmdFault::kBeforeHandler);
    WorkValues work = client_.Request(c.command, c.body);
    EXPECT_TRUE(work.replyNow);
    EXPECT_EQ(0u, work.result);
    EXPECT_EQ(0u, work.dataLength);
    EXPECT_EQ(1u, zads_test::CountOf(Log(), c.line));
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
