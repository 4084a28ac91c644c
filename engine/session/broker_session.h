#pragma once

// BrokerSession: the engine's client of the service, node "Protocol" under the root. It owns
// the session thread, which alone holds the session's state: the status word it reports to the
// program, the own record and the four conference slots, the request timers, the server
// configuration with its brokers, and the link counters. It binds the transport to the own
// endpoint name, handles what the brokers send, keeps the link to the home broker alive and
// moves to the next broker when the home broker stays silent. It owns the network test, which
// runs against the home broker.
//
// Threads: created, started and deleted on the owner's thread (the root's). Everything else
// runs on the session thread: exports and node commands post their work there and wait for
// the answer (SessionCall), so requests leave on one thread in order; a call made on the
// session thread itself (from inside the program's KXWindow::post) runs at once. A call that
// cannot reach the thread answers its failure value. The own user's names, rights and
// auto-login state and the status word are written under the session lock, so that the
// readers the program calls often (GetMyName, GetAutoLogin, status_word) copy them on their
// own thread. The conference slots' names and the current-slot pointer are written under the
// lock as well, for GetOtherName, which the program calls while the media connect.
//
// The operations listed as "session thread" below are public so that tests drive them on
// their own thread while no session thread runs (the session is then theirs alone).

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/core/media_format/media_format.h"
#include "engine/core/message/message_container.h"
#include "engine/core/node/engine_node.h"
#include "engine/core/servers/proxy_credential_prompt.h"
#include "engine/core/thread/thread_group.h"
#include "engine/core/thread/worker_thread.h"
#include "engine/session/channel_factory.h"
#include "engine/session/chat_queue.h"
#include "engine/session/conference_record.h"
#include "engine/session/incoming_envelope.h"
#include "engine/session/peer_ping.h"
#include "engine/session/request_timer_table.h"
#include "engine/session/server_config.h"
#include "engine/session/session_constants.h"
#include "engine/session/transport_port.h"
#include "engine/session/user_list_cache.h"
#include "morvelta/morvelta.h"
#include "platform/sys/clock.h"
#include "platform/sys/critical_section.h"
#include "platform/sys/message.h"
#include "platform/sys/random.h"

namespace morvelta {

class NetworkTest;

class BrokerSession : public WorkerThread, public EngineNode {
 public:
  static constexpr char kNodeName[] = "Protocol";

  // Failure values of calls that cannot reach the session thread.
  static constexpr int kSetServerFailed = -1;
  static constexpr int kCommandFailed = kNodeUnknownCommand;

  // Device lists handed down by the root, reported at each link-up.
  enum DeviceList : std::size_t {
    kAudioCaptureList = 0,
    kAudioRenderList = 1,
    kVideoCaptureList = 2,
    kDeviceLists = 3,
  };

  // Node "Protocol" under `parent`, its values in the parent's key. Reads "InputBandwidth".
  BrokerSession(EngineNode* parent, TransportPort& transport, kx::Clock& clock, kx::Random& random);
  ~BrokerSession() override;

  // Keeps a copy of the host window (may be null) and the "Direct X" report, builds the system
  // text and the machine identity, applies the stored network mode, and starts the session
  // thread. 0, or -1 when the thread could not start (the session then never connects). Does
  // not connect: the first connect comes with the first current server.
  int Start(const KXWindow* host, std::string_view direct_x_text);
  // Start without the thread (tests drive the session on their own thread).
  void PrepareStart(const KXWindow* host, std::string_view direct_x_text);
  // Before Start: the device-list texts for the link-up reports.
  void SetDeviceList(DeviceList kind, std::string text);

  // Node commands: "InputBandwidth" (set 0, get 1). Other names and ops answer 1.
  int OnCommand(int op, const char* command, kx::Variant* value) override;

  // ---- Exports (any thread) -------------------------------------------------------------
  // KXSetCurrentServer: -1 for a null or empty id or one whose first four characters are no
  // server code (nothing stored), else the connect's result (0, or -3 .. -7).
  int SetCurrentServer(const char* server_id);
  // KXGetMyName: the rights word; the user and display names (each buffer kNameBufferBytes,
  // may be null, cut at a character boundary) and an empty third text.
  int GetMyName(char* user, char* display, char* third) const;
  // KXGetAutologin: -1 unknown, 0 off, 1 on.
  int GetAutoLogin() const;
  // The own capabilities for the format the sender will send. 0, or KXE_BUSY.
  int SetClientCaps(const MediaFormat& send_format);
  // The format of the stream `user` sends in the current conference (see media_negotiation.h):
  // 0 usable, -1 not usable (also when the session thread cannot be reached), -2 unknown user.
  int NegotiateMediaFormat(const char* user, MediaFormat* out);
  // The status word (flags and the last code).
  uint32_t status_word() const;

