#pragma once

// Paths of the engine tree that the root asks (relative to the root). The nodes that
// answer them belong to the sender and the receivers; until the receivers exist their paths
// ("Receivers\\...") answer "no such node".

namespace morvelta::root_paths {

inline constexpr char kAudioCaptureList[] = "Sender\\AudioCaptureDevices\\AudioCaptureList";
inline constexpr char kAudioRenderList[] = "Receivers\\AudioPlayback\\AudioRenderList";
inline constexpr char kVideoCaptureList[] = "Sender\\VideoCaptureDevices\\VideoCaptureList";
inline constexpr char kPlaybackDevice[] = "Receivers\\PlaybackDevice";
inline constexpr char kSystemVolume[] = "Receivers\\AudioPlayback\\SystemVolume";
inline constexpr char kStatistics[] = "Receivers\\Statistics";
inline constexpr char kGetReceivedData[] = "Receivers\\GetReceivedData";

}  // namespace morvelta::root_paths
