#pragma once

// Values the session's protocol fixes: request timer types and their time-outs, the services
// and their thread messages, the keys and methods of the link's requests, the link-state
// counters, the records' limits, the form of temporary endpoint names and the machine
// identity's inputs.

#include <array>
#include <cstddef>
#include <cstdint>

#include "morvelta/morvelta.h"

namespace morvelta {

// ---- Request timers -----------------------------------------------------------------------

// A timer type names the request (or the periodic job) it watches. 0 marks a free slot;
// 1 is never armed.
enum RequestTimerType : int32_t {
  kTimerNone = 0,
  kTimerLogin = 2,             // "LoginUser" sent
  kTimerLogout = 3,            // "LogoutUser" sent
  kTimerLoginStatus = 4,       // "CheckUserLoginStatus" sent
  kTimerRegister = 5,          // "RegisterEndpoint" sent
  kTimerCreateConference = 6,  // "CreateConference" sent
  kTimerInvite = 7,            // one-to-one "Invite" sent
  kTimerJoin = 8,              // "Join" or "ConnectReceiver" sent
  kTimerPing = 9,              // "Ping" sent (service or conference)
  kTimerAccept = 10,           // "Accept" sent
  kTimerHangupOwn = 11,        // "Hangup" of the own call sent
  kTimerHangupInvited = 12,    // "Hangup" of the incoming call sent
  kTimerDirectProbe = 13,      // an incoming call's direct-connect probe
  kTimerUserAnswer = 14,       // the user's answer to an invitation or join request
  kTimerBookSearch = 15,       // "SearchAddressBook" sent
  kTimerBookAdd = 16,          // "AddToAddressBook" sent
  kTimerBookRemove = 17,       // "RemoveFromAddressBook" sent
  kTimerKeepAlive = 18,        // periodic: keep-alive
  kTimerConferencePing = 19,   // periodic: conference ping
  kTimerPresence = 20,         // periodic: presence refresh
  kTimerUserDetails = 21,      // periodic: one unknown user's details
};
inline constexpr int32_t kMaxRequestTimerType = kTimerUserDetails;

// The types the tick arms again whenever they are due.
inline constexpr RequestTimerType kPeriodicTimerTypes[] = {kTimerKeepAlive, kTimerConferencePing,
                                                           kTimerPresence, kTimerUserDetails};

inline constexpr std::size_t kRequestTimerSlots = 49;

inline constexpr uint32_t kRequestTimeoutMs = 25000;
inline constexpr uint32_t kPingTimeoutMs = 50000;
inline constexpr uint32_t kDirectProbeTimeoutMs = 7000;
inline constexpr uint32_t kKeepAliveOfflineMs = 30000;
inline constexpr uint32_t kKeepAliveOnlineMs = 60000;
inline constexpr uint32_t kConferencePingIntervalMs = 10000;
inline constexpr uint32_t kPresenceIntervalMs = 10000;
inline constexpr uint32_t kUserDetailsIntervalMs = 500;
// Each deadline moves by a random -50..+49 ms, so requests armed together spread out.
inline constexpr uint32_t kTimerJitterSpanMs = 100;
inline constexpr uint32_t kTimerJitterHalfMs = 50;
// How often the session thread looks at its timers.
inline constexpr uint32_t kSessionTickMs = 100;

// The time-out of a type; the keep-alive runs slower while the link is up. 0 for a type that
// is never armed.
constexpr uint32_t RequestTimeoutMs(int32_t type, bool online) {
  switch (type) {
    case kTimerPing:
      return kPingTimeoutMs;
    case kTimerDirectProbe:
      return kDirectProbeTimeoutMs;
    case kTimerKeepAlive:
      return online ? kKeepAliveOnlineMs : kKeepAliveOfflineMs;
    case kTimerConferencePing:
      return kConferencePingIntervalMs;
    case kTimerPresence:
      return kPresenceIntervalMs;
    case kTimerUserDetails:
      return kUserDetailsIntervalMs;
    default:
      return type >= kTimerLogin && type <= kTimerBookRemove ? kRequestTimeoutMs : 0;
  }
}

// ---- Services and the session thread's messages -----------------------------------------

inline constexpr char kServiceEndpointReg[] = "ENDPOINT_REG";
inline constexpr char kServiceLogin[] = "LOGIN";
inline constexpr char kServiceNetConfig[] = "NET_CONFIG";
inline constexpr char kServiceConference[] = "CONFERENCE";
inline constexpr char kServiceMultiConference[] = "MULTI_CONFERENCE";
inline constexpr char kServicePing[] = "PING";
inline constexpr char kServiceChat[] = "CHAT";
inline constexpr char kServiceClient[] = "CLIENT";
inline constexpr char kServicePresence[] = "USER_PRESENCE";

// The thread message each service's envelopes arrive under.
inline constexpr uint32_t kMsgLogin = 0x8002;
inline constexpr uint32_t kMsgEndpointReg = 0x8003;
inline constexpr uint32_t kMsgConference = 0x8004;  // both conference services
inline constexpr uint32_t kMsgPresence = 0x8005;
inline constexpr uint32_t kMsgNetConfig = 0x8006;  // also what "CLUSTER" requests bring back
inline constexpr uint32_t kMsgPing = 0x8007;
inline constexpr uint32_t kMsgChat = 0x8008;
inline constexpr uint32_t kMsgClient = 0x8009;
// Posted by the network test when it has finished.
inline constexpr uint32_t kMsgNetworkTestDone = 0x416;
// Work an export or a node command hands to the session thread (a SessionCall).
inline constexpr uint32_t kMsgSessionCall = 0x8100;
// What the ping of a call's peer found, posted back by the thread that ran it.
inline constexpr uint32_t kMsgPeerPinged = 0x8101;
// What the transport tells of the brokers' links (broker_link_report.h).
inline constexpr uint32_t kMsgBrokerLinks = 0x8102;

struct SessionServiceBinding {
  const char* name;
  uint32_t message;
};
// Registered with the transport at every connect, in this order.
inline constexpr std::array<SessionServiceBinding, 9> kServiceBindings = {{
    {kServiceEndpointReg, kMsgEndpointReg},
    {kServiceLogin, kMsgLogin},
    {kServiceNetConfig, kMsgNetConfig},
    {kServiceConference, kMsgConference},
    {kServiceMultiConference, kMsgConference},
    {kServicePing, kMsgPing},
    {kServiceChat, kMsgChat},
    {kServiceClient, kMsgClient},
    {kServicePresence, kMsgPresence},
}};

// The services a call's peer speaks to (its connect information, the proof of the path);
// every other service hears brokers only, and the transport drops the rest on its thread.
inline constexpr std::array<const char*, 2> kPeerServices = {kServiceConference, kServiceClient};

// ---- Requests -------------------------------------------------------------------------------

inline constexpr uint32_t kRequestTimeToLiveMs = 20000;
// The envelope tag of the login requests.
inline constexpr char kLoginTag[] = "15";

inline constexpr char kKeyMethod[] = "Method";
inline constexpr char kKeyResult[] = "Result";
inline constexpr char kKeyUserName[] = "UserName";
inline constexpr char kKeyDisplayName[] = "DisplayName";
inline constexpr char kKeyCallId[] = "CallId";
inline constexpr char kKeyRights[] = "Rights";
inline constexpr char kKeyAutoLogin[] = "AutoLogin";
inline constexpr char kKeyTime[] = "time";

inline constexpr char kMethodCheckUserLoginStatus[] = "CheckUserLoginStatus";
inline constexpr char kMethodUserLoggedin[] = "UserLoggedin";
inline constexpr char kMethodPing[] = "Ping";

// The longest password a login takes: its digest covers this many bytes and no more.
inline constexpr std::size_t kMaxPasswordBytes = 1024;
// How long the stop waits for the answer to its "LogoutUser".
inline constexpr uint32_t kLogoutGraceMs = 1000;

// "UserLoggedin" results.
inline constexpr int32_t kLoginResultLoggedIn = 0;
inline constexpr int32_t kLoginResultStillLoggedIn = 1;
inline constexpr int32_t kLoginResultNotLoggedIn = 2;
inline constexpr int32_t kLoginResultRefused = 3;
inline constexpr int32_t kLoginResultUnknownEndpoint = 4;
inline constexpr int32_t kLoginResultServerBusy = 5;

// ---- Link state -----------------------------------------------------------------------------

// Silent exchanges in a row that take the link down.
inline constexpr int32_t kNoAnswerLinkDown = 2;
// A call that ends with its broker (its links gone, or back from a broker that knows the call
// no more) has its media reset first; its end is posted this much later, after the posts of
// the sender and the receivers that their ends make.
inline constexpr uint32_t kCallEndAfterMediaMs = 500;
// Status checks that came back undelivered before the next broker is tried.
inline constexpr int32_t kLostChecksBeforeNextBroker = 2;
// What the transport records about the home broker's last connect.
inline constexpr uint8_t kConnectFailureRefused = 2;
inline constexpr uint8_t kConnectFailureNameRefused = 3;
inline constexpr uint8_t kConnectFailureTryAgain = 4;

// ---- The session's records -------------------------------------------------------------------

inline constexpr std::size_t kConferenceSlots = 4;
// The flags of a call in the status word.
inline constexpr uint32_t kCallFlags =
    KXS_INVITED | KXS_CONFERENCE | KXS_PEERINFO | KXS_JOINREQUEST | KXS_INVITEPENDING;
inline constexpr std::size_t kOwnCallSlot = 0;
inline constexpr std::size_t kInvitedSlot = 1;
inline constexpr std::size_t kJoinRequestSlot = 2;
// Stays empty: the current record when no conference is current.
inline constexpr std::size_t kIdleSlot = 3;
inline constexpr int32_t kDefaultConnectionMode = 4;
inline constexpr int32_t kAutoLoginUnknown = -1;

// Texts taken from a body are cut here (at a character boundary).
inline constexpr std::size_t kMaxRecordTextBytes = 1023;
// KXGetMyName's buffers.
inline constexpr std::size_t kNameBufferBytes = KX_NAME_BYTES;

// The tracks of the conference stream channels' hello.
inline constexpr std::array<uint8_t, 3> kStreamTracks = {1, 2, 255};

// ---- Servers -----------------------------------------------------------------------------------

// Sub keys of one server code read per pass, and brokers kept in the list.
inline constexpr std::size_t kMaxServerSubKeys = 20;
inline constexpr std::size_t kMaxListedBrokers = 100;
// The own endpoint's one accept entry.
inline constexpr char kAllCurrentHost[] = "ALL CURRENT";
inline constexpr char kTcpProtocol[] = "TCP";
// The credential (identity and key) travels in hellos as a text of at most 255 characters.
inline constexpr std::size_t kMaxCredentialChars = 255;
inline constexpr std::size_t kIdentityChars = 32;
inline constexpr std::size_t kMaxEndpointKeyChars = kMaxCredentialChars - kIdentityChars;
// The own endpoint's listen port as stored; the net core may listen elsewhere (two engines on
// one host).
inline constexpr uint16_t kStoredListenPort = 4443;

// ---- The session thread -------------------------------------------------------------------------

// After a failed wait, before the next one.
inline constexpr uint32_t kFailedWaitPauseMs = 50;
// At the stop, time for the transport to send what the stop queued.
inline constexpr uint32_t kStopSendGraceMs = 500;
inline constexpr uint32_t kStopSendGraceAfterLogoutMs = 1000;

// ---- Endpoint names and identity --------------------------------------------------------

// A temporary endpoint name: this prefix, ":" and up to nine decimal digits.
inline constexpr char kTemporaryNamePrefix[] = "(**)";
inline constexpr std::size_t kTemporaryNamePrefixChars = 4;
inline constexpr uint32_t kTemporaryNameValues = 1000000000;  // nine digits

// The machine identity is keyed with this text so that the system's machine id, an identifier
// other applications share, never leaves the machine.
inline constexpr char kIdentityKeyText[] = "morvelta endpoint identity";
inline constexpr char kMachineIdPath[] = "/etc/machine-id";
inline constexpr char kMachineIdFileVariable[] = "MORVELTA_MACHINE_ID_FILE";
// The identity's input without a readable machine id.
inline constexpr char kIdentityFallbackText[] = "RegisterEndpoint";
// A machine id is 32 hex digits; anything much longer is not one.
inline constexpr std::size_t kMaxMachineIdBytes = 1024;

}  // namespace morvelta