  // KXLoginToServer: 0 sent (or the endpoint's registration sent first); KXE_BUSY for a null
  // or empty name or password, a name over kMaxRecordTextBytes or a password over
  // kMaxPasswordBytes, or a request that cannot be sent. `auto_login` 1 asks for
  // automatic login, anything else does not.
  int LoginToServer(const char* name, const char* password, int auto_login);
  // KXLogoutServer: 0 (KXE_BUSY without a session thread).
  int LogoutServer();
  // KXSetAutologin: 0, or KXE_BUSY while logged out or with the state unknown. `on` non-zero
  // asks for automatic login.
  int RequestAutoLogin(int on);
  // KXAddressBook: op 0 search list `kind` with an empty query, 1 add `text` by name, 2 remove
  // it, 3 search with `text` as the query, 4 add `text` by call id; the request's id, or 0
  // when nothing was sent; 1 for another op. A null text counts as "".
  int AddressBook(int op, const char* text, int kind);
  // KXGetLoggedUsersList: the table of list `kind` into `*table` (null for a kind outside
  // 0..10), copied under the session lock on the caller's thread.
  void GetLoggedUsersList(const KXUserEntry** table, int kind);
  // KXReadUserInfo: the first seven buffers of `fields` filled (a null one skipped); the id
  // of a details request sent now, or 0.
  int ReadUserInfo(const char* user_name, char* const fields[KX_USER_INFO_FIELDS]);

  // KXBwtStart: the network test against the home broker, its lines announced to `window`
  // (copied). 0 started, 1 running, 3 no home broker, 4 failed (also without a session thread).
  int StartNetworkTest(const KXWindow* window);
  // KXBwtStop: the running test ends at its next event. 0.
  int StopNetworkTest();
  // KXBwtGet: a NetworkTestRecord (312 bytes) into `record`, on the caller's thread (the test
  // guards its log; the program asks from inside its window's post). 0, or 1 for a key with no
  // line, a null record or no network test.
  int GetNetworkTest(void* record, int key) const;

  // KXSendMessage: the text (clipped, see chat_text.h) to `recipient` (null or empty: no "To"),
  // naming the current conference when there is one. KXSendCommand: the same for a remote
  // command, its text as it is. 0, or KXE_BUSY for a null text or an unreachable thread.
  int SendMessage(const char* text, const char* recipient);
  int SendCommand(const char* text, const char* recipient);
  // KXGetChatMessage: copies the queued entry's sender and text (each buffer
  // KX_CHAT_TEXT_BYTES, cut at a character boundary) and answers its "Type"; -1 with both
  // buffers emptied for an unknown id or a missing buffer. KXGetCommandMessage: the same on
  // the command queue, without a result. On the caller's thread, under the session lock.
  int GetChatMessage(int id, char* sender, char* text) const;
  void GetCommandMessage(int id, char* sender, char* text) const;
  // KXGetProperty: the server property `name` copied into `value` (kPropertyValueBytes, cut
  // at a character boundary): 0, kPropertyMissingArgument for a null argument, kPropertyAbsent
  // when there is no such property. On the caller's thread, under the session lock.
  int GetProperty(const char* name, char* value) const;
  // KXBwtWizardOn: on (non-zero) hands the network to the network test's wizard (the link
  // goes down and the transport stops); off connects again. Waits for the session thread.
  void BwtWizardOn(int on);

  // ---- Calls (any thread) ------------------------------------------------------------------
  // Before Start: the factory of the media channels (the session's own one until then); it
  // must outlive the session.
  void SetChannelFactory(ChannelFactory& factory) { channels_ = &factory; }
  // KXGetOtherName: the other party's user and display names (each buffer kNameBufferBytes,
  // may be null, cut at a character boundary), an empty third text and, when a buffer is
  // given, the call id; from the invitation while one waits (KXS_INVITED), else from the join
  // request (KXS_JOINREQUEST), else from the current conference. Clears KXS_PEERINFO. On the
  // caller's thread under the session lock, so it answers while the media connect.
  void GetOtherName(char* user, char* display, char* third, char* call_id = nullptr);
  // KXAcceptProtocolConnect: 0, or KXE_BUSY without an invitation to accept.
  int AcceptCall();
  // KXRejectProtocolConnect: 0, or KXE_BUSY when no invitation or join request waits.
  int RejectCall();
  // KXHangupProtocolConnect: ends a media connect under way at once, then hangs up. 0.
  int HangupCall();
  // KXBanUser: `how` 0 kick, below 0 ignore (both in the current conference), above 0 ban.
  // 0, or KXE_BUSY for a null user, no current conference, or nothing sent.
  int BanUser(const char* user, int how);
  // The current conference's channels, handed over (null when there is none).
  std::unique_ptr<SendChannel> TakeSendStream();
  std::unique_ptr<ReceiveChannel> TakeReceiveStream();
  // The other party's receive bandwidth (kbit/s) in the current conference record; 0 when
  // the session thread cannot be reached.
  int32_t PeerReceiveBandwidth();
  // ReportLastConference, run on the session thread.
  void ReportConferenceEnd(uint64_t sent_bytes, uint64_t received_bytes, uint64_t connected_ms);

