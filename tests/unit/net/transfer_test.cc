// The transfer state machine driven by hand: completions in, next operation
// out, with fake handlers in place of the protocol's.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "net/transfer.h"
#include "store/buffer_pool.h"

namespace {

// What the fake handlers do and what they saw.
struct FakeHandlers {
  WorkValues header{};  // copied into the working values at dispatch
  WorkValues body{};    // copied at the body handler
  uint8_t* dataSource = nullptr;
  uint8_t* borrow = nullptr;  // set as replyBuffer at dispatch when not null
  int dispatched = 0;
  int bodies = 0;
  uint16_t lastBodyState = 0;
  std::vector<uint8_t> bodySeen;
};
FakeHandlers* Fake = nullptr;

void FakeDispatch(ClientSession* s, WorkValues* work) {
  ++Fake->dispatched;
  *work = Fake->header;
  if (Fake->borrow != nullptr) s->replyBuffer = Fake->borrow;
}

void FakeBody(ClientSession* s, uint16_t state, WorkValues* work) {
  ++Fake->bodies;
  Fake->lastBodyState = state;
  Fake->bodySeen.assign(s->packet + 32, s->packet + 32 + 16);
  work->result = Fake->body.result;
  work->dataLength = Fake->body.dataLength;
  work->close = Fake->body.close;
  s->dataSource = Fake->dataSource;
}

const TrnHandlers kFake = {FakeDispatch, FakeBody};

class TransferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Fake = &fake_;
    ctx_ = new ClientContext{};
    TRN_PrepareHeaderReceive(ctx_);
  }
  void TearDown() override {
    delete ctx_;
    Fake = nullptr;
  }
  // The peer delivers these bytes into the current receive window.
  TrnNext Deliver(const uint8_t* bytes, uint32_t n) {
    EXPECT_LE(n, ctx_->wsaBuf.len);
    std::memcpy(ctx_->wsaBuf.buf, bytes, n);
    return TRN_Step(ctx_, n, kFake, &why_);
  }
  TrnNext DeliverHeader(uint16_t command, uint32_t bodyLength) {
    uint8_t h[32];
    wire::BuildRequest(h, command, bodyLength);
    return Deliver(h, 32);
  }
  const uint8_t* Window() const { return reinterpret_cast<uint8_t*>(ctx_->wsaBuf.buf); }

  BufferPool pool_;
  FakeHandlers fake_;
  ClientContext* ctx_ = nullptr;
  CloseReason why_ = CloseReason::kNone;  // of the last Deliver
};

TEST_F(TransferTest, HeaderInPiecesIsDispatchedOnceComplete) {
  uint8_t h[32];
  wire::BuildRequest(h, wire::ZADC_KEEP_ALIVE, 0);
  fake_.header.replyNow = true;
  EXPECT_EQ(Deliver(h, 10), TrnNext::kRecv);
  EXPECT_EQ(fake_.dispatched, 0);
  EXPECT_EQ(Window(), ctx_->session.packet + 10);
  EXPECT_EQ(ctx_->wsaBuf.len, 22u);
  EXPECT_EQ(ctx_->remaining, 22u);
  EXPECT_EQ(Deliver(h + 10, 22), TrnNext::kSend);
  EXPECT_EQ(fake_.dispatched, 1);
}

TEST_F(TransferTest, ReplyRewritesThreeFieldsAndEchoesTheRest) {
  uint8_t h[32];
  for (int i = 0; i < 32; ++i) h[i] = static_cast<uint8_t>(0xA0 + i);
  wire::PutU16(h + wire::kOffCommand, wire::ZADC_GET_CLNPAKVERSION);
  wire::PutU32(h + wire::kOffBodyLength, 0);
  fake_.header.replyNow = true;
  fake_.header.result = PL_ZADC_ERR_PROTOCOL_VERSION;
  fake_.header.replyBodyLength = 8;
  ASSERT_EQ(Deliver(h, 32), TrnNext::kSend);
  EXPECT_EQ(ctx_->session.packet[8], 2);
  EXPECT_EQ(wire::GetU32(ctx_->session.packet + 12), PL_ZADC_ERR_PROTOCOL_VERSION);
  EXPECT_EQ(wire::GetU32(ctx_->session.packet + 16), 8u);
  for (int i : {0, 1, 2, 3, 4, 5, 6, 7, 9, 10, 11, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31}) {
    EXPECT_EQ(ctx_->session.packet[i], h[i]) << "byte " << i;
  }
  EXPECT_EQ(Window(), ctx_->session.packet);
  EXPECT_EQ(ctx_->wsaBuf.len, 40u);
  EXPECT_EQ(ctx_->ioKind, 2);
  EXPECT_EQ(ctx_->recvState, 1);
}

