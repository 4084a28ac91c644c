#pragma once

// Sizes, limits and names of the login, incoming-call and missed-call dialogs.

namespace brisvane {

inline constexpr int kLoginClientWidth = 282;
inline constexpr int kLoginClientHeight = 144;
inline constexpr int kIncommingClientWidth = 290;
inline constexpr int kIncommingClientHeight = 124;
inline constexpr int kMissedClientWidth = 220;
inline constexpr int kMissedClientHeight = 72;

// User names and passwords are cut here.
inline constexpr int kMaxLoginChars = 255;

// The server property with the address of the registration page.
inline constexpr char kRegistrationUrlProperty[] = "registration_url";

// MissedAnswer's values.
inline constexpr int kMissedNone = 0;
inline constexpr int kMissedList = 1;
inline constexpr int kMissedCancel = 2;

}  // namespace brisvane
