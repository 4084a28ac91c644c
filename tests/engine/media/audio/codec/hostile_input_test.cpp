// Peer-controlled input against both decoders (and sizes no caller should pass to the
// encoders): every call ends, writes inside the caller's capacity and refuses nothing it can
// decode.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "engine/media/audio/codec/g7231_decoder.h"
#include "engine/media/audio/codec/g7231_encoder.h"
#include "engine/media/audio/codec/gsm_decoder.h"
#include "engine/media/audio/codec/gsm_encoder.h"
#include "platform/sys/seeded_random.h"

namespace morvelta {
namespace {

// Guard value for the bytes behind the capacity. An overrun that happens to write 0x55 there goes
// unseen, as does one that skips past the kSlack bytes.
constexpr uint8_t kCanary = 0x55;
constexpr size_t kSlack = 64;

std::unique_ptr<AcmConverter> MakeOpen(const std::function<std::unique_ptr<AcmConverter>()>& make) {
  auto converter = make();
  // EXPECT, not ASSERT: gtest's ASSERT macros need a function that returns void. A failed Open is
  // recorded and the converter is still handed back.
  EXPECT_EQ(converter->Open({}), 0);
  return converter;
}

// Converts into `capacity` bytes of a larger buffer and checks the bytes after it.
int ConvertChecked(AcmConverter& converter, const uint8_t* input, size_t n, size_t capacity) {
  // The extra bytes keep a short overrun inside the allocation, so it shows up in the loop below
  // instead of corrupting the heap.
  std::vector<uint8_t> out(capacity + kSlack, kCanary);
  const int written = converter.Convert(input, n, out.data(), capacity);
  // This is an upper bound only, and a negative error result passes it, so callers must check the
  // returned count themselves.
  EXPECT_LE(written, static_cast<int>(capacity));
  for (size_t i = capacity; i < out.size(); ++i) {
    if (out[i] != kCanary) {
      ADD_FAILURE() << "written past the capacity at " << i;
      break;
    }
  }
  return written;
}

TEST(HostileG7231, SilenceFramesExpandOnlyIntoTheCapacity) {
  struct Case {
    const char* name;
    uint8_t fill;  // every 4th byte for silence frames, every byte for type 3
    bool every_byte;
    size_t capacity;
    int expected;
  };
  // Output comes in whole 480-byte frames, so the count is the capacity divided by 480, rounded
  // down: 4096 / 480 gives 8 and 100000 / 480 gives 208. With room for all, 65536 bytes make 16384
  // four-byte silence frames, or 65536 frames when every byte is a frame of its own.
  const Case cases[] = {
      {"64 KiB of silence frames, sender's 4096", 0x02, false, 4096, 8 * 480},
      {"64 KiB of silence frames, player's 100,000", 0x02, false, 100000, 208 * 480},
      {"64 KiB of silence frames, room for all", 0x02, false, 16384 * 480, 16384 * 480},
      {"64 KiB of not-transmitted bytes, player's 100,000", 0xFF, true, 100000, 208 * 480},
      {"64 KiB of not-transmitted bytes, room for all", 0xFF, true, 65536 * 480, 65536 * 480},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> input(65536, 0);
    for (size_t i = 0; i < input.size(); i += c.every_byte ? 1 : 4) input[i] = c.fill;
    // A fresh decoder for each case, so that input left over from one cannot change the count of
    // the next.
    G7231Decoder decoder;
    ASSERT_EQ(decoder.Open({}), 0);
    EXPECT_EQ(ConvertChecked(decoder, input.data(), input.size(), c.capacity), c.expected);
  }
}

// A read-only mapping of 2^31 zero bytes: the pages are never touched beyond what is read.
struct HugeZeroInput {
  // One more than the largest 32-bit signed value, so a size narrowed to int on the way would turn
  // negative.
  static constexpr size_t kBytes = size_t{1} << 31;
  HugeZeroInput()
      : data(mmap(nullptr, kBytes, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0)) {
  }
  ~HugeZeroInput() {
    // mmap reports failure as MAP_FAILED, not null, and such a pointer must not be unmapped.
    if (data != MAP_FAILED) munmap(data, kBytes);
  }
  const uint8_t* bytes() const { return static_cast<const uint8_t*>(data); }
  void* data;
};

TEST(HostileSizes, OddAndHugeInputSizesStayBounded) {
  HugeZeroInput huge;
  ASSERT_NE(huge.data, MAP_FAILED);
  using Make = std::function<std::unique_ptr<AcmConverter>()>;
  // The factories are named variables because the table keeps pointers to them, so they have to
  // outlive the loop.
  const Make gsm_decoder = [] { return std::make_unique<GsmDecoder>(); };
  const Make g7231_decoder = [] { return std::make_unique<G7231Decoder>(); };
  const Make gsm_encoder = [] { return std::make_unique<GsmEncoder>(); };
  const Make g7231_encoder = [] { return std::make_unique<G7231Encoder>(); };
  struct Case {
    const char* name;
    const Make* make;
    size_t n;
    size_t capacity;
    // Whole output units that fit the capacity: 100000 / 640 gives 156 blocks, 4096 / 65 gives 63
    // and 4096 / 24 gives 170. Inputs of 0, 1 or 3 bytes complete no unit and yield 0, which is
    // not an error.
    int expected;
  };
  // Zero bytes are 24-byte G.723.1 frames (type 0) and valid-looking GSM blocks.
  const Case cases[] = {
      {"gsm decoder n=0", &gsm_decoder, 0, 4096, 0},
      {"gsm decoder n=1", &gsm_decoder, 1, 4096, 0},
      {"gsm decoder n=3", &gsm_decoder, 3, 4096, 0},
      {"gsm decoder n=2^31", &gsm_decoder, HugeZeroInput::kBytes, 100000, 156 * 640},
      {"g723.1 decoder n=0", &g7231_decoder, 0, 4096, 0},
      {"g723.1 decoder n=1", &g7231_decoder, 1, 4096, 0},
      {"g723.1 decoder n=3", &g7231_decoder, 3, 4096, 0},
      {"g723.1 decoder n=2^31", &g7231_decoder, HugeZeroInput::kBytes, 100000, 208 * 480},
      {"gsm encoder n=3", &gsm_encoder, 3, 4096, 0},
      {"gsm encoder n=2^31", &gsm_encoder, HugeZeroInput::kBytes, 4096, 63 * 65},
      {"g723.1 encoder n=3", &g7231_encoder, 3, 4096, 0},
      {"g723.1 encoder n=2^31", &g7231_encoder, HugeZeroInput::kBytes, 4096, 170 * 24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto converter = MakeOpen(*c.make);
    EXPECT_EQ(ConvertChecked(*converter, huge.bytes(), c.n, c.capacity), c.expected);
    // What did not fit was dropped, never kept beyond one unfinished frame.
    EXPECT_LT(converter->pending_bytes(), converter->frame_bytes());
  }
}

TEST(HostileBytes, RandomBytesNeverOverrunTheCapacity) {
  // The fixed seed makes a failing round repeatable.
  kx::SeededRandom random(6126);
  // Both decoders live through all 300 rounds, so whatever a round leaves pending meets the next
  // round's unrelated bytes and capacity.
  GsmDecoder gsm;
  G7231Decoder g7231;
  ASSERT_EQ(gsm.Open({}), 0);
  ASSERT_EQ(g7231.Open({}), 0);
  for (int round = 0; round < 300; ++round) {
    std::vector<uint8_t> input(random.NextBelow(3000));
    random.Fill(input);
    const size_t capacity = random.NextBelow(8000);
    SCOPED_TRACE(round);
    const int gsm_written = ConvertChecked(gsm, input.data(), input.size(), capacity);
    EXPECT_GE(gsm_written, 0);
    // A block is 320 samples of 2 bytes, and a partly written one would leave a remainder here.
    EXPECT_EQ(gsm_written % 640, 0);
    const int g7231_written = ConvertChecked(g7231, input.data(), input.size(), capacity);
    EXPECT_GE(g7231_written, 0);
    EXPECT_EQ(g7231_written % 480, 0);
  }
}

}  // namespace
}  // namespace morvelta
