#pragma once

// TKXCore: the program's single view of the engine. It starts and stops the engine, turns the
// engine's posted messages into the call state and the component events, and offers every
// operation the forms and components call. Every call into the engine goes through the
// EngineApi it is given.
//
// The engine posts to a HostMailbox owned here (the hidden window): WM_KX_EVENT carries the
// session's status word, decoded edge by edge against the word remembered from the last one;
// WM_KX_MEDIA the media results. Each message is decoded to its end before the next (a
// handler must not spin a nested event loop; debug builds assert it), inside a catch-all that
// logs, so no exception crosses the Qt event loop.
//
// Events are single-cast callbacks, called with this object first; "assigned" means
// non-empty, which matters: an invitation is rejected without OnIncommingQuery, chat is fetched
// only with OnMessage.
//
// Threads: the main thread owns the object (made once a QCoreApplication exists) and raises
// every event there, except:
// - OnNotifyTrack runs on the engine's send and receive threads, synchronously, for each
//   packet; its buffer is valid only during the call. Each assignment installs a new
//   immutable record (kept until Stop, as an engine thread may still be inside the old one);
// - Process may be called from another thread between Start and Stop (the AVI player's);
// - the user-list copy is read from other threads under UserListLock() (taken before any lock
//   of another component, never after).

#include <QByteArray>
#include <QString>
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "client/components/core/core_client.h"
#include "client/components/core/core_types.h"
#include "client/components/core/engine_api.h"
#include "client/components/core/host_mailbox.h"
#include "client/components/core/icore.h"
#include "client/components/core/tapplication_info.h"
#include "client/components/core/tflags_array.h"
#include "client/components/core/tfp_settings.h"
#include "morvelta/morvelta.h"
#include "platform/variant/variant.h"

namespace brisvane {

class IVideoPanel;
class TKXCore;

using TNotifyWarning = std::function<void(TKXCore& sender, TWarningNotify warning)>;
using TNotifyModeChange = std::function<void(TKXCore& sender, TKXTransition transition)>;
using TNotifyIcomming = std::function<void(TKXCore& sender, bool start, TInviteType type)>;
// Chat and command texts are the engine's UTF-8 bytes; the chat window decodes them.
using TNotifyMessage = std::function<void(TKXCore& sender, bool system, const QByteArray& message,
                                          const std::string& user_name)>;
using TNotifyCommand =
    std::function<void(TKXCore& sender, const QByteArray& message, const std::string& user_name)>;
using TNotifyUserDetail = std::function<void(TKXCore& sender, const std::string& uid)>;
using TNotifyCallBreak = std::function<void(TKXCore& sender, TCallBreakReason reason)>;
using TNotifyTrack = std::function<void(TKXCore& sender, int32_t track, int32_t size,
                                        const uint8_t* buffer, const char* id)>;
// Raised with the user-list lock held.
using TUserListReadyEvent =
    std::function<void(TKXCore& sender, uint32_t kind, const std::vector<UserListRow>& list)>;
using TBookResultEvent = std::function<void(TKXCore& sender, int32_t kind, int32_t request_id)>;

class TKXCore : public ICore {
 public:
  // `engine` outlives this object.
  explicit TKXCore(EngineApi& engine);
  // Stops the engine when still started.
  ~TKXCore() override;
  TKXCore(const TKXCore&) = delete;
  TKXCore& operator=(const TKXCore&) = delete;

  // ---- Lifecycle and plumbing ----

  // The program's /serv, /servip, /port and /f switches ("" when absent). Does nothing
  // without ApplicationInfo or when started already.
  void Start(const std::string& serv, const std::string& serv_ip, const std::string& port,
             const std::string& file_name) override;
  void Stop() override;
  bool Started() const override { return started_.load(std::memory_order_acquire); }

  // 4 without calling the engine when not started; otherwise KXProcess's result. Any thread.
  int Process(int op, const std::string& path, kx::Variant* value) override;

  // Components are kept, not owned, in registration order.
  void RegisterClient(CoreClient* client) override;
  void UnregisterClient(CoreClient* client) override;

  // Run by Stop after KXRelease, when no engine thread can use what they free.
  void AddEngineReleasedHook(std::function<void()> hook) override;