  // ---- Group conferences: the receivers and the program (any thread) ----------------------
  // Participant event `event_id` of the current conference taken (see PeerConnectionTable::
  // Take): 1 with a new participant's stream opened (through the broker, or direct UDP) and
  // handed over, its media filter and user name; 2 a changed filter and the name; 3 the name
  // of a participant that left; 0 nothing new (also while another call opens that stream);
  // -1 unknown or a null argument; -4 the stream did not connect (a later call tries again).
  // Runs on the caller's thread and may wait for the connect (up to 20 s) without holding up
  // the session thread.
  int GetReceiverState(int32_t event_id, std::string* name,
                       std::unique_ptr<ReceiveChannel>* channel, uint32_t* filter);
  // KXGetReceiverState: looks only, the event stays as it is. The media filter of a new or
  // changed event (0 for a left or unknown one) and the participant's name ("" unknown).
  uint32_t PeekReceiverState(int32_t event_id, std::string* name) const;
  // Tells the others this user's media filter for `participant` ("ConnectReceiver"). 0 sent,
  // KXE_BUSY for a null or empty participant, no current conference or nothing sent.
  int ConnectReceiver(const char* participant, uint32_t filter);
  // True, with the media filter, when `user` is an active participant of the current
  // conference. On the caller's thread.
  bool GetParticipantStatus(const char* user, uint32_t* filter) const;

  // ---- Session thread -------------------------------------------------------------------
  // The work of KXSetCurrentServer once the id was checked.
  int SwitchServer(std::string server_id);
  // Binds the transport to the own endpoint name; 0 or the failing step -3 .. -7.
  int Connect();
  void CheckUserLoginStatus();
  void SendKeepAlive();
  // The one sender of WM_KX_EVENT: updates the word and the link state and posts the news.
  void PostStatus(uint32_t code, intptr_t detail);
  void SetLinkState(bool up);
  // What the transport told of a broker's links (a kMsgBrokerLinks message). Only the home
  // broker's count: gone, the link is down and a call ends with it (its media first); back, the
  // status check goes out as at a connect, and a call whose media did not outlive the old links
  // ends the same way.
  void OnBrokerLinks(const kx::Message& message);
  // A call-state change waits to be posted after the media's own posts (kCallEndAfterMediaMs).
  bool call_end_pending() const { return call_end_pending_; }
  // One message taken from the session thread's queue.
  void HandleThreadMessage(kx::Message& message);
  // One envelope under thread message `message_number`: source check, handler, status.
  void Dispatch(uint32_t message_number, const IncomingEnvelope& envelope);
  // The 100 ms tick: the timers' expiry pass, then the periodic arming.
  void Tick();
  // "RegisterEndpoint" with the kept login name; timer 5. 0, or KXE_BUSY when a key is held,
  // the login name or the system text is empty, or the request could not be sent.
  int RegisterEndpoint();
  // Keeps name, password and the automatic-login wish, then sends "LoginUser" (timer 2), or
  // registers first without a key. Checks as LoginToServer.
  int LoginUser(std::string_view name, std::string_view password, bool auto_login);
  // "LogoutUser" with the own user name; timer 3. 0.
  int LogoutUser();
  // "SetAutoLogin" when logged in, the state is known and differs from `on`. 0 or KXE_BUSY.
  int SetAutoLogin(bool on);
  // Presence requests to the home broker, sent only while logged in; each answers the
  // request's id, or 0 when nothing was sent.
  uint32_t PresenceRequest(const char* method, std::string_view name, int32_t kind,
                           std::string_view query);
  // Kind 7 is reported at once, and call-history lists already fetched are served from the
  // cache (nothing sent, 0); one search at a time (timer 15).
  uint32_t SearchAddressBook(std::string_view query, int32_t kind);
  // One add at a time (timer 16), with a name or a call id.
  uint32_t AddToAddressBook(std::string_view name, int32_t kind, std::string_view call_id);
  // One removal at a time (timer 17).
  uint32_t RemoveFromAddressBook(std::string_view name, int32_t kind);
  uint32_t GetUserStatus(std::string_view call_id);
  uint32_t Ban(std::string_view name);
  // Appends a call to history list 3, 4 or 5 once that list was fetched. True when added.
  bool AddCall(std::string_view user_name, int32_t kind);

