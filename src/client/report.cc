// Click reports: the key exchange and the encrypted report.
#include "client/client.h"
#include "client/des_encrypt.h"
#include "crypto/session_key.h"

namespace zads_client {

// Sends click records encrypted with a key tied to a seed. SendClickInfo obtains the 16 scrambled
// key bytes and hands them to SendClickReport, which restores the key, encrypts the records and
// sends both. The same seed must serve both steps, because it restores the key and also travels in
// the request header.
Status Client::SendClickInfo(uint32_t seed, uint8_t mode,
                             const std::vector<ClickReportRecord>& records) {
  uint8_t scrambled[16];
  Status s = GetEncryptKey(seed, scrambled);
  if (!s.ok()) return s;
  return SendClickReport(seed, mode, scrambled, records);
}

Status Client::SendClickReport(uint32_t seed, uint8_t mode, const uint8_t scrambled[16],
                               const std::vector<ClickReportRecord>& records) {
  if (records.size() > kMaxReportRecords) {
    return Status::Local(PL_ERROR_INVALID_PARAMETER, "more than 38 records in one report");
  }
  if (mode > 1) return Status::Local(PL_ERROR_INVALID_PARAMETER, "cipher mode is 0 or 1");
  uint8_t key[16];
  // The key is restored in a copy, because the scrambled form is still needed for the body.
  std::memcpy(key, scrambled, 16);
  AEKM_RestoreKey(seed, key, 16);

  // u32 n + 12-byte records, zero-padded to whole cipher blocks.
  size_t plain = 4 + 12 * records.size();
  // Rounds up to a multiple of 8, without which the cipher would refuse the buffer and leave it
  // unencrypted. One record takes 4 + 12 = 16 bytes and stays 16; two take 28 and become 32.
  size_t padded = (plain + 7) / 8 * 8;
  std::vector<uint8_t> body(16 + padded, 0);
  std::memcpy(body.data(), scrambled, 16);
  uint8_t* report = body.data() + 16;
  wire::PutU32(report, static_cast<uint32_t>(records.size()));
  for (size_t i = 0; i < records.size(); ++i) {
    uint8_t* rec = report + 4 + 12 * i;
    wire::PutU32(rec, records[i].adId);
    wire::PutU32(rec + 4, records[i].clicks);
    wire::PutU32(rec + 8, records[i].shows);
  }
  // Encryption starts after the 16 scrambled key bytes. Mode 0 uses only the first 8 bytes of the
  // restored key.
  if (mode == 0) {
    DES_Encrypt(key, static_cast<int32_t>(padded), report);
  } else {
    TDES_Encrypt(key, static_cast<int32_t>(padded), report);
  }
  RequestFields f;
  f.cipherMode = mode;
  f.keySeed = seed;
  Reply r;
  return Call(wire::ZADC_SEND_CLNCLICKINFO, body.data(), static_cast<uint32_t>(body.size()), &r, f);
}

}  // namespace zads_client
