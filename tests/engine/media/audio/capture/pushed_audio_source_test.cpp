// The pushed audio source as the program drives it: "SetFormat", "PushData", "Start", "Stop",
// and the send thread reading it at the same time.

#include "engine/media/audio/capture/pushed_audio_source.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "engine/media/audio/codec/gsm_encoder.h"
#include "engine/media/audio/codec/pcm_format.h"
#include "tests/engine/media/audio/capture/capture_fixture.h"

namespace morvelta::test {
namespace {

// The 18-byte wave format record the program hands "SetFormat".
std::array<uint8_t, 18> WaveFormatRecord(uint32_t rate) {
  // The braces zero the record, so bytes 16 and 17, which no copy below fills, stay 0.
  std::array<uint8_t, 18> record{};
  const uint16_t tag = 1;
  const uint16_t channels = 1;
  // One channel of 16-bit samples takes two bytes per sample: 8000 Hz gives 16,000 bytes per
  // second.
  const uint32_t bytes_per_second = rate * 2;
  const uint16_t block_align = 2;
  const uint16_t bits = 16;
  // Each field is copied to its fixed offset (0, 2, 4, 8, 12, 14), so the layout does not depend
  // on how a compiler would pad a struct.
  std::memcpy(record.data(), &tag, 2);
  std::memcpy(record.data() + 2, &channels, 2);
  std::memcpy(record.data() + 4, &rate, 4);
  std::memcpy(record.data() + 8, &bytes_per_second, 4);
  std::memcpy(record.data() + 12, &block_align, 2);
  std::memcpy(record.data() + 14, &bits, 2);
  return record;
}

// Drives the source only through OnCommand and GetFrame. Tests usually call SetFormat for the rate
// of the pushed samples, Start for the format to send, then Push and Frame.
class PushedAudioSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The source opens with an empty format; the format to encode comes later, with "Start".
    source_.Open(nullptr, MediaFormat());
    ASSERT_TRUE(source_.opened());
  }

  int Execute(const char* command, kx::Variant value) {
    return source_.OnCommand(kOpExecute, command, &value);
  }
  int SetFormat(uint32_t rate) {
    // The record is a member, so the address handed over stays valid after this call returns. A
    // second SetFormat overwrites the same bytes.
    record_ = WaveFormatRecord(rate);
    return Execute("SetFormat", kx::Variant::FromPointer(record_.data()));
  }
  // Callers may pass a temporary format: it lives until the end of the full expression, so its
  // address holds for the whole command.
  int Start(const MediaFormat& format) {
    return Execute("Start", kx::Variant::FromPointer(&format));
  }
  int Push(const std::vector<int16_t>& samples) {
    // The first element is a length in bytes, not samples: 640 samples are sent as 1280. The
    // second is the address of the caller's samples, which tests often free right after the push.
    return Execute("PushData",
                   kx::Variant::Array({kx::Variant::I4(static_cast<int32_t>(samples.size() * 2)),
                                       kx::Variant::FromPointer(samples.data())}));
  }
  int Frame() {
    std::vector<uint8_t> buffer(4096);
    // Starting from 0 makes a read that delivers nothing come back as 0.
    int length = 0;
    source_.GetFrame(buffer, &length);
    return length;
  }

  // Declared before the source, which is given its address: members are built in this order and
  // destroyed in reverse.
  EngineNode sender_{"Sender", nullptr, nullptr, false};
  PushedAudioSource source_{"Pushed", &sender_};
  std::array<uint8_t, 18> record_{};
};

TEST_F(PushedAudioSourceTest, ThirtyThreePushesLeaveThirtyTwoEntriesWithTheFirstGone) {
  ASSERT_EQ(SetFormat(8000), kNodeDone);
  ASSERT_EQ(Start(AudioFormat(8000, kAudioTagGsm610, 1920)), kNodeDone);
  ASSERT_TRUE(source_.started());
  ASSERT_NE(source_.GetWaitHandle(), nullptr);
  // Push k holds 640 samples of value k: one GSM block each.
  for (int k = 0; k < 33; ++k) {
    // The values tell the pushes apart: push 0 is silence, push 1 holds 100, push 32 holds 3200.
    ASSERT_EQ(Push(std::vector<int16_t>(640, static_cast<int16_t>(100 * k))), kNodeDone);
  }
  EXPECT_EQ(source_.entry_count(), 32);
  EXPECT_TRUE(source_.GetWaitHandle()->Wait(0));
  // GSM coding carries state from block to block, so a fresh encoder can match the source's output
  // only for the first entry it reads.
  GsmEncoder reference;
  ASSERT_EQ(reference.Open(PcmFormat{}), 0);
  // The oldest entry left is push 1's.
  std::vector<uint8_t> buffer(4096);
  int length = 0;
  source_.GetFrame(buffer, &length);
  // 640 samples are 1280 PCM bytes, or two 640-byte units of 65 coded bytes each: 130.
  ASSERT_EQ(length, 130);
  const std::vector<int16_t> second(640, 100);
  std::vector<uint8_t> expected(4096);
  ASSERT_EQ(reference.Convert(reinterpret_cast<const uint8_t*>(second.data()), 1280,
                              expected.data(), expected.size()),
            130);
  EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + 130, expected.begin()));
  // Counts the GetFrame call above; the loop adds the other 31 and ends on the first empty read.
  int reads = 1;
  while (Frame() > 0) ++reads;
  EXPECT_EQ(reads, 32);
  EXPECT_EQ(source_.entry_count(), 0);
}

