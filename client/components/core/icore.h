#pragma once

// ICore: what the program's components and forms use of the engine binding. TKXCore
// implements it; components and forms take an ICore&, so that tests may run them over another
// core (FakeCore).
//
// The events are set without the sender (one receiver each; an empty function unassigns):
// "assigned" still matters as TKXCore says (an invitation is rejected without
// OnIncommingQuery).
//
// Threads: the main thread, except Process (see TKXCore) and UserListLock.

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "client/components/core/core_client.h"
#include "client/components/core/core_types.h"
#include "client/components/core/tapplication_info.h"
#include "client/components/core/tflags_array.h"
#include "morvelta/morvelta.h"
#include "platform/variant/variant.h"

namespace brisvane {

class IVideoPanel;

// A list the service sent, as the core copied it; called with the user-list lock held.
using TUserListHandler = std::function<void(uint32_t kind, const std::vector<UserListRow>& list)>;
// The answer to an address-book request: its kind (TBookMessages) and the request's id.
using TBookResultHandler = std::function<void(int32_t kind, int32_t request_id)>;
using TModeChangeHandler = std::function<void(TKXTransition transition)>;
using TWarningHandler = std::function<void(TWarningNotify warning)>;
using TCallBreakHandler = std::function<void(TCallBreakReason reason)>;
using TIncommingHandler = std::function<void(bool start, TInviteType type)>;
// The command text as the engine's UTF-8 bytes.
using TCommandHandler =
    std::function<void(const QByteArray& message, const std::string& user_name)>;
using TUserDetailHandler = std::function<void(const std::string& uid)>;

class ICore {
 public:
  virtual ~ICore() = default;

  // ---- Plumbing ----

  // 4 when the engine is not started; otherwise the engine's result. Any thread while started.
  virtual int Process(int op, const std::string& path, kx::Variant* value) = 0;
  virtual void RegisterClient(CoreClient* client) = 0;
  virtual void UnregisterClient(CoreClient* client) = 0;
  // Run after the engine is released, when no engine thread can use what they free.
  virtual void AddEngineReleasedHook(std::function<void()> hook) = 0;
  // The hidden window the engine posts to.
  virtual const KXWindow* Window() const = 0;

  // ---- Lifecycle ----

  // The program's /serv, /servip, /port and /f switches ("" when absent).
  virtual void Start(const std::string& serv, const std::string& serv_ip, const std::string& port,
                     const std::string& file_name) = 0;
  virtual void Stop() = 0;
  virtual bool Started() const = 0;
  virtual void SetApplicationInfo(TApplicationInfo* info) = 0;
  // From the main window's close on, the engine's news is ignored.
  virtual bool Closing() const = 0;
  virtual void SetClosing(bool closing) = 0;

  // ---- Events ----

  virtual void SetOnModeChange(TModeChangeHandler handler) = 0;
  virtual void SetOnWarning(TWarningHandler handler) = 0;
  virtual void SetOnCallBreak(TCallBreakHandler handler) = 0;
  virtual void SetOnIncommingQuery(TIncommingHandler handler) = 0;
  virtual void SetOnCommand(TCommandHandler handler) = 0;
  virtual void SetOnUserDetail(TUserDetailHandler handler) = 0;
  // Where the lists and the address-book answers go (one receiver each).
  virtual void SetOnUserListReady(TUserListHandler handler) = 0;
  virtual void SetOnBookResult(TBookResultHandler handler) = 0;

  // ---- State ----

  virtual TKXCallState State() const = 0;
  virtual bool LoggingIn() const = 0;
  // 1 echo off, 2 a request awaits its answer, 0 the peer confirmed echo on.
  virtual uint8_t EchoState() const = 0;
  virtual const std::string& MyUserName() const = 0;
  virtual const QString& MyDisplayName() const = 0;
  virtual bool HandShakeSuccess() const = 0;
  virtual TConferenceType ConferenceType() const = 0;
  virtual bool IsOwner() const = 0;
  virtual TRights Rights() const = 0;
  virtual void SetSubsystem(TApplicationSubsystem subsystem) = 0;
  // Taken before any lock of a component, never after one.
  virtual std::recursive_mutex& UserListLock() = 0;

