#pragma once

// The receivers under a root node with a private store, on a hand-driven clock, with the
// virtual audio backend, a fake session, the sender's signals, a recording media tap and a
// recording host window; helpers to connect a peer's stream and to feed it as the peer does.
// The playout scheduler runs on its own thread and shows what is due on the hand-driven clock.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/core/node/engine_node.h"
#include "engine/core/process/process_settings.h"
#include "engine/media/receivers/receiver_node.h"
#include "engine/media/receivers/receivers_node.h"
#include "engine/media/sender/key_frame_signals.h"
#include "platform/audio/virtual_audio_backend.h"
#include "platform/sys/manual_clock.h"
#include "platform/sys/seeded_random.h"
#include "tests/engine/core/config/config_store_fixture.h"
#include "tests/engine/media/audio/spy_echo_control.h"
#include "tests/engine/media/receivers/receive_test_channel.h"
#include "tests/engine/media/receivers/test_video_stream.h"
#include "tests/engine/media/stream/fake_media_session.h"

namespace morvelta::testing {

// One call of the media tap.
struct TappedPacket {
  int type = 0;
  std::vector<uint8_t> bytes;
  std::string stream;
};

// One post to the host window; the stream name copied out of lParam (then freed, as the
// program does).
struct HostPost {
  uint32_t msg = 0;
  uintptr_t kind = 0;
  bool has_name = false;
  std::string name;
};

class ReceiversTest : public ConfigStoreTest {
 protected:
  static constexpr uint32_t kSide = 64;

  void SetUp() override;
  void TearDown() override;

  int Process(int op, const std::string& path, kx::Variant* value) {
    return root_->Process(op, ("Receivers\\" + path).c_str(), value);
  }
  int Process(int op, const std::string& path, kx::Variant value) {
    return Process(op, path, &value);
  }

  // A 64×64 "xc02" stream with GSM 6.10 at 8000 Hz in 1920-byte blocks.
  static MediaFormat GoodFormat();
  // Chooses the listed output "speaker", so that receivers open their players.
  void ChoosePlaybackDevice();

  // Connects the other party's stream of `format` ("peer" unless named): its channel (owned by
  // the receiver), the answer in *answer when given. Fails the test unless it answers 0.
  ReceiveTestChannel* Connect(const MediaFormat& format, const KXRenderWindow* window,
                              kx::Variant* answer = nullptr, const std::string& peer = "peer",
                              bool host = true);
  ReceiverNode* Receiver(const std::string& name) const;

  // Feeds a packet; Sync waits until the receive threads handled every packet fed so far.
  void Feed(ReceiveTestChannel* channel, uint8_t track, std::vector<uint8_t> bytes);
  void FeedPieces(ReceiveTestChannel* channel, const test::Pieces& pieces);
  void Sync(ReceiveTestChannel* channel);
  void Advance(uint32_t ms) { clock_.Advance(std::chrono::milliseconds(ms)); }

  std::vector<TappedPacket> tapped() const;
  std::vector<HostPost> posts() const;
  bool WaitForPosts(size_t count);

  kx::ManualClock clock_{50000};
  kx::SeededRandom random_{5};
  ProcessSettings settings_;
  test::SpyEchoControl echo_;
  kx::VirtualAudioBackend audio_{clock_, random_};
  KeyFrameSignals signals_;
  FakeMediaSession session_;
  std::unique_ptr<EngineNode> root_;
  std::unique_ptr<ReceiversNode> receivers_;
  KXWindow host_{&RecordPost, this};
  std::atomic<bool> channel_deleted_{false};

 private:
  static int RecordTap(void* user, int type, int length, const uint8_t* data, const char* stream);
  static void RecordPost(void* user, uint32_t msg, uintptr_t kind, intptr_t payload);

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<TappedPacket> tapped_;
  std::vector<HostPost> posts_;
  size_t fed_ = 0;
};

// Waits (bounded) until `done` holds; for states engine threads change without telling.
bool WaitUntil(const std::function<bool()>& done,
               std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace morvelta::testing