  // Calls and conferences. "Call" (the node command) with its kind, name and password: 0
  // sent, KXE_BUSY refused, kNodeBadArgument for a kind not placed here.
  int PlaceCall(int32_t kind, std::string_view name, std::string_view password);
  // Creates a conference in slot 0 ("CreateConference", timer 6). 0, or KXE_BUSY while slot 0
  // is in use, a hang-up of the invitation is pending, or the current conference's media
  // connect or run.
  // The one-to-one forms call `call_id`.
  int CreateConference(const CreateForm& form, std::string_view name, std::string_view password,
                       std::string_view call_id = {});
  // Invites slot 0's call id into slot 0's conference (timer 7).
  void Invite();
  // Accepts the invitation waiting for the user's answer, shown or still probed (timer 10). 0,
  // or KXE_BUSY, with nothing sent or changed, when none waits.
  int Accept();
  // Rejects `conference` of `user`; with either empty, the waiting join request or invitation:
  // KXE_BUSY, with nothing sent or changed, when neither waits. 0.
  int Reject(std::string_view conference, std::string_view user);
  // Hangs up the current call (timer 11 or 12), else the own call or an accepted incoming one;
  // a create still under way is marked so that its answer deletes the conference. 0.
  int Hangup();
  // "DeleteConference"; while a conference is current, the hang-up (of the own call's
  // conference when that is `name` and another call is the current one). 0.
  int DeleteConference(std::string_view name);
  // "Kick" / "Ignore" of `user` in the current conference. 0, or KXE_BUSY without one.
  int Kick(std::string_view user);
  int Ignore(std::string_view user);
  // Timer 19: the current conference's "Ping" (timer 9), only while KXS_CONFERENCE is set.
  void PingConference();
  // The invitation in slot 1 reaches the user (timer 14) or is withdrawn (KXE_CALL_STATE).
  void SetInvited(bool on);
  // Group conferences. Join: slot 0 joins `conference` with "Join" of `type` (2..7) sent to
  // the broker of `via` (a conference name) or else the home broker; timer 8. 0, or KXE_BUSY
  // while slot 0 holds anything but a request to be invited, a conference's media connect or
  // run, for an empty conference name, a type outside 2..7 or when nothing was sent.
  int Join(std::string_view conference, std::string_view password, int32_t type,
           std::string_view via);
  // Asks the owner of a hot conference (`owner_call_id`) for an invitation ("ReqInvite"; no
  // timer: slot 0 waits in state 1 until the invitation, a reject or a hang-up). 0 or KXE_BUSY.
  int ReqInvite(std::string_view owner_call_id);
  // Invites `call_id` into the own conference (slot 0's) with the group "Invite"; a waiting
  // join request of that user ends. 0, or KXE_BUSY without an own conference.
  int InviteToGroup(std::string_view call_id);
  // A user's join request waits for this user's answer (timer 14), or no longer does
  // (KXE_CALL_STATE).
  void SetJoinRequest(bool on);
  // The work of ConnectReceiver on the session thread (no timer waits for its answer).
  int SendConnectReceiver(std::string_view participant, int32_t filter);
  // Under the session lock: how and where the current conference's media connect; the slot
  // moves to state 4 and the conference becomes the last one. Empty texts without one.
  ConnectType MediaTarget(std::string* name, std::string* target);
  // Connects the current conference's two channels and posts WM_KX_MEDIA 6, or 5 (both
  // channels reset) when they did not connect within the time-out.
  void ConnectMedia();
  // The media connect's time-out (kMediaConnectTimeoutMs; tests shorten it).
  void set_media_timeout_ms(uint32_t ms) { media_timeout_ms_ = ms; }
  // Empties the lists, marks every known user offline and forgets the clock offset.
  void ClearCache();
  // The user lists (session thread, or under the session lock).
  UserListCache& users() { return *users_; }
  // Tells the transport the broker names (home broker, listed brokers, the brokers the slots
  // trust) when they changed since it was last told, or with `force`.
  void UpdateBrokerNames(bool force);
  // Sends a "CHAT" request with `method` ("SendMessage" or "SendCommand") and the text as
  // given, to the current conference's broker or else the home broker.
  void SendChat(const char* method, const std::string& text, const std::string& recipient);
  // Sends the endpoint property `name` with `value` (in UTF-8, see ep_property_text.h; an
  // empty value goes without "EpProperty"). Nothing for an empty name, a null value or while
  // the own endpoint name is temporary. 0.
  int SetProps(const char* name, const char* value);
  // At a link-up: the device lists, "Direct X", the network text (when the home broker has a
  // stored way) and the hardware text (when a device is chosen) as endpoint properties.
  void SendLinkReports();
  // "Last Conf" of the conference that just ended, with what the sender counted.
  void ReportLastConference(uint64_t sent_bytes, uint64_t received_bytes, uint64_t connected_ms);
  // Asks the home broker for the server properties while none are held.
  void SendGetAppProps();
  // After a login: the client's version, the application name, the system text and the own
  // listen addresses.
  void UpdateConfiguration();
  // A finished network test's result table as the endpoint property "Network Test".
  void ReportNetworkTest();
  // The server asked for the login password in clear ("authentication_method" "1").
  bool ClearTextPassword() const;
  // The work of KXBwtWizardOn on the session thread.
  void SetWizard(bool on);
  // At a connect: the properties stay only when they came from the current server code.
  void KeepPropertiesOfServer();
  // Stores a pushed endpoint list as the list of `broker_id` (the entry that worked last stays
  // first when the new list holds it) and notes when a server's list was updated. False, and
  // nothing changed, when the blob gives no endpoint or the name can be no list's.
  bool StoreEpConfig(const std::string& broker_id, std::span<const uint8_t> blob);

