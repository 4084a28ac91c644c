// SenderNode's video side: the camera list, the video sources and their frames.
#include <algorithm>

#include "engine/media/packet/media_packet_types.h"
#include "engine/media/sender/sender_node.h"
#include "engine/media/video/capture/video_capture_devices.h"
#include "engine/media/video/source/pushed_video_source.h"
#include "engine/media/video/source/video_capture_source.h"

namespace morvelta {

// The caller owns the node through the returned base pointer; `typed` gets a second, non-owning
// pointer to the same object, good only while that node lives.
std::unique_ptr<EngineNode> SenderNode::MakeVideoDevices(EngineNode* parent,
                                                         kx::CaptureBackend& camera,
                                                         VideoCaptureDevices** typed) {
  auto devices = std::make_unique<VideoCaptureDevices>(parent, camera);
  *typed = devices.get();
  return devices;
}

void SenderNode::CloseVideoSource(VideoCaptureSource* source) { source->Close(); }

// Answers 0, or -1 for an empty or taken name or a source that does not open. source_ops_mutex_
// covers the whole call, children_mutex_ only the change to the tree.
int SenderNode::AddVideoSource(const std::string& name, VideoWindowRecord* record, bool pushed) {
  std::lock_guard<std::mutex> ops(source_ops_mutex_);
  const MediaFormat start = start_format();
  kx::Event* handle = nullptr;
  VideoCaptureSource* made = nullptr;
  {
    std::lock_guard<std::mutex> lock(children_mutex_);
    // A taken name would leave the new source out of the tree, unreachable for the program.
    if (name.empty() || FindChild(name) != nullptr) return -1;
    std::unique_ptr<VideoCaptureSource> source;
    if (pushed) {
      source = std::make_unique<PushedVideoSource>(name.c_str(), this, clock_, settings_);
    } else {
      source = std::make_unique<VideoCaptureSource>(name.c_str(), this, clock_, settings_);
    }
    // A source without a wait handle is refused too, since its frames reach VideoFrame only
    // through the wait list.
    if (source->Open(record, start, video_device_list_) != 0 || !source->opened() ||
        source->GetWaitHandle() == nullptr) {
      source->Close();
      return -1;
    }
    // Both raw pointers are taken before the move empties `source`; the object keeps its address
    // when sources_ takes it over.
    handle = source->GetWaitHandle();
    made = source.get();
    OwnedSource owned;
    owned.video = made;
    owned.handle = handle;
    owned.node = std::move(source);
    sources_[name] = std::move(owned);
  }
  // Comes last because the send thread may run OnVideoFrame as soon as the entry is in, and
  // children_mutex_ is free by then, as Add can wait for a running handler.
  wait_list_.Add(handle, &SenderNode::OnVideoFrame, made);
  return 0;
}

int SenderNode::OnVideoFrame(void* owner, void* argument) {
  static_cast<SenderNode*>(owner)->VideoFrame(static_cast<VideoCaptureSource*>(argument));
  return 0;
}

// A null frame has nothing to release; any other is released at the end, whether it was handed on
// or only counted.
void SenderNode::VideoFrame(VideoCaptureSource* source) {
  const uint8_t* frame = source->GetFrame(&source_rate_);
  if (frame == nullptr) return;
  if (active() && !frame_in_flight_ && video_on()) {
    const int32_t key_interval = key_interval_;
    // With an interval of 30, frames 0, 30 and 60 are key frames; 0 or less turns this off and
    // keeps the modulo from dividing by zero.
    bool key =
        key_interval > 0 && encoder_.frame_counter() % static_cast<uint32_t>(key_interval) == 0;
    // Cleared only when a frame is handed on, so a request made while frames are being dropped
    // waits for the next one that goes through.
    if (force_key_) {
      force_key_ = false;
      key = true;
    }
    const uint32_t now = clock_.NowMs();
    // Measured from the last frame handed on, so dropped frames lengthen it, up to the cap.
    const uint32_t interval =
        std::min(kx::ElapsedMs(now, last_video_frame_ms_), kMaxFrameIntervalMs);
    encoder_.HandFrame(std::span<const uint8_t>(frame, source->frame_bytes()), key, interval);
    last_video_frame_ms_ = now;
    frame_in_flight_ = true;
  } else {
    ++video_frames_since_step_;
  }
  source->ReleaseFrame();
}

}  // namespace morvelta
