/*
 * Holds the core's whole state in plain fields, split by who changes them. The test writes the
 * public ones directly and the getters hand them out as they are; the private ones change through
 * the ICore setters, through MoveTo and SetState, or stay at their initial values. Each SetOn
 * function fills a single slot, so a new handler replaces the former one and an empty one takes it
 * off. A usual test installs the program's handlers first, then raises events and compares the
 * log.
 */
#pragma once

// FakeCore: an ICore whose state a test sets and whose events it raises, and that notes every
// operation the forms ask of it in the shared call log ("Call bob@demo 0", "Hangup",
// "WriteSetting Locale=", ...). Named settings, server properties, flags and history are kept
// in memory, so what a closing window writes comes back to the next. The device requests of
// the slots are noted apart (Processes), not in the call log; only the renderer's capability
// is answered, the others as by an engine that is not started.
//
// Threads: the main thread.

#include <QByteArray>
#include <QString>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "client/components/core/icore.h"
#include "tests/client/support/call_log.h"

namespace brisvane::testing {

// Several getters return references or pointers into this object, so whatever keeps one must not
// outlive the fake.
class FakeCore final : public ICore {
 public:
  // The log is borrowed, not owned. Passing the same one to other fakes is what puts their lines
  // in one order.
  explicit FakeCore(CallLog& log);

  // ---- What the test scripts ----

  bool render_capability = true;
  // Start raises the version mismatch instead of starting.
  bool start_incompatible = false;
  // Filled by WriteSetting and by the test alike; an entry put here beforehand acts as one saved
  // by an earlier run.
  std::map<std::string, kx::Variant> settings;
  // Read by GetProperty; names left out give empty text.
  std::map<std::string, std::string> properties;
  // ReadUserInfo answers these.
  std::map<std::string, TUserInfo> users;
  // The other party is reported whatever the call state is, also when offline.
  std::string other_id = "bob";
  QString other_display_name = "Bob";
  std::string my_user_name = "alice";
  QString my_display_name = "Alice";
  TRights rights = 0;
  TConferenceType conference_type = ctPrivate;
  bool is_owner = false;
  bool hand_shake = false;
  // Login does not set it; a test that needs the program to see a login under way does so itself.
  bool logging_in = false;
  // RequestEcho is only logged and leaves this value alone, so a test changes it to show the
  // effect of a request.
  uint8_t echo_state = 1;
  // GetTraffic copies these two totals as they stand and does not advance them.
  int sent_bytes = 0;
  int received_bytes = 0;
  int net_quality = 0;
  bool disable_screen_saver = false;
  // What ConnectSender answers.
  bool peer_takes_audio = true;
  bool peer_takes_video = true;

  // ---- Raising what the engine reports ----

  // Changes the state as TKXCore does and raises the transition (0 for a change it refuses).
  void MoveTo(TKXCallState state);
  // Only the state, without an event.
  void SetState(TKXCallState state) { state_ = state; }
  // The handler has returned by the time this does, so a test can assert right after the call.
  void RaiseWarning(TWarningNotify warning);
  // From csCalling the state falls back to csLoggedIn first, as TKXCore's BreakCall does.
  void RaiseCallBreak(TCallBreakReason reason);
  void RaiseIncomming(bool start, TInviteType type);
  void RaiseCommand(const QByteArray& text, const std::string& user);
  void RaiseUserDetail(const std::string& id);
  // False before a handler is installed and again after an empty one is set, which lets a test see
  // that the program took its handler off.
  bool IncommingAssigned() const { return static_cast<bool>(on_incomming_); }

  // One entry a request, written as "op path", in the order they came.
  const std::vector<std::string>& Processes() const { return processes_; }
  // Null until the program has passed its record.
  const TApplicationInfo* Info() const { return info_; }
  const QString& LastPassword() const { return last_password_; }
  // Gives the raw value: -1 when SetSendVideo was not called, else 0 or 1. SendVideo() answers
  // false for both -1 and 0, so only this one tells "not set" from "off".
  int SendVideoValue() const { return send_video_; }
  int SendAudioValue() const { return send_audio_; }

  // ---- ICore ----

