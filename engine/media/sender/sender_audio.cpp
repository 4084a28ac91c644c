// SenderNode's audio side: the microphone list, the audio sources and their blocks.
#include <algorithm>
#include <array>

#include "engine/media/audio/capture/audio_capture_devices.h"
#include "engine/media/audio/capture/audio_capture_source.h"
#include "engine/media/audio/capture/pushed_audio_source.h"
#include "engine/media/packet/media_packet_types.h"
#include "engine/media/sender/sender_node.h"

namespace morvelta {
namespace {

// One dispatch reads at most this many blocks, so that a source that never runs dry cannot
// hold the send thread.
constexpr int kMaxAudioBlocksPerDispatch = 64;

}  // namespace

std::unique_ptr<EngineNode> SenderNode::MakeAudioDevices(EngineNode* parent,
                                                         kx::AudioBackend& audio,
                                                         AudioCaptureDevices** typed) {
  auto devices = std::make_unique<AudioCaptureDevices>(parent, audio);
  *typed = devices.get();
  return devices;
}

void SenderNode::CloseAudioSource(AudioSource* source) { source->Close(); }

int SenderNode::AddAudioSource(const std::string& name, bool pushed) {
  std::lock_guard<std::mutex> ops(source_ops_mutex_);
  const MediaFormat start = start_format();
  kx::Event* handle = nullptr;
  AudioSource* made = nullptr;
  {
    std::lock_guard<std::mutex> lock(children_mutex_);
    if (name.empty() || FindChild(name) != nullptr) return -1;
    std::unique_ptr<AudioSource> source;
    if (pushed) {
      source = std::make_unique<PushedAudioSource>(name.c_str(), this);
    } else {
      source = std::make_unique<AudioCaptureSource>(name.c_str(), this, audio_backend_, echo_);
    }
    source->Open(audio_device_list_, start);
    if (!source->opened() || source->GetWaitHandle() == nullptr) {
      source->Close();
      return -1;
    }
    handle = source->GetWaitHandle();
    made = source.get();
    OwnedSource owned;
    owned.audio = made;
    owned.handle = handle;
    owned.node = std::move(source);
    sources_[name] = std::move(owned);
  }
  wait_list_.Add(handle, &SenderNode::OnAudioPacket, made);
  return 0;
}

int SenderNode::OnAudioPacket(void* owner, void* argument) {
  static_cast<SenderNode*>(owner)->AudioPacket(static_cast<AudioSource*>(argument));
  return 0;
}

void SenderNode::AudioPacket(AudioSource* source) {
  std::array<uint8_t, sender::kAudioBlockBufferBytes> block;
  for (int i = 0; i < kMaxAudioBlocksPerDispatch; ++i) {
    // The blocks dropped after a Start are dropped before the encoder sees them, so that the
    // peer's decoder starts with the encoder's first frame.
    if (active() && audio_on() && audio_to_skip_ > 0) {
      if (!source->SkipFrame()) return;
      --audio_to_skip_;
      continue;
    }
    int length = 0;
    if (source->GetFrame(block, &length) <= 0) return;
    if (!active()) continue;
    if (!audio_on() && !video_on()) SendKeepAlive();
    if (!audio_on()) continue;
    const auto bytes = std::min(static_cast<size_t>(length), block.size());
    QueuePacket(kPacketAudio, std::span<const uint8_t>(block.data(), bytes), false,
                sender::kClassAudio);
  }
}

}  // namespace morvelta