  // ---- State, for tests (session thread, or no thread) ------------------------------------
  const ConferenceRecord& own() const { return own_; }
  ConferenceRecord& slot(std::size_t index) { return slots_.at(index); }
  std::size_t current_slot() const { return current_slot_; }
  // Makes a slot the current conference (kIdleSlot: none), as the call handlers do.
  void set_current_slot(std::size_t index) {
    current_slot_ = index < kConferenceSlots ? index : kIdleSlot;
  }
  RequestTimerTable& timers() { return timers_; }
  const ServerState& server() const { return server_; }
  ServerState& mutable_server() { return server_; }
  const std::string& endpoint_name() const { return own_.endpoint_name; }
  const std::string& identity() const { return identity_; }
  // The "Direct X" report given to Start (fixed once the thread runs).
  const std::string& direct_x_text() const { return direct_x_text_; }
  int32_t input_bandwidth_kbps() const { return own_.caps.bandwidth_kbps(); }
  int32_t no_answer_count() const { return no_answer_; }
  int32_t servers_tried() const { return servers_tried_; }
  int32_t lost_status_checks() const { return lost_checks_; }
  bool login_answered() const { return login_answered_; }
  bool switching() const { return switching_; }
  int64_t clock_offset_ticks() const { return clock_offset_ticks_; }
  uint32_t last_code() const { return last_code_; }
  // A login or registration waits for its answer (the password is kept meanwhile).
  bool login_outstanding() const { return login_outstanding_; }
  // The id of the login on its way (0 none).
  uint32_t login_request_id() const { return login_request_id_; }
  // The kept login password ("" once wiped).
  const std::string& kept_password() const { return own_.password; }
  // How long the stop waits for the answer to its "LogoutUser" (kLogoutGraceMs).
  void set_logout_grace_ms(uint32_t ms) { logout_grace_ms_ = ms; }
  // The newest queued chat and command ids (the chat queues set them).
  void set_newest_chat_id(uint32_t id) { newest_chat_id_ = id; }
  void set_newest_command_id(uint32_t id) { newest_command_id_ = id; }
  // Sets flags in the status word (under the lock), as the handlers of later requests do.
  void RaiseFlags(uint32_t flags);
  // Clears flags in the status word (under the lock).
  void ClearFlags(uint32_t flags);

  // ---- The direct path of a one-to-one call (session thread) ------------------------------
  // "UserRegistrationInfo" (the own user) then "ConfigurationUpdated" (the own endpoint name
  // and listen addresses) straight to the peer's endpoint. Nothing for an empty name.
  void SendConnectInfo(std::string_view peer_endpoint);
  // "TryAcceptDirect" naming `conference` to the peer's "CLIENT", no answer expected.
  void TryAcceptDirect(std::string_view conference, std::string_view peer_endpoint);
  // The incoming call's probe ran out (timer 13): the invitation goes to the user, relayed.
  void OnDirectProbeTimeout();
  // What pings a peer's addresses (the real ping unless a test sets another). With the
  // session thread running it runs on a thread of its own; without, at once.
  void set_peer_pinger(PeerPinger pinger) { peer_pinger_ = std::move(pinger); }
  // Tells the transport whose own links it may take, and from where: the peer of each call
  // being set up or running, from the hosts it announced through a broker. Only when that
  // changed, unless forced.
  void UpdateExpectedPeers(bool force);