  // The call-state machine: changes State and raises OnModeChange. Throws std::logic_error
  // for csCalling -> csLoggedIn, which only BreakCall makes.
  void SetCallState(TKXCallState state);
  // Only in csCalling: State csLoggedIn (no OnModeChange), then OnCallBreak.
  void BreakCall(TCallBreakReason reason);

  // The hidden window's messages, as the mailbox delivers them.
  void Dispatch(const HostMessage& message);
  void WmKxEvent(const HostMessage& message);
  void WmKxMedia(const HostMessage& message);
  // The hidden window the engine posts to.
  const KXWindow* Window() const override { return mailbox_.window(); }

  // Copies the engine's list `kind` (KXL_*) under the user-list lock.
  void LoadUserList(uint32_t kind);
  std::recursive_mutex& UserListLock() override { return user_list_lock_; }
  // Take UserListLock() around the read.
  const std::vector<UserListRow>& UserList() const { return user_list_; }

  // The media tap the engine calls (user: the installed record).
  static int CoreTrackProc(void* user, int type, int length, const uint8_t* data,
                           const char* stream);

  // ---- State ----

  TKXCallState State() const override { return state_; }
  // Set by the main window when it starts to close; never cleared. From then on no engine
  // message, user list or state change is processed.
  bool Closing() const override { return closing_; }
  void SetClosing(bool closing) override { closing_ = closing_ || closing; }
  bool LoggingIn() const override { return logging_in_; }
  // 1 echo off, 2 a request awaits its answer, 0 the peer confirmed echo on.
  uint8_t EchoState() const override { return echo_state_; }
  const std::string& MyUserName() const override { return my_user_name_; }
  const QString& MyDisplayName() const override { return my_display_name_; }
  const std::string& ConferencePeer() const { return conference_peer_; }
  int CaptureWidth() const { return capture_width_; }
  int CaptureHeight() const { return capture_height_; }
  int CaptureAudioRate() const { return capture_audio_rate_; }

  // ---- Published properties ----

  TApplicationInfo* ApplicationInfo() const { return application_info_; }
  void SetApplicationInfo(TApplicationInfo* info) override { application_info_ = info; }

  TNotifyCallBreak OnCallBreak;
  TNotifyModeChange OnModeChange;
  TNotifyUserDetail OnUserDetail;
  TNotifyCommand OnCommand;
  TNotifyWarning OnWarning;
  TNotifyIcomming OnIncommingQuery;
  TNotifyMessage OnMessage;
  // Installed by the address-book component.
  TUserListReadyEvent OnUserListReady;
  TBookResultEvent OnBookResult;
  // Install the two above without the sender.
  void SetOnUserListReady(TUserListHandler handler) override;
  void SetOnBookResult(TBookResultHandler handler) override;
  // The events above, installed without the sender.
  void SetOnModeChange(TModeChangeHandler handler) override;
  void SetOnWarning(TWarningHandler handler) override;
  void SetOnCallBreak(TCallBreakHandler handler) override;
  void SetOnIncommingQuery(TIncommingHandler handler) override;
  void SetOnCommand(TCommandHandler handler) override;
  void SetOnUserDetail(TUserDetailHandler handler) override;
  const TNotifyTrack& OnNotifyTrack() const { return on_notify_track_; }
  // While started, installs the handler at once (an empty one turns the tap off).
  void SetOnNotifyTrack(TNotifyTrack handler);

