#pragma once

// The engine binding's own numbers and the node paths it uses. The engine's numbers
// (messages, status bits, event codes, buffer sizes) come from morvelta/morvelta.h only.

#include <cstddef>
#include <cstdint>

namespace brisvane {

// KXProcess operations.
inline constexpr int kOpSet = 0;
inline constexpr int kOpGet = 1;
inline constexpr int kOpExecute = 2;
inline constexpr int kOpLoadSetting = 3;
inline constexpr int kOpSaveSetting = 4;
// What Process answers when the engine is not started.
inline constexpr int kNotStartedResult = 4;

// The mask of WM_KX_EVENT's word that holds the status bits, and of its event number.
inline constexpr uint32_t kStatusBitsMask = 0xFFFF0000u;
inline constexpr uint32_t kEventNumberMask = 0xFFF;

// Not-started defaults of the settings the engine keeps.
inline constexpr int kDefaultFPSRate = 32;
inline constexpr int kDefaultBandwidthKbits = 512;

// The user-list copy stops after this many users (the engine hands out at most 99).
inline constexpr size_t kMaxUserListRows = 100;
// Texts of a user list are far shorter; the bound keeps a broken table from running on.
inline constexpr size_t kMaxUserListTextBytes = 4096;
// KXGetServers is asked for at most this many entries.
inline constexpr int kMaxServerEntries = 127;
// History entries the program keeps (the engine's tenth stays empty).
inline constexpr size_t kMaxHistoryEntries = 9;
// The playback volume's full scale (PlayVolume shows it as 0..100).
inline constexpr int kFullVolume = 65535;
// The net types SetNetType takes.
inline constexpr int kMaxNetType = 5;

// The account word of KXGetMyName: the "is an account" bit and the subsystem nibble.
inline constexpr uint32_t kAccountValidBit = 0x10;
inline constexpr uint32_t kAccountKindMask = 0xF;
inline constexpr uint32_t kCommunicatorKind = 1;
inline constexpr uint32_t kAdvisorKind = 2;

// Echo commands between peers: exact, case-sensitive, understood by other clients.
inline constexpr char kEchoOn[] = "EchoOn";
inline constexpr char kEchoOff[] = "EchoOFF";
inline constexpr char kEchoOnCommit[] = "EchoOnCommit";
inline constexpr char kEchoOffCommit[] = "EchoOffCommit";

// A callee of this prefix names a conference rather than a user.
inline constexpr char kConferencePrefix[] = "@c_";
// The first playback device: no sound.
inline constexpr char kNoAudioDevice[] = "None";

// Node paths.
inline constexpr char kPathRenderCapability[] = "Sender\\Render\\GetCapability";
inline constexpr char kPathFPSRate[] = "Sender\\FPSRate";
inline constexpr char kPathVideoQuality[] = "Sender\\VideoQuality";
inline constexpr char kPathEnabledDevices[] = "Sender\\EnabledDevices";
inline constexpr char kPathQueryKey[] = "Sender\\QueryKey";
inline constexpr char kPathSenderFormat[] = "Sender\\Format";
inline constexpr char kPathInputBandwidth[] = "Protocol\\InputBandwidth";
inline constexpr char kPathCall[] = "Protocol\\Call";
inline constexpr char kPathInvite[] = "Protocol\\Invite";
inline constexpr char kPathUserStatus[] = "Protocol\\UserStatus";
inline constexpr char kPathProperty[] = "Protocol\\Property";
inline constexpr char kPathPlaybackDevice[] = "Receivers\\PlaybackDevice";
inline constexpr char kPathAudioRenderList[] = "Receivers\\AudioPlayback\\AudioRenderList";
inline constexpr char kPathSystemVolume[] = "Receivers\\AudioPlayback\\SystemVolume";
inline constexpr char kPathTestPlayback[] = "Receivers\\AudioPlayback\\TestPlayback";
inline constexpr char kPathPrepareAudio[] = "Receivers\\AudioPlayback\\PrepareAudio";
inline constexpr char kPathConnectReceiver[] = "Receivers\\ConnectReceiver";
inline constexpr char kPathDisconnectReceiver[] = "Receivers\\DisconnectReceiver";
// "Receivers\<peer>>\..." below a receiver's node.
inline constexpr char kPathReceivers[] = "Receivers\\";
inline constexpr char kPathReceiverFormat[] = "Format";
inline constexpr char kPathReceiverAudioQuality[] = "RenderAudio\\AudioQuality";

// The program's settings key below Software\<RegString>, and the capture format there.
inline constexpr char kCurrentConfigurationKey[] = "Current configuration";
inline constexpr char kFormatValue[] = "Format";

}  // namespace brisvane
