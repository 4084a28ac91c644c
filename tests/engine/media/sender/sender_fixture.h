#pragma once

// A sender under a root node with a private store, on a hand-driven clock, with a synthetic
// camera, the virtual audio backend and an in-memory channel; helpers to drive it as the
// program and the peer do: commands, pushed pictures and sound, and reading back the stream.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/core/node/engine_node.h"
#include "engine/core/process/process_settings.h"
#include "engine/media/sender/sender_node.h"
#include "platform/sys/manual_clock.h"
#include "platform/sys/seeded_random.h"
#include "tests/engine/core/config/config_store_fixture.h"
#include "tests/engine/media/audio/spy_echo_control.h"
#include "tests/engine/media/stream/memory_channel.h"

namespace morvelta::testing {

// One video frame as the peer reassembles it: its first piece's key byte and frame number.
struct SentFrame {
  bool key = false;
  uint8_t number = 0;
  size_t pieces = 0;
};

// The whole frames in `frames` (track 2), in order; a frame whose pieces are incomplete at
// the end is left out.
std::vector<SentFrame> VideoFrames(const std::vector<ChannelFrame>& frames);
size_t CountTrack(const std::vector<ChannelFrame>& frames, uint8_t track, int length = -1);

// A post of the host window.
struct HostPost {
  uint32_t msg;
  uintptr_t kind;
  intptr_t payload;
};

class SenderTest : public ConfigStoreTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  void MakeSender();
  int Process(int op, const std::string& path, kx::Variant* value) {
    return root_->Process(op, ("Sender\\" + path).c_str(), value);
  }
  int Process(int op, const std::string& path, kx::Variant value) {
    return Process(op, path, &value);
  }

  // StartSending with `format`, both media wanted and allowed as given.
  void Start(const MediaFormat& format, bool video = true, bool audio = true);
  // Connect over a new in-memory channel; the channel, which the sender owns from now on.
  MemoryChannel* Connect(bool low_rate = false, int32_t peer_kbps = 2048);

  // A pushed picture source named `name` taking RGB pictures of the given size.
  void AddPushedVideo(const std::string& name, int width = 320, int height = 240,
                      const KXRenderWindow* preview = nullptr);
  // Pushes picture `counter` (the synthetic camera's picture of that frame counter).
  void PushPicture(const std::string& name, uint16_t counter);
  // Pushes a picture of the source's size.
  void PushBytes(const std::string& name, const std::vector<uint8_t>& picture);
  // A pushed sound source at 8000 Hz.
  void AddPushedAudio(const std::string& name);
  // Pushes one block's worth of samples.
  void PushSound(const std::string& name, int16_t level);

  std::vector<HostPost> posts() const;
  // Waits (bounded) until the host window has had `count` posts.
  bool WaitForPosts(size_t count);

  kx::ManualClock clock_{50000};
  kx::SeededRandom random_{7};
  ProcessSettings settings_;
  test::SpyEchoControl echo_;
  std::shared_ptr<kx::CaptureBackend> camera_;
  std::shared_ptr<kx::AudioBackend> audio_;
  std::unique_ptr<EngineNode> root_;
  std::unique_ptr<SenderNode> sender_;
  std::atomic<bool> channel_deleted_{false};

 private:
  static void RecordPost(void* user, uint32_t msg, uintptr_t kind, intptr_t payload);

  KXWindow host_{&RecordPost, this};
  mutable std::mutex posts_mutex_;
  std::condition_variable posted_;
  std::vector<HostPost> posts_;
  std::vector<uint8_t> header_bytes_;
  std::vector<std::vector<uint8_t>> pictures_;
  std::vector<uint8_t> wave_record_;
};

}  // namespace morvelta::testing