// An ignored push still answers kNodeDone, so entry_count() is what tells a stored push from a
// dropped one.
TEST_F(PushedAudioSourceTest, PushesAreIgnoredUntilAUsableRateIsSetAndWhileStopped) {
  const std::vector<int16_t> block(640, 1000);
  ASSERT_EQ(Start(AudioFormat(8000, kAudioTagGsm610, 1920)), kNodeDone);
  EXPECT_EQ(Push(block), kNodeDone);  // no "SetFormat" yet
  EXPECT_EQ(source_.entry_count(), 0);
  // An unusable rate is not reported as an error: the command succeeds and the pushes after it are
  // dropped.
  ASSERT_EQ(SetFormat(3000), kNodeDone);
  EXPECT_EQ(Push(block), kNodeDone);
  EXPECT_EQ(source_.entry_count(), 0);
  ASSERT_EQ(SetFormat(16000), kNodeDone);
  EXPECT_EQ(Push(block), kNodeDone);
  EXPECT_EQ(source_.entry_count(), 1);
  // A rate that is too high stops new pushes but leaves the entry already queued, so the count
  // stays at 1.
  ASSERT_EQ(SetFormat(200000), kNodeDone);
  EXPECT_EQ(Push(block), kNodeDone);
  EXPECT_EQ(source_.entry_count(), 1);

  // A usable rate is put back first, so that the push below can be dropped only because the source
  // is stopped.
  ASSERT_EQ(SetFormat(8000), kNodeDone);
  ASSERT_EQ(Execute("Stop", kx::Variant()), kNodeDone);
  EXPECT_FALSE(source_.started());
  // One entry was queued when "Stop" came. The handle is no longer signalled, and the count of 0
  // below shows that the entry went too.
  EXPECT_FALSE(source_.GetWaitHandle()->Wait(0));
  EXPECT_EQ(Push(block), kNodeDone);
  EXPECT_EQ(source_.entry_count(), 0);
  EXPECT_EQ(Frame(), 0);

  // "Start" with 16000 Hz leaves the source stopped; so does a tag no encoder takes.
  EXPECT_EQ(Start(AudioFormat(16000, kAudioTagGsm610, 1920)), kNodeDone);
  EXPECT_FALSE(source_.started());
  EXPECT_EQ(Start(AudioFormat(8000, 50, 1920)), kNodeDone);
  EXPECT_FALSE(source_.started());
  // A null format address is also answered with kNodeDone, so a caller has to look at started() to
  // learn whether "Start" took effect.
  EXPECT_EQ(Execute("Start", kx::Variant::IntPtr(0)), kNodeDone);
  EXPECT_FALSE(source_.started());
}

TEST_F(PushedAudioSourceTest, APushTooLargeForOneEntryIsCutToWholeSamples) {
  ASSERT_EQ(SetFormat(8000), kNodeDone);
  ASSERT_EQ(Start(AudioFormat(22050, kAudioTagGsm610, 5120)), kNodeDone);
  // One second at 8000 Hz becomes 22,050 samples: more than the entry's 16,384.
  std::vector<int16_t> second(8000);
  for (size_t i = 0; i < second.size(); ++i) second[i] = static_cast<int16_t>(i % 100);
  ASSERT_EQ(Push(second), kNodeDone);
  ASSERT_EQ(source_.entry_count(), 1);
  // The entry holds no more than 16,384 samples: 51 whole GSM blocks come out (the rest waits
  // in the encoder).
  std::vector<uint8_t> buffer(4096);
  int length = 0;
  source_.GetFrame(buffer, &length);
  // 16384 / 320 is 51 in whole numbers, and 51 * 65 = 3315 bytes, which fits the 4096-byte buffer.
  // The 51 blocks use 16,320 samples, leaving 64.
  EXPECT_EQ(length, 16384 / 320 * 65);
}

