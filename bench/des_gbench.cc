// DES and two-key triple DES decryption against OpenSSL's DES, over a 64 KiB
// buffer and over one click report of 464 bytes. Both sides derive their key
// schedule on every call, as the report handler does.
// OpenSSL 3 marks its DES interface deprecated; it is the reference here.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <benchmark/benchmark.h>
#include <openssl/des.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "crypto/des.h"

namespace {

constexpr int64_t kLargeBuffer = 64 * 1024;
constexpr int64_t kReport = 464;  // a report of 38 records plus its count, padded

const uint8_t kKey[16] = {'q', 'W', '3', '+', 'Z', 'a', '9', '/', 'M', 'x', '=', 'E', 'r', '0', 'L', 'k'};

std::vector<uint8_t> Buffer(int64_t size) {
  std::vector<uint8_t> data(static_cast<size_t>(size));
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 131 + 7);
  return data;
}

void BM_DesDecrypt(benchmark::State& state) {
  std::vector<uint8_t> data = Buffer(state.range(0));
  for (auto _ : state) {
    DES_Decrypt(kKey, int32_t(data.size()), data.data());
    benchmark::DoNotOptimize(data.data());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_OpenSslDesDecrypt(benchmark::State& state) {
  std::vector<uint8_t> data = Buffer(state.range(0));
  for (auto _ : state) {
    DES_cblock key;
    std::memcpy(key, kKey, 8);
    DES_key_schedule schedule;
    DES_set_key_unchecked(&key, &schedule);
    for (size_t offset = 0; offset < data.size(); offset += 8) {
      auto* block = reinterpret_cast<DES_cblock*>(data.data() + offset);
      DES_ecb_encrypt(block, block, &schedule, DES_DECRYPT);
    }
    benchmark::DoNotOptimize(data.data());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_TdesDecrypt(benchmark::State& state) {
  std::vector<uint8_t> data = Buffer(state.range(0));
  for (auto _ : state) {
    TDES_Decrypt(kKey, int32_t(data.size()), data.data());
    benchmark::DoNotOptimize(data.data());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_OpenSslTdesDecrypt(benchmark::State& state) {
  std::vector<uint8_t> data = Buffer(state.range(0));
  for (auto _ : state) {
    DES_cblock k1;
    DES_cblock k2;
    std::memcpy(k1, kKey, 8);
    std::memcpy(k2, kKey + 8, 8);
    DES_key_schedule s1;
    DES_key_schedule s2;
    DES_set_key_unchecked(&k1, &s1);
    DES_set_key_unchecked(&k2, &s2);
    for (size_t offset = 0; offset < data.size(); offset += 8) {
      auto* block = reinterpret_cast<DES_cblock*>(data.data() + offset);
      DES_ecb3_encrypt(block, block, &s1, &s2, &s1, DES_DECRYPT);
    }
    benchmark::DoNotOptimize(data.data());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_DesDecrypt)->Arg(kLargeBuffer)->Arg(kReport);
BENCHMARK(BM_OpenSslDesDecrypt)->Arg(kLargeBuffer)->Arg(kReport);
BENCHMARK(BM_TdesDecrypt)->Arg(kLargeBuffer)->Arg(kReport);
BENCHMARK(BM_OpenSslTdesDecrypt)->Arg(kLargeBuffer)->Arg(kReport);

}  // namespace

BENCHMARK_MAIN();