 protected:
  uint32_t Run(void* param) override;
  // Posts a window message to the host window, when one was given.
  virtual void PostToHost(uint32_t message, uintptr_t wparam, intptr_t lparam);

 private:
  // What may send a service's envelopes.
  enum class Speakers { kBrokers, kSlotPeers };

  // Runs `work` on the session thread; `failure` when it cannot.
  int OnSessionThread(const std::function<int()>& work, int failure);

  // Store and load the server configuration for the own name; hands the transport the broker
  // names when they changed.
  void LoadServerConfiguration(std::string* server_id);
  // During a server switch, once the old transport has stopped: what it delivered and the
  // queue still holds is dropped; calls found there run when the switch ends.
  void DropStaleMessages();
  // The end of a server switch: the deferred calls run.
  void EndSwitch();
  std::vector<std::string> BrokerNames() const;
  bool IsKnownBroker(std::string_view name) const;
  bool MaySpeak(Speakers speakers, std::string_view source) const;
  void StoreListenAddresses();
  uint32_t SendRequest(const char* service, const char* tag, std::string_view destination,
                       const MessageContainer& body);

  uint32_t HandleLogin(const IncomingEnvelope& envelope);
  // `login_answer`: the reply to the login itself (not to a status check), which alone ends
  // the login's time-out.
  uint32_t OnUserLoggedin(const MessageContainer& body, bool login_answer);
  uint32_t OnUserLoggedout(const MessageContainer& body);
  uint32_t OnAutoLoginChanged(const MessageContainer& body);
  uint32_t HandleEndpointReg(const IncomingEnvelope& envelope);
  uint32_t OnEndpointRegistered(const MessageContainer& body);
  uint32_t OnKillEndpoint();
  // Sends "LoginUser" with the kept values, or registers first without a key.
  int SendLogin();
  // The login is over: the kept password is wiped.
  void EndLogin();
  // The stop's logout: sent when the automatic login is off and the link is up; then waits
  // (at most the grace) for the broker's answer so the request is not cut off.
  void LogoutAtStop();
  uint32_t OnLoginReturned(const IncomingEnvelope& envelope);
  uint32_t HandlePing(const IncomingEnvelope& envelope);
  // "USER_PRESENCE"; `detail` := the reply's id for the final report.
  uint32_t HandlePresence(const IncomingEnvelope& envelope, intptr_t& detail);
  // Timer 20: the presence of the book, and the list asked for while it was empty.
  void RefreshPresence();
  // Timer 21: one unknown user's registration details.
  void AskUserDetails();
  uint32_t HandleChat(const IncomingEnvelope& envelope);
  uint32_t HandleNetConfig(const IncomingEnvelope& envelope);
  uint32_t OnUpdateConfiguration(MessageContainer& body, std::string_view source_service);
  uint32_t OnRedirectTo(const MessageContainer& body);
  bool HasServerProperties() const;
  // The node command "Property": [name, value] sent as an endpoint property.
  int OnPropertyCommand(int op, kx::Variant* value);
  // "CONFERENCE" and "MULTI_CONFERENCE" from a broker.
  uint32_t HandleConference(const IncomingEnvelope& envelope);
  uint32_t OnConferenceCreated(const MessageContainer& body);
  uint32_t OnInvite(const MessageContainer& body);
  uint32_t OnAccept(const MessageContainer& body);
  uint32_t OnReject(const MessageContainer& body);
  uint32_t OnConferenceDeleted(const MessageContainer& body);
  uint32_t OnSenderConnected(const MessageContainer& body);
  // Group conferences ("MULTI_CONFERENCE" answers come here too).
  uint32_t OnJoinAnswer(const MessageContainer& body);
  uint32_t OnReqInvite(const MessageContainer& body);
  uint32_t OnInviteToMulti(const MessageContainer& body);
  uint32_t OnReceiverConnected(const MessageContainer& body);
  // A group request to `broker`, answered in "MULTI_CONFERENCE"; the message id or 0.
  uint32_t SendGroupRequest(std::string_view broker, const MessageContainer& body);
  // The own capabilities with "AudioSnd" as a blob (empty when it cannot be built).
  std::vector<uint8_t> OwnCapsBlob(int32_t audio_send);
  // A new participant's stream, connected (or started on direct UDP); null when it failed.
  // On the receivers' thread.
  std::unique_ptr<ReceiveChannel> OpenParticipantStream(const ParticipantRecord& record);
  // The table of the current conference.
  const PeerConnectionTable& CurrentPeers() const;
  PeerConnectionTable& CurrentPeers();
  // The users of the participants list (list 7).
  int ParticipantCount();
  void SetConferenceTimerActions();
  // A "CONFERENCE" request to `broker`; the message id, 0 when it could not go.
  uint32_t SendConferenceRequest(std::string_view broker, const char* tag,
                                 const MessageContainer& body, uint32_t time_to_live_ms);
  // Where requests about the slot's conference go: the broker in its name, else the home one.
  std::string BrokerOf(const ConferenceRecord& slot) const;
  // The own capabilities with "AudioSnd" for the request about to go.
  void AddOwnCaps(MessageContainer& body, int32_t audio_send);
  // The slot emptied for its next use (under the session lock): its peer speaks no more, and
  // the ways stored for that peer are deleted.
  void ResetSlot(std::size_t index);
  // The call of the slot is over: the slot emptied; the current conference, its participants
  // list and the own call's answer timer end with it; the transport forgets its broker.
  void ClearConferenceSlot(std::size_t index);
  // Deletes the stored ways of a former peer, unless they are the own endpoint's, a broker's
  // or those of a peer that another slot still names.
  void ForgetPeerWays(const std::string& peer);
  // Sends "Hangup" for slot 0's or slot 1's conference (timer 11 or 12; state +8).
  void HangupSlot(std::size_t index);
  // The user answered the invitation: it is neither shown nor probed any more.
  void EndInvitation();
  // Accept once an invitation is known to wait (also the invitation that answers the own
  // request to be invited, which the user is not asked about).
  int AnswerInvitation();
  // Reports a call added to history list `kind`.
  void NoteCall(std::string_view user, int32_t kind);
  // Starts the channels of the current slot by connect type; false when a start refused.
  bool StartMediaChannels(ConnectType type, const std::string& name, const std::string& target,
                          const std::string& own_user, const std::string& other_user,
                          kx::Event& send_done, kx::Event& receive_done);
  bool MediaConnected(ConnectType type);
  void ResetMediaChannels(std::size_t index);
  // The first PostStatus step for a time-out; `code` becomes what is reported.
  void OnTimeout(uint32_t& code);