  const QString& SkinName() const override { return skin_name_; }
  void SetSkinName(const QString& name) override { skin_name_ = name; }
  bool DirectX() const { return direct_x_; }
  void SetDirectX(bool value) { direct_x_ = value; }
  bool QualityScale() const { return quality_scale_; }
  void SetQualityScale(bool value);
  bool DisableDirect() const { return disable_direct_; }
  void SetDisableDirect(bool value);
  TFlagsArray& aFlags() override { return flags_; }
  const std::vector<std::string>& ServerList() const override { return server_list_; }
  int CurrentServer() const override { return current_server_; }
  void SetCurrentServer(int index) override;
  int DefaultServer() const { return default_server_; }
  bool DefaultServerExist() const { return default_server_ != -1; }
  int PlayVolume() const override;
  void SetPlayVolume(int value) override;
  const std::vector<std::string>& AudioRenderDevices() const override {
    return audio_render_devices_;
  }
  int CurrentAudioRender() const override { return current_audio_render_; }
  void SetCurrentAudioRender(int index) override;
  bool SendVideo() const override { return send_video_; }
  void SetSendVideo(bool value) override;
  bool SendAudio() const override { return send_audio_; }
  void SetSendAudio(bool value) override;
  bool HandShakeSuccess() const override { return hand_shake_success_; }
  std::vector<std::string>& History() override { return history_; }
  void SetHistory(const std::vector<std::string>& history) override { history_ = history; }
  int NetQuality() override;
  TConferenceType ConferenceType() const override { return conference_type_; }
  TAutoLoginMode AutoLogin() const { return auto_login_; }
  void SetAutoLogin(TAutoLoginMode mode);
  bool DisableScreenSaver() const override { return disable_screen_saver_; }
  void SetDisableScreenSaver(bool value) { disable_screen_saver_ = value; }
  bool RunAtStartup() const;
  void SetRunAtStartup(bool value);
  int CurrentPort();
  void SetCurrentPort(int port);
  int DefaultPort() const { return default_port_; }
  TApplicationSubsystem Subsystem() const { return subsystem_; }
  void SetSubsystem(TApplicationSubsystem subsystem) override { subsystem_ = subsystem; }
  TRights Rights() const override { return rights_; }
  bool Jitter() const { return jitter_; }
  void SetJitter(bool value);
  int OutBandwidth();
  void SetOutBandwidth(int kbits);
  int InBandwidth();
  void SetInBandwidth(int kbits);
  bool IsOwner() const override { return is_owner_; }
  int FPSRate();
  void SetFPSRate(int rate);
  TFPSettings& FPOptions() { return fp_options_; }

  // ---- Login and account ----

  // True when the request went out; its outcome arrives as the status bits or a warning.
  bool Login(const QString& user_name, const QString& password, bool auto_login) override;
  void Logout() override;
  // The account check when the logged-in bit rises: true when the account fits Subsystem.
  bool ReadMyInfo();
  void ClearMyInfo();
  // True when the engine was asked (it may answer later with the details).
  bool ReadUserInfo(const std::string& user_id, TUserInfo* info) override;

  // ---- Calls ----

  void Call(const std::string& callee, const std::string& password, TConferenceType type) override;
  void AcceptCall(bool multi) override;
  // KXRejectProtocolConnect's result; -1 when not started.
  int RejectCall() override;
  void Hangup() override;
  void Invite(const std::string& user_id) override;
  std::string GetOtherID() override;
  QString GetOtherDisplayName() override;

  // ---- Chat and remote commands ----

  void SendChatMessage(const QString& text);
  void SendCommand(const std::string& command, const std::string& user_id) override;
  // Only in csInConference: asks the peer to turn its echo on (off when `off`).
  void RequestEcho(bool off) override;
  void SetEchoMode(int mode);

  // ---- Address book (request ids; 0 when nothing was sent) ----

  int BookRequestList(int kind) override;
  int BookAddUser(const std::string& user_id) override;
  int BookDeleteUser(const std::string& user_id) override;
  int BookSearch(const QString& condition) override;
  int BookAddByAddress(const std::string& address) override;
  void QueryUserStatus(const std::string& user_id);

  // ---- Media of a one-to-one call ----

  void ConnectSender(bool* audio_on, bool* video_on) override;
  void DisconnectSender() override;
  // True when it FAILED (as the forms expect); the panel's renderer is set either way.
  bool ConnectReceiver(IVideoPanel* panel) override;
  void DisconnectReceiver() override;
  void QueryKey();
  void GetTraffic(int* sent, int* received) override;
  TMediaFormat GetMyFormat();
  TMediaFormat GetOtherFormat();
  // The participant's filter, 0 for one that left; its name into *name (may be null).
  int GetReceiverState(int index, std::string* name) override;
  void SetSaturation(int value) override;

  // ---- Audio devices and sounds ----

  void LoadAudioRenderDevices() override;
  // True when it FAILED (as the forms expect).
  bool StartTestPlayback();
  void StopTestPlayback();
  void PrepareAudio() override;

  // ---- Servers and network ----

