// Codec objects share nothing: several threads, each with its own objects, get the same bytes
// as one thread alone (the library opens and the one-time log setting race here).
#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "engine/media/audio/codec/g7231_decoder.h"
#include "engine/media/audio/codec/g7231_encoder.h"
#include "engine/media/audio/codec/gsm_decoder.h"
#include "engine/media/audio/codec/gsm_encoder.h"
#include "tests/engine/media/audio/codec/test_signal.h"

namespace morvelta {
namespace {

// Encodes and decodes `pcm` with fresh objects; the decoded PCM of both codecs.
std::vector<uint8_t> RoundTrip(const std::vector<uint8_t>& pcm) {
  std::vector<uint8_t> result;
  auto run = [&](AcmConverter& encoder, AcmConverter& decoder) {
    if (encoder.Open({}) != 0 || decoder.Open({}) != 0) return;
    std::vector<uint8_t> coded(pcm.size());
    const int coded_bytes = encoder.Convert(pcm, coded);
    if (coded_bytes < 0) return;
    std::vector<uint8_t> decoded(pcm.size());
    const int decoded_bytes = decoder.Convert(coded.data(), static_cast<size_t>(coded_bytes),
                                              decoded.data(), decoded.size());
    if (decoded_bytes < 0) return;
    result.insert(result.end(), decoded.begin(), decoded.begin() + decoded_bytes);
  };
  GsmEncoder gsm_encoder;
  GsmDecoder gsm_decoder;
  run(gsm_encoder, gsm_decoder);
  G7231Encoder g7231_encoder;
  G7231Decoder g7231_decoder;
  run(g7231_encoder, g7231_decoder);
  return result;
}

TEST(ParallelCodecs, ThreadsWithTheirOwnObjectsAgreeWithOneThread) {
  const auto pcm = test::ToBytes(test::VoicedSignal(4800, 8000));
  const auto reference = RoundTrip(pcm);
  ASSERT_EQ(reference.size(), 2 * pcm.size());

  constexpr int kThreads = 4;
  std::vector<std::vector<uint8_t>> results(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] { results[i] = RoundTrip(pcm); });
  }
  for (auto& thread : threads) thread.join();
  for (int i = 0; i < kThreads; ++i) EXPECT_EQ(results[i], reference) << "thread " << i;
}

}  // namespace
}  // namespace morvelta