  // The direct path. The "CONFERENCE" methods of it check their senders themselves (the
  // broker for "UserAccessibleOn", the slot's peer for the others): kOther for any other
  // method or an unreadable body, kDropped for a sender that may not speak, else kTaken with
  // `code` to report.
  enum class DirectTake { kOther, kDropped, kTaken };
  DirectTake HandleDirectConference(const IncomingEnvelope& envelope, uint32_t& code);
  uint32_t OnUserAccessibleOn(const MessageContainer& body);
  uint32_t OnPeerRegistrationInfo(const MessageContainer& body);
  uint32_t OnPeerConfigurationUpdated(const MessageContainer& body);
  uint32_t HandleClient(const IncomingEnvelope& envelope);
  // The slot the direct path concerns: the incoming call while its probe runs, else the own.
  std::size_t DirectSlot() const;
  // The slot's peer endpoint when the broker named it for the slot's conference, else "".
  const std::string& NamedPeer(std::size_t index) const;
  // Starts the ping of a slot's peer on a thread of its own; the answer comes back as
  // kMsgPeerPinged. False when no session thread runs (or no thread could be made).
  bool StartPeerPing(std::size_t index, uint64_t ping, std::vector<EndpointRecord> addresses);
  // What the ping `ping` of slot `index` found, unless the call moved on since; the code to
  // report.
  uint32_t TakePeerPing(std::size_t index, uint64_t ping,
                        const std::vector<EndpointRecord>& answered);
  // A PeerPingAnswer posted back to the session thread.
  void OnPeerPinged(kx::Message& message);
  // The hosts the caller announced with its proof from which it also pinged this endpoint:
  // where its streams will come from.
  std::vector<EndpointRecord> CallerHostsProven(const MessageContainer& proof);
  // The answered ways become the peer's only stored connect entries. False when nothing was
  // stored.
  bool StorePeerWays(const std::string& peer_endpoint, const std::vector<EndpointRecord>& ways);
  void SendPeerMessage(const char* service, std::string_view peer_endpoint,
                       uint32_t time_to_live_ms, const MessageContainer& body);