  void SetServer(const std::string& serv, const std::string& serv_ip, const std::string& port,
                 const std::string& file_name);
  std::string GetDefaultServerName();
  void SelectDefaultServer();
  // KXSetManualPort's result; -1 when not started.
  int ManualPort(uint16_t* port, int mode);
  int UseDefaultPort();
  void GetProxySettings() override;
  void SetProxySettings();
  int GetProxyNetMode() override;
  void SetProxyNetMode();
  // `window`: the calling form's own mailbox (WM_KX_PROXYAUTH).
  void SetProxyDialog(const KXWindow* window) override;
  void ProxyDialogEnd(int result) override;
  int GetNetType();
  // Throws std::out_of_range above 5.
  void SetNetType(int value);
  // `window`: the calling form's own mailbox (WM_KX_NETTEST). KXBwtStart's result; 4 when
  // not started.
  int BwtStart(const KXWindow* window);
  void BwtStop();
  // KXBwtGet's result; 1 when not started.
  int BwtGet(NetworkTestRecord* record, int key);
  void SetBwtWizard(bool on);

  // ---- Named settings and server properties ----

  void WriteSetting(const std::string& name, const kx::Variant& value) override;
  // *value is preset to "" (as_string) or the byte 0, and keeps it when nothing is stored.
  void ReadSetting(const std::string& name, bool as_string, kx::Variant* value) override;
  void SetProperty(const std::string& name, const std::string& value);
  std::string GetProperty(const std::string& name) override;

 private:
  friend class TKXCoreTestAccess;

  // One installed OnNotifyTrack, immutable once the engine has it.
  struct TrackRecord {
    TKXCore* core;
    TNotifyTrack handler;
  };

  KXHandle handle() const { return handle_.load(std::memory_order_acquire); }
  void Warn(TWarningNotify warning);
  void InstallTrackHandler();
  void ReadCaptureFormat();
  void ReadFlags();
  void ReadHistory();
  void FindDefaultServer();
  void DecodeStatus(uint32_t word, intptr_t lparam);
  void TakeChat(intptr_t lparam);
  void TakeCommand(intptr_t lparam);
  void ActOnEvent(uint32_t number, intptr_t lparam);
  void ListReady(uint32_t kind);
  template <class Listener, class Fn>
  void TellListeners(Fn call);
  std::string PeerPath(const char* below);

  EngineApi& engine_;
  HostMailbox mailbox_;
  std::atomic<KXHandle> handle_{nullptr};
  std::atomic<bool> started_{false};
  bool dispatching_ = false;

  TKXCallState state_ = csOffline;
  uint32_t remembered_ = 0;
  bool closing_ = false;
  bool logging_in_ = false;
  // An account refused at login: its logged-in bit is not news until a word drops it.
  bool account_refused_ = false;
  uint8_t echo_state_ = 1;
  std::string my_user_name_;
  QString my_display_name_;
  std::string conference_peer_;
  int capture_width_ = 320;
  int capture_height_ = 240;
  int capture_audio_rate_ = 8000;
  int play_volume_ = 0;
  bool test_playback_ = false;

  TApplicationInfo* application_info_ = nullptr;
  std::vector<CoreClient*> listeners_;
  std::vector<std::function<void()>> engine_released_hooks_;
  TNotifyTrack on_notify_track_;
  std::vector<std::unique_ptr<TrackRecord>> track_records_;

  std::recursive_mutex user_list_lock_;
  std::vector<UserListRow> user_list_;

  QString skin_name_;
  bool direct_x_ = false;
  bool quality_scale_ = false;
  bool disable_direct_ = false;
  TFlagsArray flags_;
  std::vector<std::string> server_list_;
  int current_server_ = -1;
  int default_server_ = -1;
  std::vector<std::string> audio_render_devices_;
  int current_audio_render_ = 0;
  bool send_video_ = false;
  bool send_audio_ = false;
  bool hand_shake_success_ = false;
  std::vector<std::string> history_;
  TConferenceType conference_type_ = ctPrivate;
  TAutoLoginMode auto_login_ = amUnsupported;
  bool disable_screen_saver_ = false;
  int current_port_ = -1;
  int default_port_ = 0;
  TApplicationSubsystem subsystem_ = asCommunicator;
  TRights rights_ = 0;
  bool jitter_ = false;
  bool is_owner_ = false;
  TFPSettings fp_options_;
};

template <class Listener, class Fn>
void TKXCore::TellListeners(Fn call) {
  const std::vector<CoreClient*> listeners = listeners_;
  for (CoreClient* client : listeners) {
    // A listener may unregister another during the walk.
    if (std::find(listeners_.begin(), listeners_.end(), client) == listeners_.end()) continue;
    if (auto* listener = dynamic_cast<Listener*>(client)) call(*listener);
  }
}

}  // namespace brisvane
