/*
 * Each override makes one call of the same name on the core given at construction and passes back
 * its result, on the caller's thread and with no locking or checks of its own. The wrapper's one
 * piece of state is that reference, so flags, lists and handlers live in the wrapped core and look
 * the same through either object. A derived class replaces the methods it cares about and
 * continues to the real core through core_. Calls the wrapped core makes on itself don't come back
 * through the wrapper, so an override sees just the calls made on the wrapper.
 */
#pragma once

// An ICore that hands every call to another core; tests derive from it to note or change a
// few calls of a real TKXCore.

#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "client/components/core/icore.h"

namespace brisvane::testing {

// A pure virtual added to ICore needs a forward here, or this class turns abstract and tests that
// create it stop compiling. A virtual with a default body gives no such error: without a forward,
// ICore's default would run and the wrapped core would not hear the call.
class ForwardingCore : public ICore {
 public:
  // Keeps a reference and takes no ownership, so the wrapped core must outlive the wrapper. To put
  // one wrapper around another, pass the inner one as an ICore&; for an argument typed
  // ForwardingCore the copy constructor is the closer match.
  explicit ForwardingCore(ICore& core) : core_(core) {}

  // The caller's pointer goes through unchanged, so an override can look at the value before the
  // forwarded call and at what the core left there after it.
  int Process(int op, const std::string& path, kx::Variant* value) override {
    return core_.Process(op, path, value);
  }
  // The wrapped core gets the client itself, so what it tells the client does not pass through
  // here. Removal has to reach the same core with the same pointer.
  void RegisterClient(CoreClient* client) override { core_.RegisterClient(client); }
  void UnregisterClient(CoreClient* client) override { core_.UnregisterClient(client); }
  void AddEngineReleasedHook(std::function<void()> hook) override {
    // The move leaves the parameter unspecified, so an override that also wants the hook must copy
    // it before forwarding. The same holds for the handler setters below.
    core_.AddEngineReleasedHook(std::move(hook));
  }
  const KXWindow* Window() const override { return core_.Window(); }
  void Start(const std::string& serv, const std::string& serv_ip, const std::string& port,
             const std::string& file_name) override {
    core_.Start(serv, serv_ip, port, file_name);
  }
  // The wrapper has no destructor that stops the core; whoever started it still has to call this.
  void Stop() override { core_.Stop(); }
  bool Started() const override { return core_.Started(); }
  void SetApplicationInfo(TApplicationInfo* info) override { core_.SetApplicationInfo(info); }
  bool Closing() const override { return core_.Closing(); }
  void SetClosing(bool closing) override { core_.SetClosing(closing); }
  // The handler is called by the wrapped core directly. To watch the event, an override can
  // forward a function that notes it and then calls the original handler.
  void SetOnModeChange(TModeChangeHandler handler) override {
    core_.SetOnModeChange(std::move(handler));
  }
  void SetOnWarning(TWarningHandler handler) override { core_.SetOnWarning(std::move(handler)); }
  void SetOnCallBreak(TCallBreakHandler handler) override {
    core_.SetOnCallBreak(std::move(handler));
  }
  void SetOnIncommingQuery(TIncommingHandler handler) override {
    core_.SetOnIncommingQuery(std::move(handler));
  }
  void SetOnCommand(TCommandHandler handler) override { core_.SetOnCommand(std::move(handler)); }
  void SetOnUserDetail(TUserDetailHandler handler) override {
    core_.SetOnUserDetail(std::move(handler));
  }
  void SetOnUserListReady(TUserListHandler handler) override {
    core_.SetOnUserListReady(std::move(handler));
  }
  void SetOnBookResult(TBookResultHandler handler) override {
    core_.SetOnBookResult(std::move(handler));
  }
  TKXCallState State() const override { return core_.State(); }
  bool LoggingIn() const override { return core_.LoggingIn(); }
  uint8_t EchoState() const override { return core_.EchoState(); }
  // Returned by reference, so an override must return a string that outlives the call, such as a
  // member, and not a temporary.
  const std::string& MyUserName() const override { return core_.MyUserName(); }
  const QString& MyDisplayName() const override { return core_.MyDisplayName(); }
  bool HandShakeSuccess() const override { return core_.HandShakeSuccess(); }
  TConferenceType ConferenceType() const override { return core_.ConferenceType(); }
  bool IsOwner() const override { return core_.IsOwner(); }
  TRights Rights() const override { return core_.Rights(); }
  void SetSubsystem(TApplicationSubsystem subsystem) override { core_.SetSubsystem(subsystem); }
  // Hands out the wrapped core's own mutex, so code that locks through the wrapper and code that
  // locks through the core exclude each other. A separate mutex in an override would end that.
  std::recursive_mutex& UserListLock() override { return core_.UserListLock(); }
  const QString& SkinName() const override { return core_.SkinName(); }
  void SetSkinName(const QString& name) override { core_.SetSkinName(name); }
  // The caller gets a mutable reference and can write to the flags with no further call, so an
  // override notes the access but not the change. History() behaves the same way, while
  // SetHistory() is a call that can be seen.
  TFlagsArray& aFlags() override { return core_.aFlags(); }
  std::vector<std::string>& History() override { return core_.History(); }
  void SetHistory(const std::vector<std::string>& history) override { core_.SetHistory(history); }
  const std::vector<std::string>& ServerList() const override { return core_.ServerList(); }
  int CurrentServer() const override { return core_.CurrentServer(); }
  void SetCurrentServer(int index) override { core_.SetCurrentServer(index); }
  int PlayVolume() const override { return core_.PlayVolume(); }
  void SetPlayVolume(int value) override { core_.SetPlayVolume(value); }
  void LoadAudioRenderDevices() override { core_.LoadAudioRenderDevices(); }
  const std::vector<std::string>& AudioRenderDevices() const override {
    return core_.AudioRenderDevices();
  }
  int CurrentAudioRender() const override { return core_.CurrentAudioRender(); }
  void SetCurrentAudioRender(int index) override { core_.SetCurrentAudioRender(index); }
  bool SendVideo() const override { return core_.SendVideo(); }
  void SetSendVideo(bool value) override { core_.SetSendVideo(value); }
  bool SendAudio() const override { return core_.SendAudio(); }
  void SetSendAudio(bool value) override { core_.SetSendAudio(value); }
  bool DisableScreenSaver() const override { return core_.DisableScreenSaver(); }
  int NetQuality() override { return core_.NetQuality(); }
  bool Login(const QString& user_name, const QString& password, bool auto_login) override {
    return core_.Login(user_name, password, auto_login);
  }
  void Logout() override { core_.Logout(); }
  bool ReadUserInfo(const std::string& user_id, TUserInfo* info) override {
    return core_.ReadUserInfo(user_id, info);
  }
  void Call(const std::string& callee, const std::string& password, TConferenceType type) override {
    core_.Call(callee, password, type);
  }
  void AcceptCall(bool multi) override { core_.AcceptCall(multi); }
  int RejectCall() override { return core_.RejectCall(); }
  void Hangup() override { core_.Hangup(); }
  void Invite(const std::string& user_id) override { core_.Invite(user_id); }
  std::string GetOtherID() override { return core_.GetOtherID(); }
  QString GetOtherDisplayName() override { return core_.GetOtherDisplayName(); }
  void SendCommand(const std::string& command, const std::string& user_id) override {
    core_.SendCommand(command, user_id);
  }
  void RequestEcho(bool off) override { core_.RequestEcho(off); }
  void ConnectSender(bool* audio_on, bool* video_on) override {
    core_.ConnectSender(audio_on, video_on);
  }
  void DisconnectSender() override { core_.DisconnectSender(); }
  bool ConnectReceiver(IVideoPanel* panel) override { return core_.ConnectReceiver(panel); }
  void DisconnectReceiver() override { core_.DisconnectReceiver(); }
  void GetTraffic(int* sent, int* received) override { core_.GetTraffic(sent, received); }
  int GetReceiverState(int index, std::string* name) override {
    return core_.GetReceiverState(index, name);
  }
  void SetSaturation(int value) override { core_.SetSaturation(value); }
  void PrepareAudio() override { core_.PrepareAudio(); }
  void GetProxySettings() override { core_.GetProxySettings(); }
  int GetProxyNetMode() override { return core_.GetProxyNetMode(); }
  void SetProxyDialog(const KXWindow* window) override { core_.SetProxyDialog(window); }
  void ProxyDialogEnd(int result) override { core_.ProxyDialogEnd(result); }
  void WriteSetting(const std::string& name, const kx::Variant& value) override {
    core_.WriteSetting(name, value);
  }
  void ReadSetting(const std::string& name, bool as_string, kx::Variant* value) override {
    core_.ReadSetting(name, as_string, value);
  }
  std::string GetProperty(const std::string& name) override { return core_.GetProperty(name); }
  // The book methods forward separately and none goes through another here, so a test that counts
  // all book requests has to override each of them.
  int BookRequestList(int kind) override { return core_.BookRequestList(kind); }
  int BookAddUser(const std::string& user_id) override { return core_.BookAddUser(user_id); }
  int BookDeleteUser(const std::string& user_id) override { return core_.BookDeleteUser(user_id); }
  int BookSearch(const QString& condition) override { return core_.BookSearch(condition); }
  int BookAddByAddress(const std::string& address) override {
    return core_.BookAddByAddress(address);
  }

 protected:
  // Protected so that overrides can reach the real core: core_.Logout() skips the derived class's
  // own Logout(), while a plain Logout() would enter it again.
  ICore& core_;
};

}  // namespace brisvane::testing