  int Process(int op, const std::string& path, kx::Variant* value) override;
  void RegisterClient(CoreClient* client) override;
  void UnregisterClient(CoreClient* client) override;
  void AddEngineReleasedHook(std::function<void()> hook) override;
  // The address of the fake's own record: not null, and the same for the fake's whole life.
  const KXWindow* Window() const override { return &window_; }
  void Start(const std::string& serv, const std::string& serv_ip, const std::string& port,
             const std::string& file_name) override;
  void Stop() override;
  bool Started() const override { return started_; }
  // Keeps the pointer, not a copy, so the record must stay alive while Info() is used.
  void SetApplicationInfo(TApplicationInfo* info) override { info_ = info; }
  bool Closing() const override { return closing_; }
  void SetClosing(bool closing) override;
  void SetOnModeChange(TModeChangeHandler handler) override { on_mode_ = std::move(handler); }
  void SetOnWarning(TWarningHandler handler) override { on_warning_ = std::move(handler); }
  void SetOnCallBreak(TCallBreakHandler handler) override { on_break_ = std::move(handler); }
  void SetOnIncommingQuery(TIncommingHandler handler) override {
    on_incomming_ = std::move(handler);
  }
  void SetOnCommand(TCommandHandler handler) override { on_command_ = std::move(handler); }
  void SetOnUserDetail(TUserDetailHandler handler) override { on_detail_ = std::move(handler); }
  void SetOnUserListReady(TUserListHandler handler) override { on_list_ = std::move(handler); }
  void SetOnBookResult(TBookResultHandler handler) override { on_book_ = std::move(handler); }
  TKXCallState State() const override { return state_; }
  bool LoggingIn() const override { return logging_in; }
  uint8_t EchoState() const override { return echo_state; }
  const std::string& MyUserName() const override { return my_user_name; }
  const QString& MyDisplayName() const override { return my_display_name; }
  bool HandShakeSuccess() const override { return hand_shake; }
  TConferenceType ConferenceType() const override { return conference_type; }
  bool IsOwner() const override { return is_owner; }
  TRights Rights() const override { return rights; }
  void SetSubsystem(TApplicationSubsystem subsystem) override;
  // A real mutex, so code that locks it around the user list runs unchanged, and one thread may
  // lock it repeatedly. The fake does not take it itself.
  std::recursive_mutex& UserListLock() override { return lock_; }
  const QString& SkinName() const override { return skin_name_; }
  void SetSkinName(const QString& name) override;
  // Changes made through this reference reach the stored flags directly and leave no line in the
  // log.
  TFlagsArray& aFlags() override { return flags_; }
  // Writable too: an edit through it is kept but not logged, whereas SetHistory does both.
  std::vector<std::string>& History() override { return history_; }
  void SetHistory(const std::vector<std::string>& history) override;
  const std::vector<std::string>& ServerList() const override { return servers_; }
  int CurrentServer() const override { return current_server_; }
  void SetCurrentServer(int index) override;
  int PlayVolume() const override { return play_volume_; }
  void SetPlayVolume(int value) override;
  void LoadAudioRenderDevices() override;
  const std::vector<std::string>& AudioRenderDevices() const override { return playback_; }
  int CurrentAudioRender() const override { return current_render_; }
  void SetCurrentAudioRender(int index) override;
  // Compares with 1 because the unset value -1 would count as true if converted to bool.
  bool SendVideo() const override { return send_video_ == 1; }
  void SetSendVideo(bool value) override;
  bool SendAudio() const override { return send_audio_ == 1; }
  void SetSendAudio(bool value) override;
  bool DisableScreenSaver() const override { return disable_screen_saver; }
  int NetQuality() override { return net_quality; }
  bool Login(const QString& user_name, const QString& password, bool auto_login) override;
  void Logout() override;
  bool ReadUserInfo(const std::string& user_id, TUserInfo* info) override;
  void Call(const std::string& callee, const std::string& password, TConferenceType type) override;
  void AcceptCall(bool multi) override;
  int RejectCall() override;
  void Hangup() override;
  void Invite(const std::string& user_id) override;
  std::string GetOtherID() override { return other_id; }
  QString GetOtherDisplayName() override { return other_display_name; }
  void SendCommand(const std::string& command, const std::string& user_id) override;
  void RequestEcho(bool off) override;
  void ConnectSender(bool* audio_on, bool* video_on) override;
  void DisconnectSender() override;
  bool ConnectReceiver(IVideoPanel* panel) override;
  void DisconnectReceiver() override;
  void GetTraffic(int* sent, int* received) override;
  int GetReceiverState(int index, std::string* name) override;
  void SetSaturation(int value) override;
  void PrepareAudio() override;
  void GetProxySettings() override;
  int GetProxyNetMode() override;
  void SetProxyDialog(const KXWindow* window) override;
  void ProxyDialogEnd(int result) override;
  void WriteSetting(const std::string& name, const kx::Variant& value) override;
  void ReadSetting(const std::string& name, bool as_string, kx::Variant* value) override;
  std::string GetProperty(const std::string& name) override;
  int BookRequestList(int kind) override;
  int BookAddUser(const std::string& user_id) override;
  int BookDeleteUser(const std::string& user_id) override;
  int BookSearch(const QString& condition) override;
  int BookAddByAddress(const std::string& address) override;

 private:
  CallLog& log_;
  KXWindow window_{};
  bool started_ = false;
  bool closing_ = false;
  // Also the row index into the transition table, so it must hold one of the six states the table
  // covers.
  TKXCallState state_ = csOffline;
  TApplicationInfo* info_ = nullptr;
  // Not owned. A client must unregister before it is destroyed, or its pointer stays here.
  std::vector<CoreClient*> listeners_;
  // Run in order of registration at each Stop and not cleared by it.
  std::vector<std::function<void()>> released_hooks_;
  std::vector<std::string> processes_;
  std::recursive_mutex lock_;
  QString skin_name_;
  TFlagsArray flags_;
  std::vector<std::string> history_;
  // A single server, so index 0 is the only one that refers to an entry; SetCurrentServer stores
  // its argument without a range check.
  std::vector<std::string> servers_{"DEMO:1"};
  int current_server_ = 0;
  int play_volume_ = 50;
  // Fixed names, not read from the machine, so the list is the same wherever the tests run.
  // current_render_ is an index into it.
  std::vector<std::string> playback_{"None", "Default"};
  int current_render_ = 0;
  // -1 means not set by the program yet; see SendVideoValue.
  int send_video_ = -1;
  int send_audio_ = -1;
  QString last_password_;
  TModeChangeHandler on_mode_;
  TWarningHandler on_warning_;
  TCallBreakHandler on_break_;
  TIncommingHandler on_incomming_;
  TCommandHandler on_command_;
  TUserDetailHandler on_detail_;
  TUserListHandler on_list_;
  TBookResultHandler on_book_;
};

}  // namespace brisvane::testing
