#pragma once

// Values the login and presence requests fix: the user-list kinds and their bounds, the keys
// of a user inside a list body, the merge flags of a user record, and the methods and keys of
// the registration, login and address-book requests.

#include <cstddef>
#include <cstdint>

#include "morvelta/morvelta.h"

namespace morvelta {

// ---- User lists -------------------------------------------------------------------------------

// Index 0 is never filled; 1..10 are the lists (KXL_*; 2 is the service's own kind).
inline constexpr int32_t kUserListKinds = 11;
inline constexpr int32_t kFirstUserList = 1;
inline constexpr int32_t kLastUserList = 10;
// Call-history lists that a placed, received or missed call extends locally.
inline constexpr int32_t kFirstHistoryList = KXL_MISSED;
inline constexpr int32_t kLastHistoryList = KXL_PLACED;
// A table the program reads: this many users and the terminator.
inline constexpr std::size_t kMaxListUsers = 99;
inline constexpr std::size_t kUserTableEntries = kMaxListUsers + 1;
// Texts of a list are cut here (on a character boundary): the program's 260-byte buffers.
inline constexpr std::size_t kUserInfoFieldBytes = 260;
inline constexpr std::size_t kMaxUserTextBytes = kUserInfoFieldBytes - 1;
// The fields KXReadUserInfo fills; the program passes KX_USER_INFO_FIELDS buffers.
inline constexpr std::size_t kUserInfoFilledFields = 7;
// Users remembered across lists; a new one beyond this replaces the one seen longest ago.
inline constexpr std::size_t kMaxKnownUsers = 4096;

// Presence values the program shows; a user listed without one reads as offline.
inline constexpr int32_t kPresenceUnknown = -1;
inline constexpr int32_t kPresenceOffline = 0;
inline constexpr int32_t kPresenceOnline = 1;

// Detail levels of a known user.
inline constexpr int32_t kDetailNeverAsked = 0;
inline constexpr int32_t kDetailAsked = 1;
inline constexpr int32_t kDetailRegistration = 2;
inline constexpr int32_t kDetailFull = 4;

// Which fields of a list entry a merge into the known user may take.
inline constexpr uint32_t kMergeCompany = 0x10;
inline constexpr uint32_t kMergePhone = 0x20;
inline constexpr uint32_t kMergeFirstName = 0x40;
inline constexpr uint32_t kMergeLastName = 0x80;
inline constexpr uint32_t kMergePresence = 0x100;
inline constexpr uint32_t kMergeListKind = 0x200;
inline constexpr uint32_t kMergeDetailLevel = 0x400;
inline constexpr uint32_t kMergeConferenceStatus = 0x800;

// Keys of a user inside a list body ("UserName" starts a user); others are skipped.
inline constexpr char kListKeyUserName[] = "UserName";
inline constexpr char kListKeyDisplayName[] = "DisplayName";
inline constexpr char kListKeyCallId[] = "CallId";
inline constexpr char kListKeyPresence[] = "UserPresStatus";
inline constexpr char kListKeyConferenceStatus[] = "PubConfStatus";
inline constexpr char kListKeyTime[] = "time";
inline constexpr char kListKeyCompany[] = "company";
inline constexpr char kListKeyPhone[] = "phone";
inline constexpr char kListKeyFirstName[] = "FirstName";
inline constexpr char kListKeyLastName[] = "LastName";

// ---- Presence requests ("USER_PRESENCE") ------------------------------------------------------

inline constexpr char kMethodGetAllUserStatus[] = "GetAllUserStatus";
inline constexpr char kMethodGetUserStatus[] = "GetUserStatus";
inline constexpr char kMethodSearchAddressBook[] = "SearchAddressBook";
inline constexpr char kMethodAddToAddressBook[] = "AddToAddressBook";
inline constexpr char kMethodRemoveFromAddressBook[] = "RemoveFromAddressBook";
inline constexpr char kMethodUserRegistrationInfo[] = "UserRegistrationInfo";
inline constexpr char kMethodBan[] = "Ban";
inline constexpr char kMethodSendPartsList[] = "SendPartsList";

inline constexpr char kKeyAddressBook[] = "AddressBook";
inline constexpr char kKeyQuery[] = "Query";
inline constexpr char kKeyName[] = "Name";
inline constexpr char kKeyCause[] = "Cause";
// The node command that asks for one user's status.
inline constexpr char kCommandUserStatus[] = "UserStatus";

// ---- Registration and login ("ENDPOINT_REG", "LOGIN") -----------------------------------------

inline constexpr char kMethodRegisterEndpoint[] = "RegisterEndpoint";
inline constexpr char kMethodEndpointRegistered[] = "EndpointRegistered";
inline constexpr char kMethodKillEndpoint[] = "KillEndpoint";
inline constexpr char kMethodLoginUser[] = "LoginUser";
inline constexpr char kMethodLogoutUser[] = "LogoutUser";
inline constexpr char kMethodUserLoggedout[] = "UserLoggedout";
inline constexpr char kMethodSetAutoLogin[] = "SetAutoLogin";

inline constexpr char kKeyRegistrar[] = "Registrar";
inline constexpr char kKeySystemConfiguration[] = "SystemConfiguration";
inline constexpr char kKeyPassword[] = "Password";
// The system text a registration carries is cut here.
inline constexpr std::size_t kMaxSystemConfigurationBytes = 10240;

}  // namespace morvelta
