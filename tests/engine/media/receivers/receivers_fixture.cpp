/*
 * Runs the receivers against fakes and lets a test on the main thread watch what other threads do.
 * Connect puts a channel into the fake session and runs ConnectReceiver, Feed pushes packets into
 * that channel, and the static callbacks record taps and posts. Both recordings share one mutex
 * and condition variable with the count of fed packets. A test feeds, then calls Sync, and only
 * then checks results, since packets are handled on receive threads.
 */
#include "tests/engine/media/receivers/receivers_fixture.h"

#include <cstdlib>
#include <thread>

namespace morvelta::testing {

// Real time bounds the wait, not the hand-driven clock. The condition is tested before the
// deadline, so one that already holds passes even with a limit of zero.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::yield();
  }
  return true;
}

void ReceiversTest::SetUp() {
  ConfigStoreTest::SetUp();
  root_ = std::make_unique<EngineNode>("Client", nullptr, nullptr, true);
  settings_.SetTrackSink(&RecordTap, this);
  receivers_ =
      std::make_unique<ReceiversNode>(root_.get(), &session_, signals_,
                                      ReceiversContext{clock_, settings_, audio_, echo_, random_});
  kx::Variant ignored;
  ASSERT_EQ(Process(kOpExecute, "AudioPlayback\\AudioRenderList", &ignored), kNodeDone);
}

void ReceiversTest::TearDown() {
  // The receivers hold a raw pointer to the root, so they must go first.
  receivers_.reset();
  root_.reset();
  ConfigStoreTest::TearDown();
}

MediaFormat ReceiversTest::GoodFormat() {
  MediaFormat format;
  format.video_width = kSide;
  format.video_height = kSide;
  format.video_fourcc = kFourCcXc02;
  format.audio_rate_hz = 8000;
  format.audio_tag = kAudioTagGsm610;
  format.audio_block_bytes = 1920;
  return format;
}

void ReceiversTest::ChoosePlaybackDevice() {
  ASSERT_EQ(Process(kOpSet, "PlaybackDevice", kx::Variant::Bstr("speaker")), kNodeDone);
}

ReceiveTestChannel* ReceiversTest::Connect(const MediaFormat& format, const KXRenderWindow* window,
                                           kx::Variant* answer, const std::string& peer,
                                           bool host) {
  auto channel = std::make_unique<ReceiveTestChannel>();
  // Ownership moves to the session and then to the receiver, so the returned pointer is good only
  // until that receiver is removed.
  ReceiveTestChannel* raw = channel.get();
  channel_deleted_ = false;
  raw->set_deleted_flag(&channel_deleted_);
  session_.other_name = peer;
  session_.negotiated = format;
  session_.receive_stream = std::move(channel);
  kx::Variant args =
      kx::Variant::Array({kx::Variant::FromPointer(window),
                          kx::Variant::FromPointer(host ? &host_ : nullptr), kx::Variant::Int(0)});
  EXPECT_EQ(Process(kOpExecute, "ConnectReceiver", &args), kNodeDone);
  // The command writes its answer over its own arguments.
  if (answer != nullptr) *answer = args;
  return raw;
}

ReceiverNode* ReceiversTest::Receiver(const std::string& name) const {
  return dynamic_cast<ReceiverNode*>(receivers_->FindChild(name));
}

void ReceiversTest::Feed(ReceiveTestChannel* channel, uint8_t track, std::vector<uint8_t> bytes) {
  {
    // Counted before the hand-over, and the lock is dropped before the channel is called, because
    // the tap takes the same mutex.
    std::lock_guard lock(mutex_);
    ++fed_;
  }
  channel->Feed(track, std::move(bytes));
}

void ReceiversTest::FeedPieces(ReceiveTestChannel* channel, const test::Pieces& pieces) {
  for (const auto& piece : pieces) Feed(channel, 2, piece);
}

void ReceiversTest::Sync(ReceiveTestChannel* channel) {
  // A keep-alive behind everything fed: once the tap sees it, the rest was handled.
  Feed(channel, 255, {});
  // Both counts run over the whole test and all channels. After two packets and this keep-alive,
  // fed_ is 3 and the wait ends at the third tap.
  std::unique_lock lock(mutex_);
  ASSERT_TRUE(
      changed_.wait_for(lock, std::chrono::seconds(10), [this] { return tapped_.size() >= fed_; }));
}

std::vector<TappedPacket> ReceiversTest::tapped() const {
  std::lock_guard lock(mutex_);
  return tapped_;
}

std::vector<HostPost> ReceiversTest::posts() const {
  std::lock_guard lock(mutex_);
  return posts_;
}

bool ReceiversTest::WaitForPosts(size_t count) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return posts_.size() >= count; });
}

int ReceiversTest::RecordTap(void* user, int type, int length, const uint8_t* data,
                             const char* stream) {
  auto* self = static_cast<ReceiversTest*>(user);
  TappedPacket packet;
  packet.type = type;
  // An empty packet, such as the keep-alive, is recorded with no bytes.
  if (length > 0) packet.bytes.assign(data, data + length);
  packet.stream = stream != nullptr ? stream : "";
  std::lock_guard lock(self->mutex_);
  self->tapped_.push_back(std::move(packet));
  self->changed_.notify_all();
  return 0;
}

void ReceiversTest::RecordPost(void* user, uint32_t msg, uintptr_t kind, intptr_t payload) {
  auto* self = static_cast<ReceiversTest*>(user);
  // has_name keeps a post without a name apart from one whose name is empty.
  HostPost post{msg, kind, payload != 0, {}};
  if (payload != 0) {
    auto* name = reinterpret_cast<char*>(payload);
    post.name = name;
    std::free(name);
  }
  std::lock_guard lock(self->mutex_);
  self->posts_.push_back(std::move(post));
  self->changed_.notify_all();
}

}  // namespace morvelta::testing