TEST_F(PushedAudioSourceTest, MalformedArgumentsAreRefused) {
  struct Case {
    const char* name;
    const char* command;
    kx::Variant value;
    int result;
  };
  const std::vector<int16_t> samples(10);
  // A "PushData" value of the wrong shape counts as an unknown command, while a two-element array
  // with a bad length or address is a bad argument. No format is set and nothing is started here,
  // so these checks come before a push is ignored.
  const Case cases[] = {
      {"SetFormat without an address", "SetFormat", kx::Variant::IntPtr(0), kNodeBadArgument},
      {"SetFormat with text", "SetFormat", kx::Variant::Bstr("x"), kNodeBadArgument},
      {"PushData not an array", "PushData", kx::Variant::I4(5), kNodeUnknownCommand},
      {"PushData of one element", "PushData", kx::Variant::Array({kx::Variant::I4(2)}),
       kNodeUnknownCommand},
      {"PushData with a negative length", "PushData",
       kx::Variant::Array({kx::Variant::I4(-2), kx::Variant::FromPointer(samples.data())}),
       kNodeBadArgument},
      {"PushData without an address", "PushData",
       kx::Variant::Array({kx::Variant::I4(2), kx::Variant::IntPtr(0)}), kNodeBadArgument},
      {"an unknown command", "Pause", kx::Variant(), kNodeUnknownCommand},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Execute(c.command, c.value), c.result);
  }
  kx::Variant value;
  // The operation matters as well as the name: "Stop" is known to kOpExecute but not to kOpGet.
  EXPECT_EQ(source_.OnCommand(kOpGet, "Stop", &value), kNodeUnknownCommand);
  EXPECT_TRUE(source_.IsKind(kKindAudioCapture));
}

TEST_F(PushedAudioSourceTest, AFailedEncodeTakesTheEntryOut) {
  // The factory ignores the requested tag and always hands out the failing encoder, so opening
  // works and the conversion is what fails.
  source_.set_encoder_factory([](uint32_t) { return std::make_unique<FailingEncoder>(); });
  ASSERT_EQ(SetFormat(8000), kNodeDone);
  ASSERT_EQ(Start(AudioFormat(8000, kAudioTagGsm610, 1920)), kNodeDone);
  ASSERT_EQ(Push(std::vector<int16_t>(640, 5)), kNodeDone);
  // The read delivers nothing, yet the entry is gone: a block that cannot be encoded does not stay
  // at the head and hold up those behind it.
  EXPECT_EQ(Frame(), 0);
  EXPECT_EQ(source_.entry_count(), 0);
}

TEST_F(PushedAudioSourceTest, PushesRaceTheSendThreadsReads) {
  ASSERT_EQ(SetFormat(16000), kNodeDone);
  ASSERT_EQ(Start(AudioFormat(8000, kAudioTagGsm610, 1920)), kNodeDone);
  std::atomic<bool> done{false};
  std::atomic<int> read_bytes{0};
  std::thread reader([&] {
    std::vector<uint8_t> buffer(4096);
    while (!done.load()) {
      // The wait is bounded so that the loop gets back to done even when no push signals the
      // handle.
      if (source_.GetWaitHandle()->Wait(5)) {
        int length = 0;
        // Empties the queue before waiting again. The upper bound on length ends the loop if a
        // read reports an absurd size.
        while (source_.GetFrame(buffer, &length) > 0 && length < 100000) {
          read_bytes += length;
          length = 0;
        }
      }
    }
  });
  const std::vector<int16_t> block(2560, 700);  // 160 ms at 16 kHz
  for (int k = 0; k < 400; ++k) {
    Push(block);
    // True at k = 50, 150, 250 and 350, so the source is stopped and restarted four times while
    // the reader may be inside GetFrame.
    if (k % 100 == 50) {
      Execute("Stop", kx::Variant());
      Start(AudioFormat(8000, kAudioTagGsm610, 1920));
    }
  }
  // Must be set before the join, or the reader would loop forever.
  done = true;
  reader.join();
  EXPECT_GT(read_bytes.load(), 0);
  // The reader may leave before the queue is empty, so only the upper limit of 32 entries can be
  // checked.
  EXPECT_LE(source_.entry_count(), 32);
}

}  // namespace
}  // namespace morvelta::test