TEST_F(TransferTest, PartialSendResumesAtFirstUnsentByte) {
  fake_.header.replyNow = true;
  fake_.header.replyBodyLength = 8;
  ASSERT_EQ(DeliverHeader(wire::ZADC_GET_CLNPAKVERSION, 0), TrnNext::kSend);
  EXPECT_EQ(TRN_Step(ctx_, 5, kFake), TrnNext::kSend);
  EXPECT_EQ(Window(), ctx_->session.packet + 5);
  EXPECT_EQ(ctx_->wsaBuf.len, 35u);
  EXPECT_EQ(TRN_Step(ctx_, 35, kFake), TrnNext::kRecv);  // reply done: next header
  EXPECT_EQ(ctx_->ioKind, 1);
  EXPECT_EQ(ctx_->recvState, 1);
  EXPECT_EQ(Window(), ctx_->session.packet);
  EXPECT_EQ(ctx_->wsaBuf.len, 32u);
}

TEST_F(TransferTest, BodyGoesIntoClearedPacketArea) {
  std::memset(ctx_->session.packet + 32, 0xEE, 480);  // left by an earlier request
  fake_.header.nextRecvState = wire::TYPE_RECV_DOWNLOADDATA;
  ASSERT_EQ(DeliverHeader(wire::ZADC_DOWNLOAD_DATA, 4), TrnNext::kRecv);
  EXPECT_EQ(Window(), ctx_->session.packet + 32);
  EXPECT_EQ(ctx_->wsaBuf.len, 4u);
  EXPECT_EQ(ctx_->recvState, wire::TYPE_RECV_DOWNLOADDATA);
  const uint8_t body[4] = {1, 2, 3, 4};
  ASSERT_EQ(Deliver(body, 4), TrnNext::kSend);
  EXPECT_EQ(fake_.bodies, 1);
  EXPECT_EQ(fake_.lastBodyState, wire::TYPE_RECV_DOWNLOADDATA);
  std::vector<uint8_t> expected = {1, 2, 3, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(fake_.bodySeen, expected);
}

TEST_F(TransferTest, UploadBodyGoesIntoTransferBufferElseBorrowedBuffer) {
  std::vector<uint8_t> transfer(wire::kTransferSize), borrowed(wire::kTransferSize);
  fake_.header.nextRecvState = wire::TYPE_RECV_UPLOADDATA;

  ctx_->session.transferBuffer = transfer.data();
  ASSERT_EQ(DeliverHeader(wire::ZADC_UPLOAD_DATA, 40), TrnNext::kRecv);
  EXPECT_EQ(Window(), transfer.data());

  TRN_PrepareHeaderReceive(ctx_);
  ctx_->session.transferBuffer = nullptr;
  fake_.borrow = borrowed.data();
  ASSERT_EQ(DeliverHeader(wire::ZADC_UPLOAD_DATA, 40), TrnNext::kRecv);
  EXPECT_EQ(Window(), borrowed.data());
  ctx_->session.replyBuffer = nullptr;  // not a pool buffer: keep it from the pool

  TRN_PrepareHeaderReceive(ctx_);
  fake_.borrow = nullptr;
  EXPECT_EQ(DeliverHeader(wire::ZADC_UPLOAD_DATA, 40), TrnNext::kRelease);
  EXPECT_EQ(why_, CloseReason::kNoUploadBuffer);
}

TEST_F(TransferTest, BodyLongerThanItsAreaCloses) {
  std::vector<uint8_t> transfer(wire::kTransferSize);
  struct Case {
    uint16_t command;
    uint16_t state;
    uint32_t bodyLength;
    TrnNext expected;
  } cases[] = {
      {wire::ZADC_DOWNLOAD_DATA, wire::TYPE_RECV_DOWNLOADDATA, 480, TrnNext::kRecv},
      {wire::ZADC_DOWNLOAD_DATA, wire::TYPE_RECV_DOWNLOADDATA, 481, TrnNext::kRelease},
      {0x7777, wire::TYPE_RECV_UNKNOWN, 481, TrnNext::kRelease},
      {0x7777, wire::TYPE_RECV_UNKNOWN, 0xFFFFFFFFu, TrnNext::kRelease},
      // a header-time command whose handler failed: its body is dropped
      {wire::ZADC_KEEP_ALIVE, wire::TYPE_RECV_UNKNOWN, 480, TrnNext::kRecv},
      {wire::ZADC_KEEP_ALIVE, wire::TYPE_RECV_UNKNOWN, 481, TrnNext::kRelease},
      {wire::ZADC_UPLOAD_DATA, wire::TYPE_RECV_UPLOADDATA, 33024, TrnNext::kRecv},
      {wire::ZADC_UPLOAD_DATA, wire::TYPE_RECV_UPLOADDATA, 33025, TrnNext::kRelease},
  };
  for (const Case& c : cases) {
    TRN_PrepareHeaderReceive(ctx_);
    ctx_->session.transferBuffer = transfer.data();
    fake_.header.nextRecvState = c.state;
    EXPECT_EQ(DeliverHeader(c.command, c.bodyLength), c.expected)
        << c.command << " " << c.bodyLength;
    EXPECT_EQ(why_, c.expected == TrnNext::kRelease ? CloseReason::kBodyTooLarge
                                                    : CloseReason::kNone)
        << c.command << " " << c.bodyLength;
  }
}

// The data phase goes out with its reply in one gathered send; a send that
// moves only part of it goes on from the first byte not sent, across the
// boundary between reply and data.
TEST_F(TransferTest, DataPhaseGoesWithTheReplyThenNextHeader) {
  ASSERT_EQ(pool_.Initialize(2), 0u);
  std::vector<uint8_t> data(100, 0x5A);
  fake_.header.nextRecvState = wire::TYPE_RECV_DOWNLOADDATA;
  fake_.borrow = pool_.Get();  // a borrowed buffer goes back after the exchange
  ASSERT_EQ(pool_.InUse(), 1u);
  fake_.body.dataLength = 100;
  fake_.dataSource = data.data();
  ASSERT_EQ(DeliverHeader(wire::ZADC_DOWNLOAD_DATA, 8), TrnNext::kRecv);
  const uint8_t body[8] = {};
  ASSERT_EQ(Deliver(body, 8), TrnNext::kSend);
  EXPECT_EQ(wire::GetU32(ctx_->session.packet + 16), 100u);  // announces the data phase
  EXPECT_EQ(Window(), ctx_->session.packet);
  EXPECT_EQ(ctx_->wsaBuf.len, 32u);
  EXPECT_EQ(reinterpret_cast<uint8_t*>(ctx_->dataBuf.buf), data.data());
  EXPECT_EQ(ctx_->dataBuf.len, 100u);
  ASSERT_EQ(TRN_Step(ctx_, 10, kFake), TrnNext::kSend);  // part of the reply
  EXPECT_EQ(Window(), ctx_->session.packet + 10);
  EXPECT_EQ(ctx_->wsaBuf.len, 22u);
  EXPECT_EQ(ctx_->dataBuf.len, 100u);
  ASSERT_EQ(TRN_Step(ctx_, 52, kFake), TrnNext::kSend);  // the rest of it and 30 of data
  EXPECT_EQ(Window(), data.data() + 30);
  EXPECT_EQ(ctx_->wsaBuf.len, 70u);
  EXPECT_EQ(ctx_->dataBuf.len, 0u);
  EXPECT_EQ(pool_.InUse(), 1u);
  ASSERT_EQ(TRN_Step(ctx_, 70, kFake), TrnNext::kRecv);
  EXPECT_EQ(ctx_->recvState, wire::TYPE_RECV_HEADER);
  EXPECT_EQ(Window(), ctx_->session.packet);
  EXPECT_EQ(ctx_->session.replyBuffer, nullptr);
  EXPECT_EQ(pool_.InUse(), 0u);
  pool_.Uninitialize();
}

TEST_F(TransferTest, EmptyDownloadHasNoDataPhase) {
  fake_.header.nextRecvState = wire::TYPE_RECV_DOWNLOADDATA;
  ASSERT_EQ(DeliverHeader(wire::ZADC_DOWNLOAD_DATA, 8), TrnNext::kRecv);
  const uint8_t body[8] = {};
  ASSERT_EQ(Deliver(body, 8), TrnNext::kSend);
  EXPECT_EQ(wire::GetU32(ctx_->session.packet + 16), 0u);
  EXPECT_EQ(TRN_Step(ctx_, 32, kFake), TrnNext::kRecv);
  EXPECT_EQ(ctx_->recvState, wire::TYPE_RECV_HEADER);
}

TEST_F(TransferTest, UnknownBodyIsAnsweredWithResultZero) {
  fake_.header.nextRecvState = wire::TYPE_RECV_UNKNOWN;
  ASSERT_EQ(DeliverHeader(0x7777, 12), TrnNext::kRecv);
  const uint8_t body[12] = {9, 9, 9};
  ASSERT_EQ(Deliver(body, 12), TrnNext::kSend);
  EXPECT_EQ(fake_.bodies, 0);
  EXPECT_EQ(wire::GetU32(ctx_->session.packet + 12), 0u);
  EXPECT_EQ(wire::GetU32(ctx_->session.packet + 16), 0u);
  EXPECT_EQ(ctx_->wsaBuf.len, 32u);
}

TEST_F(TransferTest, ZeroBytesOrCloseRequestReleases) {
  EXPECT_EQ(TRN_Step(ctx_, 0, kFake, &why_), TrnNext::kRelease);
  EXPECT_EQ(why_, CloseReason::kPeerClosed);
  TRN_PrepareHeaderReceive(ctx_);
  EXPECT_EQ(TRN_Step(ctx_, 33, kFake, &why_), TrnNext::kRelease);
  EXPECT_EQ(why_, CloseReason::kBadCompletion) << "more bytes than the receive asked for";
  TRN_PrepareHeaderReceive(ctx_);
  fake_.header.close = CloseReason::kEmptyBody;
  EXPECT_EQ(DeliverHeader(wire::ZADC_DOWNLOAD_DATA, 0), TrnNext::kRelease);
  EXPECT_EQ(why_, CloseReason::kEmptyBody) << "the dispatcher's reason";
  TRN_PrepareHeaderReceive(ctx_);
  fake_.header = {};
  fake_.header.nextRecvState = wire::TYPE_RECV_DOWNLOADDATA;
  fake_.body.close = CloseReason::kBodyTooLarge;
  ASSERT_EQ(DeliverHeader(wire::ZADC_DOWNLOAD_DATA, 8), TrnNext::kRecv);
  EXPECT_EQ(why_, CloseReason::kNone);
  const uint8_t body[8] = {};
  EXPECT_EQ(Deliver(body, 8), TrnNext::kRelease);
  EXPECT_EQ(why_, CloseReason::kBodyTooLarge) << "the body handler's reason";
}

// A handler whose reply cannot be sent (a body beyond the packet area, a
// data phase without its source or beyond a transfer buffer) ends the
// connection instead.
TEST_F(TransferTest, ReplyThatCannotBeSentReleases) {
  std::vector<uint8_t> data(wire::kTransferSize + 1);
  struct Case {
    uint32_t replyBodyLength;
    uint32_t dataLength;
    uint8_t* source;
    CloseReason expected;
  } cases[] = {
      {480, 0, nullptr, CloseReason::kNone},
      {481, 0, nullptr, CloseReason::kBadReply},
      {0, 10, nullptr, CloseReason::kBadReply},
      {0, wire::kTransferSize, data.data(), CloseReason::kNone},
      {0, wire::kTransferSize + 1, data.data(), CloseReason::kBadReply},
  };
  for (const Case& c : cases) {
    TRN_PrepareHeaderReceive(ctx_);
    fake_.header = {};
    fake_.header.replyNow = true;
    fake_.header.replyBodyLength = c.replyBodyLength;
    fake_.header.dataLength = c.dataLength;
    ctx_->session.dataSource = c.source;
    EXPECT_EQ(DeliverHeader(wire::ZADC_KEEP_ALIVE, 0),
              c.expected == CloseReason::kNone ? TrnNext::kSend : TrnNext::kRelease)
        << c.replyBodyLength << " " << c.dataLength;
    EXPECT_EQ(why_, c.expected) << c.replyBodyLength << " " << c.dataLength;
  }
  ctx_->session.dataSource = nullptr;
}

}  // namespace
