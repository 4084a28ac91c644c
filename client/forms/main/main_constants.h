#pragma once

// The main window's sizes, timer intervals, limits, picture indices and names.

#include <cstdint>

namespace brisvane {

// The client area in the normal view, and in the compact view.
inline constexpr int kMainClientWidth = 522;
inline constexpr int kMainClientHeight = 499;
inline constexpr int kCompactClientWidth = 202;
inline constexpr int kCompactClientHeight = 120;

// Timers (ms).
inline constexpr int kStatTimerMs = 1000;
inline constexpr int kQualityTimerMs = 1000;
inline constexpr int kBusyTimerMs = 5000;
inline constexpr int kWaitTimerMs = 25000;
inline constexpr int kCallTimerMs = 100;
inline constexpr int kDelayedLoginMs = 5000;

// The call-to list keeps this many entries; the call-to text, user names and passwords at most
// this many characters; display names in boxes and status texts are cut there.
inline constexpr int kMaxCallToEntries = 10;
inline constexpr int kMaxTextChars = 255;

// View modes.
inline constexpr int kViewNormal = 0;
inline constexpr int kViewCompact = 1;
inline constexpr int kViewFullScreen = 2;

// Conference modes.
inline constexpr int kModeStandard = 0;
inline constexpr int kModeGroup = 1;
inline constexpr int kModeMulticast = 2;

// Status bar panel widths.
inline constexpr int kStatusPanel0Width = 170;
inline constexpr int kStatusRateWidth = 110;
inline constexpr int kStatusServerWidth = 50;
inline constexpr int kStatusBarHeight = 27;
// Panel 0 takes the status bar's width but this much outside a conference, and but this much
// in one.
inline constexpr int kStatusSpareIdle = 56;
inline constexpr int kStatusSpareInConference = 276;

// Status pictures (status bar panel 0).
inline constexpr int kStatusOffline = 0;
inline constexpr int kStatusOnline = 1;
inline constexpr int kStatusInCall = 2;
inline constexpr int kStatusBroadcast = 4;
inline constexpr int kStatusOwner = 5;
// Tray pictures.
inline constexpr int kTrayNotLoggedIn = 4;
inline constexpr int kTrayOnline = 5;
inline constexpr int kTrayOffline = 6;
inline constexpr int kTrayInConference = 7;
// Quality pictures: 0 best .. 4 worst, 5 none.
inline constexpr int kQualityNone = 5;
// Button pictures.
inline constexpr int kSpeakerOnImage = 0;
inline constexpr int kSpeakerOffImage = 1;
inline constexpr int kVideoOnImage = 2;
inline constexpr int kVideoOffImage = 3;
inline constexpr int kMicrophoneOnImage = 4;
inline constexpr int kMicrophoneOffImage = 5;
inline constexpr int kEchoOnImage = 6;
inline constexpr int kEchoOffImage = 7;
inline constexpr int kMulticastImage = 8;
inline constexpr int kGroupImage = 9;
inline constexpr int kStandardImage = 10;

// The integer property of a picture or button whose value names its picture.
inline constexpr char kImageIndex[] = "imageIndex";

// The slot of the program's microphone (its camera's is the slot an AVI file feeds,
// kAviVideoSlotName).
inline constexpr char kMicrophoneSlotName[] = "AudioCaptureSlot";

// The program's own settings key value and the named settings it reads and writes.
inline constexpr char kInitializedValue[] = "Initialized";
inline constexpr int kInitializedDone = 3;
inline constexpr int kInitializedAudioOnly = 2;
inline constexpr char kSettingLocale[] = "Locale";
inline constexpr char kSettingShowSelf[] = "ShowSelf";
inline constexpr char kSettingCloseToTray[] = "CloseToTray";
inline constexpr char kSettingAutoResponce[] = "AutoResponce";
inline constexpr char kSettingLastLogin[] = "Lastlogin";
inline constexpr char kSettingAskConfirmation[] = "AskConfirmation";

// Server properties.
inline constexpr char kPropertyRegistration[] = "registration_url";
inline constexpr char kPropertyPrivacy[] = "privacypolicy_url";
inline constexpr char kPropertyHelp[] = "help_url";
inline constexpr char kPropertyDefaultConference[] = "default_mconf_name";
inline constexpr char kPropertyDefaultConferencePassword[] = "default_mconf_password";

// Remote commands of the recording plug-in (exact: peers rely on them).
inline constexpr char kRecordOnQuery[] = "plugin:Record:OnQuery";
inline constexpr char kRecordAccept[] = "plugin:Record:Accept";
inline constexpr char kRecordReject[] = "plugin:Record:Reject";
inline constexpr char kRecordOffNotify[] = "plugin:Record:OffNotify";

// A join request comes from a user whose presence is this (a hot conference's owner).
inline constexpr int32_t kPresenceHotOwner = 5;

// The single-instance name's stem; the main procedure adds the profile's part.
inline constexpr char kInstanceNameStem[] = "Quenlor_1_0_6";

}  // namespace brisvane
