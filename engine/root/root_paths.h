#pragma once

// Paths of the engine tree that the root and the exports ask (relative to the root). The
// nodes that answer them belong to the sender and the receivers.

namespace morvelta::root_paths {

inline constexpr char kAudioCaptureList[] = "Sender\\AudioCaptureDevices\\AudioCaptureList";
inline constexpr char kAudioRenderList[] = "Receivers\\AudioPlayback\\AudioRenderList";
inline constexpr char kVideoCaptureList[] = "Sender\\VideoCaptureDevices\\VideoCaptureList";
inline constexpr char kPlaybackDevice[] = "Receivers\\PlaybackDevice";
inline constexpr char kSystemVolume[] = "Receivers\\AudioPlayback\\SystemVolume";
inline constexpr char kStatistics[] = "Receivers\\Statistics";
inline constexpr char kGetReceivedData[] = "Receivers\\GetReceivedData";

}  // namespace morvelta::root_paths
