/*
 * Builds a sender on test backends and drives it from both sides. SetUp makes the backends, the
 * root and then the sender under it; Start sets the format and Connect hands over an in-memory
 * channel. A pushed source has to be added by name before the push calls can address it, and the
 * buffers whose addresses go into the format commands are kept as members. VideoFrames and
 * CountTrack read back what was sent, and posts to the host window gather in a list under a mutex.
 */
#include "tests/engine/media/sender/sender_fixture.h"

#include <cstring>

#include "engine/media/packet/media_packet_types.h"
#include "engine/media/packet/piece_trailer.h"
#include "tests/engine/media/sender/test_backends.h"
#include "tests/engine/media/video/source/source_fixture.h"

namespace morvelta::testing {
namespace {

constexpr int32_t kPushedRate = 3000;
constexpr uint32_t kSoundRateHz = 8000;
constexpr size_t kSamplesPerPush = 640;

}  // namespace

std::vector<SentFrame> VideoFrames(const std::vector<ChannelFrame>& frames) {
  std::vector<SentFrame> out;
  SentFrame current;
  bool open = false;
  for (const ChannelFrame& f : frames) {
    PieceTrailer trailer;
    if (f.track != kPacketVideo || !ReadPieceTrailer(f.bytes, trailer)) continue;
    // A first piece opens a new frame and drops one still unfinished. The count starts at 0
    // because the increment below takes in this piece too: first, middle and last give 3, a piece
    // that is both first and last gives 1.
    if (trailer.IsFirst()) {
      current = SentFrame{f.bytes[0] == 1, trailer.frame_number, 0};
      open = true;
    }
    if (!open) continue;
    ++current.pieces;
    if (trailer.IsLast()) {
      out.push_back(current);
      open = false;
    }
  }
  return out;
}

size_t CountTrack(const std::vector<ChannelFrame>& frames, uint8_t track, int length) {
  size_t n = 0;
  for (const ChannelFrame& f : frames) {
    if (f.track == track && (length < 0 || f.bytes.size() == static_cast<size_t>(length))) ++n;
  }
  return n;
}

void SenderTest::SetUp() {
  ConfigStoreTest::SetUp();
  camera_ = MakeTestCamera();
  audio_ = MakeTestAudio(clock_, random_);
  root_ = std::make_unique<EngineNode>("Client", nullptr, nullptr, true);
  MakeSender();
}

void SenderTest::TearDown() {
  // The sender saves its bandwidth and frame rate as it is destroyed, so the root and the store
  // must outlive it.
  sender_.reset();
  root_.reset();
  ConfigStoreTest::TearDown();
}

void SenderTest::MakeSender() {
  // Without this reset the old sender would live until the new one was built, and would then save
  // its values after the new one had loaded its own.
  sender_.reset();
  sender_ = std::make_unique<SenderNode>(
      root_.get(), SenderContext{clock_, settings_, *camera_, *audio_, echo_});
}

void SenderTest::Start(const MediaFormat& format, bool video, bool audio) {
  ASSERT_EQ(sender_->StartSending(format), 0);
  sender_->set_video_allowed(video);
  sender_->set_audio_allowed(audio);
  sender_->set_video_wanted(video);
  sender_->set_audio_wanted(audio);
}

MemoryChannel* SenderTest::Connect(bool low_rate, int32_t peer_kbps) {
  auto channel = std::make_unique<MemoryChannel>();
  MemoryChannel* raw = channel.get();
  channel_deleted_ = false;
  raw->set_deleted_flag(&channel_deleted_);
  EXPECT_EQ(sender_->Connect(std::move(channel), &host_, low_rate, peer_kbps), 0);
  return raw;
}

void SenderTest::AddPushedVideo(const std::string& name, int width, int height,
                                const KXRenderWindow* preview) {
  kx::Variant args =
      kx::Variant::Array({kx::Variant::Bstr(name), kx::Variant::FromPointer(preview)});
  ASSERT_EQ(Process(kOpExecute, "AddVideoCaptureExt", &args), kNodeDone);
  ASSERT_TRUE(args.IsArrayOfVariants());
  ASSERT_NE(args.array()[1].int_ptr(), 0);  // a renderer instance: the source opened
  const auto header = RgbHeader(width, height, 24).Bytes();
  header_bytes_.assign(header.begin(), header.end());
  ASSERT_EQ(Process(kOpExecute, name + "\\SetFormat",
                    kx::Variant::Array({kx::Variant::FromPointer(header_bytes_.data()),
                                        kx::Variant::Int(kPushedRate)})),
            kNodeDone);
  for (uint16_t i = 0; i < 4; ++i) pictures_.push_back(Rgb24Picture(width, height, i));
}

void SenderTest::PushPicture(const std::string& name, uint16_t counter) {
  // The counter wraps: with the four pictures of one source, 5 pushes picture 1. AddPushedVideo
  // has to come first, since an empty list would mean a remainder by zero.
  PushBytes(name, pictures_[counter % pictures_.size()]);
}

void SenderTest::PushBytes(const std::string& name, const std::vector<uint8_t>& picture) {
  ASSERT_EQ(Process(kOpExecute, name + "\\PushData",
                    kx::Variant::Array({kx::Variant::Int(static_cast<int32_t>(picture.size())),
                                        kx::Variant::FromPointer(picture.data())})),
            kNodeDone);
}

void SenderTest::AddPushedAudio(const std::string& name) {
  ASSERT_EQ(Process(kOpExecute, "AddAudioCaptureExt", kx::Variant::Bstr(name)), kNodeDone);
  // The 18-byte wave format record of 16-bit mono PCM.
  wave_record_.assign(18, 0);
  const uint16_t tag = 1, channels = 1, align = 2, bits = 16;
  const uint32_t rate = kSoundRateHz, bytes_per_second = kSoundRateHz * 2;
  // The fields are laid out by hand without padding; the last two bytes, the size of extra data,
  // stay 0. Mono at 16 bits gives an align of 2 and 8000 * 2 = 16000 bytes a second.
  std::memcpy(wave_record_.data(), &tag, 2);
  std::memcpy(wave_record_.data() + 2, &channels, 2);
  std::memcpy(wave_record_.data() + 4, &rate, 4);
  std::memcpy(wave_record_.data() + 8, &bytes_per_second, 4);
  std::memcpy(wave_record_.data() + 12, &align, 2);
  std::memcpy(wave_record_.data() + 14, &bits, 2);
  ASSERT_EQ(
      Process(kOpExecute, name + "\\SetFormat", kx::Variant::FromPointer(wave_record_.data())),
      kNodeDone);
}

void SenderTest::PushSound(const std::string& name, int16_t level) {
  const std::vector<int16_t> samples(kSamplesPerPush, level);
  ASSERT_EQ(Process(kOpExecute, name + "\\PushData",
                    kx::Variant::Array({kx::Variant::I4(static_cast<int32_t>(samples.size() * 2)),
                                        kx::Variant::FromPointer(samples.data())})),
            kNodeDone);
}

void SenderTest::RecordPost(void* user, uint32_t msg, uintptr_t kind, intptr_t payload) {
  auto* self = static_cast<SenderTest*>(user);
  // A post may come from another thread while the test reads the list, so both sides take the
  // lock.
  std::lock_guard<std::mutex> lock(self->posts_mutex_);
  self->posts_.push_back({msg, kind, payload});
  self->posted_.notify_all();
}

bool SenderTest::WaitForPosts(size_t count) {
  std::unique_lock<std::mutex> lock(posts_mutex_);
  // Counts all posts since the fixture was made, so ones already in the list satisfy it at once.
  // The 10 seconds are real time, not clock_; false means they ran out.
  return posted_.wait_for(lock, std::chrono::seconds(10), [&] { return posts_.size() >= count; });
}

std::vector<HostPost> SenderTest::posts() const {
  std::lock_guard<std::mutex> lock(posts_mutex_);
  return posts_;
}

}  // namespace morvelta::testing