  // ---- Properties kept with the engine ----

  virtual const QString& SkinName() const = 0;
  virtual void SetSkinName(const QString& name) = 0;
  virtual TFlagsArray& aFlags() = 0;
  virtual std::vector<std::string>& History() = 0;
  // The last called ids (the engine keeps the first 9).
  virtual void SetHistory(const std::vector<std::string>& history) = 0;
  virtual const std::vector<std::string>& ServerList() const = 0;
  virtual int CurrentServer() const = 0;
  // Started only, and only for an index of ServerList: the engine connects to it.
  virtual void SetCurrentServer(int index) = 0;
  virtual int PlayVolume() const = 0;
  virtual void SetPlayVolume(int value) = 0;
  virtual void LoadAudioRenderDevices() = 0;
  virtual const std::vector<std::string>& AudioRenderDevices() const = 0;
  virtual int CurrentAudioRender() const = 0;
  // An index of AudioRenderDevices; started only, the engine plays through it.
  virtual void SetCurrentAudioRender(int index) = 0;
  virtual bool SendVideo() const = 0;
  virtual void SetSendVideo(bool value) = 0;
  virtual bool SendAudio() const = 0;
  virtual void SetSendAudio(bool value) = 0;
  virtual bool DisableScreenSaver() const = 0;
  virtual int NetQuality() = 0;

  // ---- Login, calls and commands ----

  // True when the request went out; its outcome arrives as the status bits or a warning.
  virtual bool Login(const QString& user_name, const QString& password, bool auto_login) = 0;
  virtual void Logout() = 0;
  // True when the engine was asked (the details may come later).
  virtual bool ReadUserInfo(const std::string& user_id, TUserInfo* info) = 0;
  virtual void Call(const std::string& callee, const std::string& password,
                    TConferenceType type) = 0;
  virtual void AcceptCall(bool multi) = 0;
  virtual int RejectCall() = 0;
  virtual void Hangup() = 0;
  virtual void Invite(const std::string& user_id) = 0;
  virtual std::string GetOtherID() = 0;
  virtual QString GetOtherDisplayName() = 0;
  virtual void SendCommand(const std::string& command, const std::string& user_id) = 0;
  // Only in csInConference: asks the peer to turn its echo on (off when `off`).
  virtual void RequestEcho(bool off) = 0;

  // ---- Media of a call ----

  virtual void ConnectSender(bool* audio_on, bool* video_on) = 0;
  virtual void DisconnectSender() = 0;
  // True when it FAILED; the panel's renderer is set either way.
  virtual bool ConnectReceiver(IVideoPanel* panel) = 0;
  virtual void DisconnectReceiver() = 0;
  virtual void GetTraffic(int* sent, int* received) = 0;
  // A group participant's filter, 0 for one that left; its name into *name (may be null).
  virtual int GetReceiverState(int index, std::string* name) = 0;
  virtual void SetSaturation(int value) = 0;
  virtual void PrepareAudio() = 0;

  // ---- Network ----

  virtual void GetProxySettings() = 0;
  virtual int GetProxyNetMode() = 0;
  // `window`: the calling form's own mailbox (WM_KX_PROXYAUTH).
  virtual void SetProxyDialog(const KXWindow* window) = 0;
  virtual void ProxyDialogEnd(int result) = 0;

  // ---- Named settings and server properties ----

  virtual void WriteSetting(const std::string& name, const kx::Variant& value) = 0;
  // *value is preset to "" (as_string) or the byte 0, and keeps it when nothing is stored.
  virtual void ReadSetting(const std::string& name, bool as_string, kx::Variant* value) = 0;
  virtual std::string GetProperty(const std::string& name) = 0;

  // ---- Address-book requests: the request's id, 0 when nothing was sent ----

  virtual int BookRequestList(int kind) = 0;
  virtual int BookAddUser(const std::string& user_id) = 0;
  virtual int BookDeleteUser(const std::string& user_id) = 0;
  virtual int BookSearch(const QString& condition) = 0;
  virtual int BookAddByAddress(const std::string& address) = 0;
};

}  // namespace brisvane
