// Click reports, the drain of the click table, session keys and the two
// elections; the restart request.
#include <map>

#include "client/des_encrypt.h"
#include "crypto/session_key.h"
#include "base/messages.h"
#include "protocol/election.h"
#include "unit/protocol/handler_fixture.h"
#include "zads/engine.h"
#include "support/clients.h"

namespace proto_test {
namespace {

struct Record {
  uint32_t adId, clicks, shows;
};

// What a client sends: the scrambled key it was given, then its report
// encrypted under the plain key. `announced` may claim more records than
// are there.
Bytes Report(TestClient& client, uint32_t seed, uint8_t mode, const std::vector<Record>& records,
             uint32_t announced) {
  WorkValues work = client.Dispatch(wire::ZADC_GET_ENCRYPTKEY, 0, wire::kProtocolVersion, 0, seed);
  EXPECT_EQ(0u, work.result);
  Bytes scrambled = client.Reply(work);
  EXPECT_EQ(16u, scrambled.size());
  Bytes key = scrambled;
  AEKM_RestoreKey(seed, key.data(), 16);
  Bytes plain = U32s({announced});
  for (const Record& r : records) {
    Bytes raw = U32s({r.adId, r.clicks, r.shows});
    plain.insert(plain.end(), raw.begin(), raw.end());
  }
  plain.resize((plain.size() + 7) / 8 * 8, 0);
  if (mode == 0) {
    DES_Encrypt(key.data(), static_cast<int32_t>(plain.size()), plain.data());
  } else {
    TDES_Encrypt(key.data(), static_cast<int32_t>(plain.size()), plain.data());
  }
  Bytes body = scrambled;
  body.insert(body.end(), plain.begin(), plain.end());
  return body;
}

struct Drained {
  uint16_t rows;
  uint32_t reports;
  std::map<uint32_t, ClickRecord> byAd;
};

Drained Drain(TestClient& client, WorkValues* out = nullptr) {
  WorkValues work = client.Dispatch(wire::ZADC_GET_ADSCLICKDATA, 0, 0);
  EXPECT_TRUE(work.replyNow);
  EXPECT_EQ(0u, work.result);
  Bytes reply = client.Reply(work);
  Drained d{};
  if (out != nullptr) *out = work;
  if (reply.size() < 12) {
    ADD_FAILURE() << "short drain reply";
    return d;
  }
  EXPECT_EQ(0u, wire::GetU32(reply.data()));
  d.rows = wire::GetU16(reply.data() + 4);
  d.reports = wire::GetU32(reply.data() + 8);
  EXPECT_EQ(12u + 16u * d.rows, reply.size());
  for (uint32_t i = 0; i < d.rows && 12 + 16 * (i + 1) <= reply.size(); ++i) {
    const uint8_t* row = reply.data() + 12 + 16 * i;
    ClickRecord r{wire::GetU32(row), wire::GetU32(row + 4), wire::GetU32(row + 8),
                  wire::GetU32(row + 12)};
    d.byAd[r.ADId] = r;
  }
  return d;
}

TEST_F(HandlerTest, ReportsUnderDesAndTripleDesAreSummedPerAd) {
  TestClient second("127.0.0.3");
  Bytes des = Report(client_, 0x12345678, 0, {{7, 2, 10}, {9, 1, 1}}, 2);
  EXPECT_EQ(
      0u, client_.Request(wire::ZADC_SEND_CLNCLICKINFO, des, wire::kProtocolVersion, 0, 0x12345678)
              .result);
  Bytes tdes = Report(second, 0xCAFEF00D, 1, {{7, 3, 5}}, 1);
  EXPECT_EQ(
      0u, second.Request(wire::ZADC_SEND_CLNCLICKINFO, tdes, wire::kProtocolVersion, 1, 0xCAFEF00D)
              .result);
  Drained d = Drain(client_);
  EXPECT_EQ(2u, d.rows);
  EXPECT_EQ(2u, d.reports);
  EXPECT_EQ(5u, d.byAd[7].TotalClick);
  EXPECT_EQ(15u, d.byAd[7].TotalShow);
  EXPECT_EQ(2u, d.byAd[7].TotalReport);
  EXPECT_EQ(1u, d.byAd[9].TotalClick);
  EXPECT_TRUE(
      Logged("\277\315\273\247\273\372:[127.0.0.3] "
             "\267\242\313\315\271\343\270\346\265\343\273\367\315\263\274\306!\n"));
  EXPECT_TRUE(Logged(
      "\t\271\343\270\346ID: [7] \265\343\273\367\312\375: [3] \317\324\312\276\312\375: [5]\n"));
  // After each report the whole table is logged as it stands, after the
  // report's own lines.
  const std::string log = Log();
  const size_t secondRecord = log.find(
      "\t\271\343\270\346ID: [7] \265\343\273\367\312\375: [3] \317\324\312\276\312\375: [5]\n");
  const size_t firstTable = log.find("========= Enum: ADId: 7 TotalClick: 2 TotalShow: 10\n");
  const size_t secondTable = log.find("========= Enum: ADId: 7 TotalClick: 5 TotalShow: 15\n");
  ASSERT_NE(std::string::npos, firstTable);
  ASSERT_NE(std::string::npos, secondTable);
  EXPECT_LT(firstTable, secondRecord);
  EXPECT_LT(secondRecord, secondTable);
  EXPECT_EQ(2u, zads_test::CountOf(log, "========= Enum: ADId: 9 TotalClick: 1 TotalShow: 1\n"));
  Drained again = Drain(client_);
  EXPECT_EQ(0u, again.rows);
  EXPECT_EQ(0u, again.reports);
}

TEST_F(HandlerTest, ReportAddsOnlyTheRecordsItCarries) {
  Bytes body = Report(client_, 1, 0, {{4, 1, 1}, {5, 2, 2}}, 1000);
  EXPECT_EQ(
      0u, client_.Request(wire::ZADC_SEND_CLNCLICKINFO, body, wire::kProtocolVersion, 0, 1).result);
  Bytes empty = Report(client_, 2, 0, {}, 0);
  EXPECT_EQ(
      0u,
      client_.Request(wire::ZADC_SEND_CLNCLICKINFO, empty, wire::kProtocolVersion, 0, 2).result);
  // Too short to carry a key and a count: not a report.
  EXPECT_EQ(0u, client_.Request(wire::ZADC_SEND_CLNCLICKINFO, Bytes(16, 'k')).result);
  Drained d = Drain(client_);
  EXPECT_EQ(2u, d.rows);
  EXPECT_EQ(2u, d.reports) << "the empty report counts, the keyless one does not";
  EXPECT_EQ(2u, d.byAd[5].TotalClick);
}

TEST_F(HandlerTest, LargeDrainIsSentAsADataPhase) {
  for (uint32_t id = 1; id <= 100; ++id) parts_->clicks.AddClick(id, id, 2 * id);
  WorkValues work{};
  Drained d = Drain(client_, &work);
  EXPECT_EQ(12u + 16u * 100u, work.dataLength);
  EXPECT_EQ(0u, work.replyBodyLength);
  ASSERT_EQ(100u, d.rows);
  for (uint32_t id = 1; id <= 100; ++id) {
    EXPECT_EQ(id, d.byAd[id].TotalClick);
    EXPECT_EQ(2 * id, d.byAd[id].TotalShow);
  }
  EXPECT_TRUE(
      Logged("[\307\353\307\363\317\302\324\330\271\343\270\346\265\343\273\367] "
             "\271\343\270\346\322\265\316\361\312\375\301\277: 100 "));
}

TEST_F(HandlerTest, EmptyDrainRepliesTwelveBytes) {
  WorkValues work{};
  Drained d = Drain(client_, &work);
  EXPECT_EQ(12u, work.replyBodyLength);
  EXPECT_EQ(0u, d.rows);
}

TEST_F(HandlerTest, ClickSendPermitIsGrantedOncePerRearm) {
  TOK_TakePermit(&zads_test::Election()->clickSendPermit);
  EXPECT_EQ(PL_ERROR_ACCESS_DENIED, client_.Dispatch(wire::ZADC_CHECK_SENDCLICK_TOZORM).result);
  TOK_RearmPermit(&zads_test::Election()->clickSendPermit);  // the hourly re-arm
  WorkValues work = client_.Dispatch(wire::ZADC_CHECK_SENDCLICK_TOZORM);
  EXPECT_EQ(0u, work.result);
  EXPECT_EQ(0u, work.replyBodyLength);
  EXPECT_EQ(PL_ERROR_ACCESS_DENIED, client_.Dispatch(wire::ZADC_CHECK_SENDCLICK_TOZORM).result);
  EXPECT_TRUE(Logged(MSG_CHECK_SENDCLICK_GRANTED));
  EXPECT_EQ(2u, zads_test::CountOf(Log(), MSG_CHECK_SENDCLICK_REFUSED));
}

TEST_F(HandlerTest, ExternalDownloadIsGrantedOnceAndHoldsTheUploadLock) {
  TOK_ReleaseUploadLock(zads_test::Election());
  TOK_RearmPermit(&zads_test::Election()->externalDownloadPermit);
  TestClient other("127.0.0.4");
  WorkValues work = client_.Dispatch(wire::ZADC_CHECK_DLAD_FROMZORM);
  EXPECT_EQ(0u, work.result);
  EXPECT_EQ(Bytes({1, 0, 0, 0}), client_.Reply(work));
  EXPECT_EQ(1, zads_test::Election()->uploadLockFlag.load());
  EXPECT_EQ(client_.ctx->clientAddr, TOK_UploadLockHolder(zads_test::Election()));
  EXPECT_EQ(Bytes({0, 0, 0, 0}), other.Reply(other.Dispatch(wire::ZADC_CHECK_DLAD_FROMZORM)));
  // Re-armed while the lock is still held: the permit is used up, not granted.
  TOK_RearmPermit(&zads_test::Election()->externalDownloadPermit);
  EXPECT_EQ(Bytes({0, 0, 0, 0}), other.Reply(other.Dispatch(wire::ZADC_CHECK_DLAD_FROMZORM)));
  EXPECT_EQ(0, zads_test::Election()->externalDownloadPermit.load());
  EXPECT_EQ(client_.ctx->clientAddr, TOK_UploadLockHolder(zads_test::Election()));
  TOK_ReleaseUploadLock(zads_test::Election());
  EXPECT_TRUE(
      Logged("[\274\354\262\351\312\307\267\361\277\311\322\324\264\323\315\342\315\370\317\302\324"
             "\330\271\343\270\346\317\265\315\263] 1\n"));
}

TEST_F(HandlerTest, RestartRequestSignalsTheHostEventOnlyWhenItExists) {
  WorkValues work = client_.Dispatch(wire::ZADC_REQ_REBOOTENGINE);
  EXPECT_TRUE(work.replyNow);
  EXPECT_EQ(0u, work.result);
  EXPECT_TRUE(
      Logged("[\264\362\277\252\271\343\270\346\317\265\315\263\322\375\307\346\312\302\274\376] "
             "Result: 2\n"));
  PL_HANDLE event = nullptr;
  EXPECT_EQ(PL_ERROR_FILE_NOT_FOUND, PL_OpenEvent(ZADS_ENGINE_EVENT_NAME, &event)) << "the engine never creates it";

  ASSERT_EQ(0u, PL_CreateEvent(true, false, ZADS_ENGINE_EVENT_NAME, &event));
  work = client_.Dispatch(wire::ZADC_REQ_REBOOTENGINE);
  EXPECT_EQ(0u, work.result);
  EXPECT_EQ(0u, PL_WaitForSingleObject(event, 0)) << "signalled";
  PL_CloseHandle(event);
  EXPECT_EQ(1u, zads_test::CountOf(Log(), "Result: 2\n")) << "only the first failed to open";
  EXPECT_EQ(2u, zads_test::CountOf(Log(), MSG_REBOOT));
}

}  // namespace
}  // namespace proto_test
