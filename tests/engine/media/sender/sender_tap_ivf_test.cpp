// The sender's video as a tool no one here wrote reads it: the pieces the media tap saw are put
// back together as a peer does, stripped of the codec's own frame header and written as IVF.
// ffprobe must find every frame, and key frames exactly where the stream's key byte said so
// (including the ones the peer asked for in the middle).
#include <gtest/gtest.h>

#include <cstdint>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "engine/media/packet/frame_assembler.h"
#include "engine/media/packet/media_packet_types.h"
#include "engine/media/packet/piece_trailer.h"
#include "engine/media/packet/video_frame_prefix.h"
#include "platform/xcl/xcl.h"
#include "tests/engine/media/sender/sender_fixture.h"
#include "tests/platform/xcl/ffprobe_frames.h"
#include "tests/platform/xcl/ivf_writer.h"

namespace morvelta::testing {
namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr int kFps = 30;
constexpr uint16_t kFrames = 30;
// The peer asks for a key frame just before these frames.
const std::set<uint16_t> kAskedKeys = {9, 10, 23};

// One whole frame out of the tapped pieces.
struct TappedFrame {
  bool key_byte = false;
  std::vector<uint8_t> compressed;  // the codec's frame: its header, then VP8
};

class SenderTapIvf : public SenderTest {
 protected:
  void SetUp() override {
    SenderTest::SetUp();
    settings_.SetTrackSink(&SenderTapIvf::Tap, this);
  }

  void TearDown() override {
    settings_.SetTrackSink(nullptr, nullptr);
    SenderTest::TearDown();
  }

  // The video pieces, as a receiver reassembles them; false when a piece or a frame was
  // refused.
  bool Reassemble(std::vector<TappedFrame>* frames) {
    std::lock_guard<std::mutex> lock(mutex_);
    FrameAssembler assembler;
    std::vector<uint8_t> buffer(kMaxDecoderInputBytes);
    bool key_byte = false;
    for (const std::vector<uint8_t>& piece : pieces_) {
      PieceTrailer trailer;
      if (!ReadPieceTrailer(piece, trailer)) return false;
      if (trailer.IsFirst()) key_byte = piece[0] != 0;
      if (!assembler.Add(piece)) return false;
      uint32_t length = 0;
      uint32_t interval_ms = 0;
      int32_t kind = 0;
      const int taken = assembler.Take(buffer, length, kind, interval_ms);
      if (taken == FrameAssembler::kTakeNotReady) continue;
      if (taken != FrameAssembler::kTakeOk) return false;
      frames->push_back({key_byte, std::vector<uint8_t>(buffer.begin(), buffer.begin() + length)});
    }
    return true;
  }

  std::set<std::string> streams() {
    std::lock_guard<std::mutex> lock(mutex_);
    return streams_;
  }

 private:
  // On the send thread.
  static int Tap(void* user, int type, int length, const uint8_t* data, const char* stream) {
    auto* self = static_cast<SenderTapIvf*>(user);
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->streams_.insert(stream != nullptr ? stream : "(null)");
    if (type == kPacketVideo && length > 0 && data != nullptr) {
      self->pieces_.emplace_back(data, data + length);
    }
    return 0;
  }

  std::mutex mutex_;
  std::vector<std::vector<uint8_t>> pieces_;
  std::set<std::string> streams_;
};

TEST_F(SenderTapIvf, FfprobeFindsEveryFrameAndTheKeyFramesTheStreamMarked) {
  if (!kx::xcl::test::HaveProgram("ffprobe")) GTEST_SKIP() << "ffprobe is not installed";

  Start(StreamNode::DefaultStartFormat(), /*video=*/true, /*audio=*/false);
  AddPushedVideo("Player", kWidth, kHeight);
  MemoryChannel* channel = Connect();
  for (uint16_t i = 0; i < kFrames; ++i) {
    if (kAskedKeys.count(i) != 0) sender_->signals().peer_key_request.Set();
    PushPicture("Player", i);
    // One frame in flight at a time: a picture that meets one still encoding is dropped.
    ASSERT_TRUE(channel->WaitForSent([i](const std::vector<ChannelFrame>& sent) {
      return VideoFrames(sent).size() > i;
    })) << "frame "
        << i;
  }
  sender_->Disconnect();
  sender_->StopSending();
  EXPECT_EQ(streams(), std::set<std::string>{"Sender"});

  std::vector<TappedFrame> frames;
  ASSERT_TRUE(Reassemble(&frames));
  ASSERT_EQ(frames.size(), kFrames);
  const std::string ivf = dir_ + "/sent.ivf";
  std::vector<int> key_bytes;
  {
    kx::xcl::test::IvfWriter writer(ivf, kWidth, kHeight, kFps);
    ASSERT_TRUE(writer.ok());
    for (size_t i = 0; i < frames.size(); ++i) {
      SCOPED_TRACE(i);
      const TappedFrame& frame = frames[i];
      // The codec's header agrees with the key byte in front of it.
      uint8_t kind = 0xFF;
      ASSERT_TRUE(ReadCompressedFrameKind(frame.compressed, kind));
      EXPECT_EQ(kind == kFrameKindIntra, frame.key_byte);
      ASSERT_GT(frame.compressed.size(), size_t{XC_FRAME_HEADER_BYTES});
      writer.Add(std::span<const uint8_t>(frame.compressed).subspan(XC_FRAME_HEADER_BYTES));
      key_bytes.push_back(frame.key_byte ? 1 : 0);
    }
    ASSERT_TRUE(writer.Close());
  }
  // The run shows something: the first frame and the asked ones are keys, the rest are not
  // all keys.
  EXPECT_EQ(key_bytes[0], 1);
  for (uint16_t asked : kAskedKeys) EXPECT_EQ(key_bytes[asked], 1) << "frame " << asked;
  EXPECT_EQ(key_bytes[1], 0);

  const kx::xcl::test::ProbedFrames probed = kx::xcl::test::ProbeFrames(ivf);
  ASSERT_TRUE(probed.ran) << probed.output;
  EXPECT_EQ(probed.odd_lines, std::vector<std::string>{});
  EXPECT_EQ(probed.keys, key_bytes);
}

}  // namespace
}  // namespace morvelta::testing
