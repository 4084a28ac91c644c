// Our MD5 against OpenSSL's, on a password-sized input and on 1 MiB.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/core/util/md5.h"

namespace {

// Fills the buffer with a fixed pattern, so both sides hash identical bytes in every run. The
// multiplier is odd, so the low byte takes all 256 values before repeating: 7, 138, then 269 cut
// to 13.
std::vector<std::uint8_t> Input(std::size_t bytes) {
  std::vector<std::uint8_t> data(bytes);
  for (std::size_t i = 0; i < bytes; ++i) data[i] = static_cast<std::uint8_t>(i * 131 + 7);
  return data;
}

void BM_OwnMd5(benchmark::State& state) {
  const auto data = Input(static_cast<std::size_t>(state.range(0)));
  morvelta::Md5Digest digest;
  for (auto _ : state) {
    morvelta::Md5Context ctx;
    // Each pass hashes the whole input from a fresh state, so setup and final padding are timed
    // too.
    morvelta::Md5Init(ctx);
    morvelta::Md5Update(ctx, data.data(), data.size());
    morvelta::Md5Final(ctx, digest);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

// Lets unique_ptr release the OpenSSL object on every return, including the early one below.
struct MdDeleter {
  void operator()(EVP_MD* md) const { EVP_MD_free(md); }
};
struct MdCtxDeleter {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// Fetched once and one context reused, so that only the digest itself is timed.
void BM_OpenSslMd5(benchmark::State& state) {
  const auto data = Input(static_cast<std::size_t>(state.range(0)));
  std::unique_ptr<EVP_MD, MdDeleter> md(EVP_MD_fetch(nullptr, "MD5", nullptr));
  std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> ctx(EVP_MD_CTX_new());
  // The fetch yields null when no loaded provider offers MD5.
  if (!md || !ctx) {
    state.SkipWithError("OpenSSL has no MD5 here");
    return;
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  for (auto _ : state) {
    // Restarts the reused context; without it a pass would continue from a finalized digest.
    EVP_DigestInit_ex(ctx.get(), md.get(), nullptr);
    EVP_DigestUpdate(ctx.get(), data.data(), data.size());
    EVP_DigestFinal_ex(ctx.get(), digest, &length);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

// 64 bytes fill one MD5 block, so padding forces a second.
BENCHMARK(BM_OwnMd5)->Arg(64)->Arg(1 << 20);
BENCHMARK(BM_OpenSslMd5)->Arg(64)->Arg(1 << 20);

}  // namespace

BENCHMARK_MAIN();