  // PostStatus without its link steps: the code into the word, the post, a media connect due;
  // the link state stays as it is.
  void Publish(uint32_t code, intptr_t detail);
  void OnHomeLinksLost();
  void OnHomeLinksBack(uint32_t down_ms);
  // The current call ends with its broker: its media are reset now (the sender and the
  // receivers post their ends), its slot is cleared, and KXE_CALL_STATE follows a little later.
  void EndCallWithBroker();
  // The call-state post that EndCallWithBroker left for later, once its time came.
  void PostPendingCallEnd();

  void SetWord(uint32_t word);
  void SetInputBandwidth(int32_t kbps);
  void FinishRun();

  TransportPort& transport_;
  kx::Clock& clock_;
  kx::Random& random_;
  // The session lock: the own user's texts, rights, auto-login state and the status word.
  mutable kx::CriticalSection lock_;

  // The status block.
  uint32_t status_word_ = 0;
  uint32_t last_code_ = 0;
  ConferenceRecord own_;
  std::array<ConferenceRecord, kConferenceSlots> slots_;
  std::size_t current_slot_ = kIdleSlot;

  KXWindow host_{};
  std::string system_text_;
  std::array<std::string, kDeviceLists> device_lists_;
  std::string direct_x_text_;
  std::string identity_;
  ServerState server_;
  std::string last_conference_name_;
  bool switching_ = false;
  uint16_t listen_port_ = kStoredListenPort;
  std::shared_ptr<ProxyCredentialPrompt> prompt_;
  // Made by Start once the thread runs (it reports its end there); deleted first at the stop.
  // The pointer is set before the exports can reach it and cleared only by the destructor.
  std::unique_ptr<NetworkTest> network_test_;
  // Held by the session thread while it uses the network test (its end and the wizard), and
  // by the destructor while it deletes it.
  std::mutex network_test_mutex_;
  std::vector<uint8_t> stream_tracks_;
  RequestTimerTable timers_;
  // Written under the session lock (the program's thread reads tables under it).
  std::unique_ptr<UserListCache> users_;
  int64_t clock_offset_ticks_ = 0;
  int32_t no_answer_ = 0;
  int32_t servers_tried_ = 0;
  int32_t lost_checks_ = 0;
  bool login_answered_ = false;
  // LoginUser asked for automatic login; a login or registration waits for its answer.
  bool kept_auto_login_ = false;
  bool login_outstanding_ = false;
  // The message id of the last "LoginUser" sent (0 none): only its reply ends timer 2.
  uint32_t login_request_id_ = 0;
  uint32_t logout_grace_ms_ = kLogoutGraceMs;
  // The newest ids of the chat and command queues.
  uint32_t newest_chat_id_ = 0;
  uint32_t newest_command_id_ = 0;

  // The last Connect succeeded: the link is kept alive. Off until the first server is set and
  // after a failed Connect, so an unconnected session sends nothing and reports nothing.
  bool connected_ = false;
  // A Connect ran: the stop takes the transport and the net core down.
  bool transport_used_ = false;
  std::vector<std::string> given_broker_names_;
  uint32_t last_tick_ms_ = 0;
  // EndCallWithBroker's post, and when its call ended.
  bool call_end_pending_ = false;
  uint32_t call_end_ms_ = 0;
  // Calls that came in while a switch was under way.
  std::vector<kx::Message> deferred_calls_;
  // The received chat texts and remote commands (under the session lock).
  ChatQueue chat_queue_;
  ChatQueue command_queue_;
  // The body of the last "SetProps" the service pushed, and the server code it came from
  // (under the session lock).
  MessageContainer server_properties_;
  std::string properties_code_;

  // The media channels' factory: the engine's own unless a test gave one.
  std::unique_ptr<ChannelFactory> own_channels_;
  ChannelFactory* channels_ = nullptr;
  // Set by a hang-up from the program before it is posted, reset when the hang-up runs: a
  // media connect waiting then ends at once.
  kx::Event media_abort_{kx::Event::Mode::kManualReset, false};
  uint32_t media_timeout_ms_ = kMediaConnectTimeoutMs;
  PeerPinger peer_pinger_ = PingPeerAddresses;
  // The conference for which the broker named the peer endpoint of slots 0 and 1.
  std::array<std::string, 2> peer_named_for_;
  // The direct path of slots 0 and 1 in their current set-up: the conference whose peer's
  // addresses were taken (once per set-up), the hosts the peer announced through a broker,
  // and the ping whose answer is awaited.
  struct DirectPath {
    std::string conference;
    std::vector<std::string> hosts;
    uint64_t ping = 0;
  };
  std::array<DirectPath, 2> direct_paths_;
  uint64_t last_ping_ = 0;
  // The pings under way; joined (briefly) at the stop.
  ThreadGroup peer_pings_;
  std::vector<ExpectedPeer> given_expected_peers_;
};

}  // namespace morvelta