namespace morvelta {

// ---- Chat and remote commands -------------------------------------------------------------

// Each queue keeps its newest entries only, so a sender cannot grow the session without end.
inline constexpr std::size_t kChatQueueMaxEntries = 1000;
// A text longer than this many characters goes clipped.
inline constexpr std::size_t kChatMaxSentChars = 9999;
inline constexpr std::size_t kChatClippedChars = 9950;
inline constexpr char kChatClippedSuffix[] = " Message was clipped...";
// What a queued text keeps (the most a caller's buffer takes, KX_CHAT_TEXT_BYTES - 1).
inline constexpr std::size_t kChatStoredTextBytes = 10000;

inline constexpr char kMethodSendMessage[] = "SendMessage";
inline constexpr char kMethodSendCommand[] = "SendCommand";
inline constexpr char kKeyFrom[] = "From";
inline constexpr char kKeyTo[] = "To";
inline constexpr char kKeyConference[] = "Conference";
inline constexpr char kKeyMessage[] = "Message";
inline constexpr char kKeyType[] = "Type";

}  // namespace morvelta

namespace morvelta {

// ---- The service's configuration ------------------------------------------------------------

inline constexpr char kServiceCluster[] = "CLUSTER";
inline constexpr char kMethodGetAppProps[] = "GetAppProps";
inline constexpr char kMethodSetProps[] = "SetProps";
inline constexpr char kMethodUpdateConfiguration[] = "UpdateConfiguration";
inline constexpr char kMethodConfigurationUpdated[] = "ConfigurationUpdated";
inline constexpr char kMethodRedirectTo[] = "RedirectTo";
inline constexpr char kKeyBrokerName[] = "Name";
inline constexpr char kKeyEpConfig[] = "EpConfig";
inline constexpr char kKeyEpPropertyName[] = "EpPropertyName";
inline constexpr char kKeyEpProperty[] = "EpProperty";
// The client's version and listen addresses, sent after each login.
inline constexpr char kKeyClientVersion[] = "ClientVersion";
inline constexpr char kKeyIPConfig[] = "IPConfig";
// The node command that sends an endpoint property: [name, value].
inline constexpr char kCommandProperty[] = "Property";
// The endpoint properties the session reports by itself.
inline constexpr char kPropertyAudioCapture[] = "Audio Capture";
inline constexpr char kPropertyAudioRender[] = "Audio Render";
inline constexpr char kPropertyVideoCapture[] = "Video Capture";
inline constexpr char kPropertyDirectX[] = "Direct X";
inline constexpr char kPropertyNetworkInfo[] = "Network Info";
inline constexpr char kPropertyHardwareConfig[] = "Hardware Config";
inline constexpr char kPropertyLastConf[] = "Last Conf";
inline constexpr char kPropertyNetworkTest[] = "Network Test";
// Where a pushed endpoint list is checked before it replaces a stored one; own store only.
inline constexpr char kScratchEndpointList[] = "temp:temp";
// The server property that asks for the login password in clear, and the value that does.
inline constexpr char kPropertyAuthenticationMethod[] = "authentication_method";
inline constexpr char kClearTextAuthentication[] = "1";
// KXGetProperty's buffer, and its answers.
inline constexpr std::size_t kPropertyValueBytes = KX_PROPERTY_BYTES;
inline constexpr int kPropertyMissingArgument = -1;
inline constexpr int kPropertyAbsent = -2;

}  // namespace morvelta

