#pragma once

// The group layout's numbers: the participant flags (the broker's "MediaFiltr"), the image
// indices of its buttons, and the receivers' node paths.

#include <cstdint>

namespace brisvane {

inline constexpr uint32_t kParticipantAudioOn = 0x100;
inline constexpr uint32_t kParticipantVideoOn = 0x200;

// The integer property of a button whose value picks its icon from the frame's icon list.
inline constexpr char kImageIndexProperty[] = "imageIndex";
inline constexpr int kScreenUndockedImage = 0;
inline constexpr int kScreenDockedImage = 1;
inline constexpr int kAudioOnImage = 0;
inline constexpr int kAudioOffImage = 1;
inline constexpr int kVideoOnImage = 2;
inline constexpr int kVideoOffImage = 3;

inline constexpr int kFullVolumePercent = 100;
inline constexpr int kEngineFullVolume = 65535;

inline constexpr char kPathReceiversNode[] = "Receivers\\";
inline constexpr char kPathConnectReceiverNode[] = "Receivers\\ConnectReceiver";
inline constexpr char kPathDisconnectReceiverNode[] = "Receivers\\DisconnectReceiver";
inline constexpr char kPathParticipantStatus[] = "Receivers\\ParticipantStatus";
// A slot waiting for its receiver (nothing in this program marks one).
inline constexpr char kPendingReceiverName[] = "*";

}  // namespace brisvane