namespace morvelta {

// ---- Calls and conferences --------------------------------------------------------------------
// ("Name", "Password" and "Cause" are presence_constants.h's.)

inline constexpr char kMethodCreateConference[] = "CreateConference";
inline constexpr char kMethodConferenceCreated[] = "ConferenceCreated";
inline constexpr char kMethodInvite[] = "Invite";
inline constexpr char kMethodAccept[] = "Accept";
inline constexpr char kMethodReject[] = "Reject";
inline constexpr char kMethodHangup[] = "Hangup";
inline constexpr char kMethodDeleteConference[] = "DeleteConference";
inline constexpr char kMethodConferenceDeleted[] = "ConferenceDeleted";
inline constexpr char kMethodKick[] = "Kick";
inline constexpr char kMethodIgnore[] = "Ignore";
inline constexpr char kMethodSenderConnected[] = "SenderConnected";

inline constexpr char kKeyMaxParticipants[] = "MaxPartisipants";  // sic: the service's spelling
inline constexpr char kKeyDuration[] = "Duration";
inline constexpr char kKeyClientCaps[] = "ClientCaps";
inline constexpr char kKeyDirectConnect[] = "DirectConnect";
inline constexpr char kKeyNeedConnectInfo[] = "NeedConnectInfo";
inline constexpr char kKeyHost[] = "Host";
inline constexpr char kKeyPort[] = "Port";

// The envelope tag of the call requests.
inline constexpr char kConferenceTag[] = "15";
// The conference "Ping" lives no longer than its interval.
inline constexpr uint32_t kConferencePingTimeToLiveMs = 10000;

// "ConferenceCreated" results.
inline constexpr int32_t kCreatedResultOk = 1;
inline constexpr int32_t kCreatedResultDenied = 2;
inline constexpr int32_t kCreatedResultNoCredits = 3;
inline constexpr int32_t kCreatedResultForbidden = 405;
inline constexpr int32_t kCreatedResultServerBusy = 411;
inline constexpr int32_t kCreatedResultNameExists = 412;
// "SenderConnected": the intercom sender may start.
inline constexpr int32_t kSenderConnectedResultOk = 2;

// Slot kinds.
inline constexpr int32_t kSlotKindOneToOne = 0;
inline constexpr int32_t kSlotKindCreated = 2;
inline constexpr int32_t kSlotKindJoined = 3;
inline constexpr int32_t kSlotKindHot = 4;
inline constexpr int32_t kSlotKindIntercom = 5;

// Slot states; the hang-up flag is added to the state it interrupts.
inline constexpr int32_t kSlotStateIdle = 0;
inline constexpr int32_t kSlotStateSent = 1;
inline constexpr int32_t kSlotStateAccepted = 2;
inline constexpr int32_t kSlotStateMedia = 4;
inline constexpr int32_t kSlotStateHangingUp = 8;

// Connection modes of a slot.
inline constexpr int32_t kModeRelay = 0;
inline constexpr int32_t kModeAcceptBoth = 1;
inline constexpr int32_t kModeConnectBoth = 2;
inline constexpr int32_t kModeSelf = 3;
inline constexpr int32_t kModeUndecided = 4;

// How the media streams connect.
enum class ConnectType : int32_t {
  kBroker = 0,       // both connect to the conference's broker
  kAcceptBoth = 1,   // both accept from the peer
  kSelf = 2,         // the peer is this endpoint: send connects, receive accepts
  kDirectUdp = 3,    // the intercom: direct UDP, send only
  kSendOnly = 4,     // the conference's owner sends to its broker
  kConnectBoth = 5,  // both connect to the peer
};

// The media connect's wait for both channels.
inline constexpr uint32_t kMediaConnectTimeoutMs = 20000;
// The intercom's stream protocol.
inline constexpr char kIntercomProtocol[] = "intercom";

// "Call" (the node command): [kind, name, password?].
inline constexpr char kCommandCall[] = "Call";
enum CallKind : int32_t {
  kCallPrivate = 0,
  kCallBroadcast = 1,
  kCallPublicJoin = 2,
  kCallMultiJoin = 3,
  kCallIntercom = 4,
  kCallFreeStart = 5,
  kCallVipStart = 6,
  kCallHalfPrivateStart = 7,
  kCallFreeJoin = 8,
  kCallVipJoin = 9,
  kCallHalfPrivateJoin = 10,
  kCallHotCreate = 11,
  kCallHotQuery = 12,
};

// "CreateConference" values per form: participants, duration (s), type.
struct CreateForm {
  int32_t max_participants;
  int32_t duration_s;
  int32_t type;
  int32_t slot_kind;
};
inline constexpr CreateForm kCreateOneToOne = {2, 30, 0, kSlotKindOneToOne};
inline constexpr CreateForm kCreateHalfPrivate = {20, 30, 3, kSlotKindOneToOne};
inline constexpr CreateForm kCreateBroadcast = {20, 864000, 4, kSlotKindCreated};
inline constexpr CreateForm kCreateFree = {20, 864000, 2, kSlotKindCreated};
inline constexpr CreateForm kCreateVip = {20, 864000, 7, kSlotKindCreated};
inline constexpr CreateForm kCreateHot = {6, 36000, 5, kSlotKindHot};

// KXBanUser's `how`.
inline constexpr int kBanKick = 0;

}  // namespace morvelta
