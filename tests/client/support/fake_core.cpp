/*
 * Answers the core's operations from memory. Most operations add a line to the shared log and at
 * most store their argument; Login, AcceptCall and Hangup do not move the call state, so a test
 * follows them with MoveTo to play the engine's reaction. Events go the other way: the Raise
 * functions and MoveTo call the installed handler directly, on the caller's stack, and do nothing
 * when none is installed. Two operations call back by themselves: Start when it is scripted as
 * incompatible, and Stop, which runs the released hooks.
 */
#include "tests/client/support/fake_core.h"

#include <string_view>
#include <utility>

namespace brisvane::testing {
namespace {

// The transition TKXCore raises for each change of state (0 for one it does not name).
constexpr uint8_t kTransitions[6][6] = {
    {0, 1, 0, 0, 0, 0}, {2, 0, 3, 0, 0, 0}, {0, 4, 0, 5, 0, 0},
    {0, 0, 0, 0, 7, 0}, {0, 0, 0, 0, 0, 8}, {0, 0, 9, 0, 0, 0},
};

// An empty variant becomes empty text, so the line ends at the equals sign as in "WriteSetting
// Locale="; a value that ToString refuses shows as "?" instead of failing the log.
std::string Text(const kx::Variant& value) {
  std::string text;
  if (!value.IsEmpty() && !value.ToString(&text)) text = "?";
  return text;
}

}  // namespace

// The log is kept by reference and must outlive the fake.
FakeCore::FakeCore(CallLog& log) : log_(log) {}

void FakeCore::MoveTo(TKXCallState state) {
  // Moving to the present state raises nothing, so a handler does not see a transition without a
  // change.
  if (state == state_) return;
  // Both states serve as table indexes, the old one as the row and the new one as the column, so
  // each must be below 6.
  const auto transition = static_cast<TKXTransition>(kTransitions[state_][state]);
  // Stored before the handler runs, so that a handler asking State() already gets the new state.
  state_ = state;
  if (on_mode_) on_mode_(transition);
}

void FakeCore::RaiseWarning(TWarningNotify warning) {
  if (on_warning_) on_warning_(warning);
}

void FakeCore::RaiseCallBreak(TCallBreakReason reason) {
  // Set directly, not through MoveTo: the program hears of the break alone, with no mode change
  // before it. From any other state the break leaves the state as it is.
  if (state_ == csCalling) state_ = csLoggedIn;
  if (on_break_) on_break_(reason);
}

void FakeCore::RaiseIncomming(bool start, TInviteType type) {
  if (on_incomming_) on_incomming_(start, type);
}

void FakeCore::RaiseCommand(const QByteArray& text, const std::string& user) {
  if (on_command_) on_command_(text, user);
}

void FakeCore::RaiseUserDetail(const std::string& id) {
  if (on_detail_) on_detail_(id);
}

// Records every request as "op path", the refused ones too. The operation number takes no part in
// the answer; only the end of the path does, so the capability is answered under any node.
int FakeCore::Process(int op, const std::string& path, kx::Variant* value) {
  processes_.push_back(std::to_string(op) + " " + path);
  static constexpr std::string_view kCapability = "Render\\GetCapability";
  // A request for the capability without a place for the value falls through to the 4 below.
  if (value != nullptr && path.ends_with(kCapability)) {
    *value = kx::Variant::Int(render_capability ? 1 : 0);
    return 0;
  }
  // Otherwise as an engine that is not started: the device components show no devices.
  return 4;
}

void FakeCore::RegisterClient(CoreClient* client) { listeners_.push_back(client); }

// Removes every entry equal to the client; one that was not registered changes nothing.
void FakeCore::UnregisterClient(CoreClient* client) { std::erase(listeners_, client); }

void FakeCore::AddEngineReleasedHook(std::function<void()> hook) {
  released_hooks_.push_back(std::move(hook));
}

void FakeCore::Start(const std::string& serv, const std::string& serv_ip, const std::string& port,
                     const std::string& file_name) {
  // Logged ahead of the version check, so a refused start is seen as well. The bars keep empty
  // arguments visible: "Start a||80|" has an empty second and fourth one.
  log_.Add("Start " + serv + "|" + serv_ip + "|" + port + "|" + file_name);
  if (start_incompatible) {
    // The warning handler runs inside Start, while Started() still has its former value.
    RaiseWarning(wnIncompatibleCore);
    return;
  }
  started_ = true;
}

void FakeCore::Stop() {
  log_.Add("Stop");
  // The fields are reset before the hooks run, so a hook finds the core stopped and offline. No
  // mode change is raised for it.
  started_ = false;
  state_ = csOffline;
  // The hooks stay registered, and a second Stop runs them again. A hook must not add another one,
  // since the loop walks the vector itself.
  for (const auto& hook : released_hooks_) hook();
}

void FakeCore::SetClosing(bool closing) {
  log_.Add(std::string("SetClosing ") + (closing ? "1" : "0"));
  closing_ = closing;
}

void FakeCore::SetSubsystem(TApplicationSubsystem subsystem) {
  log_.Add("SetSubsystem " + std::to_string(subsystem));
}

void FakeCore::SetSkinName(const QString& name) {
  log_.Add("SetSkinName " + name.toStdString());
  skin_name_ = name;
}

void FakeCore::SetHistory(const std::vector<std::string>& history) {
  // Each item follows after one space; an empty history leaves the bare word "SetHistory".
  std::string entry = "SetHistory";
  for (const std::string& item : history) entry += " " + item;
  log_.Add(entry);
  history_ = history;
}

void FakeCore::SetCurrentServer(int index) {
  log_.Add("SetCurrentServer " + std::to_string(index));
  current_server_ = index;
}

void FakeCore::SetPlayVolume(int value) { play_volume_ = value; }

void FakeCore::LoadAudioRenderDevices() {}

void FakeCore::SetCurrentAudioRender(int index) { current_render_ = index; }

void FakeCore::SetSendVideo(bool value) {
  log_.Add(std::string("SetSendVideo ") + (value ? "1" : "0"));
  // Becomes 0 or 1 here and does not return to -1, which stands for a value not yet set.
  send_video_ = value ? 1 : 0;
}

void FakeCore::SetSendAudio(bool value) {
  log_.Add(std::string("SetSendAudio ") + (value ? "1" : "0"));
  send_audio_ = value ? 1 : 0;
}

// Accepts every login at once and leaves the state and logging_in alone.
bool FakeCore::Login(const QString& user_name, const QString& password, bool auto_login) {
  // The password never enters the log.
  log_.Add("Login " + user_name.toStdString() + " " + (auto_login ? "1" : "0"));
  // Kept apart for LastPassword, where a test can check it.
  last_password_ = password;
  return true;
}

void FakeCore::Logout() { log_.Add("Logout"); }

bool FakeCore::ReadUserInfo(const std::string& user_id, TUserInfo* info) {
  const auto it = users.find(user_id);
  // An unknown user leaves *info as it was. A null info makes the call a plain check of existence.
  if (it == users.end()) return false;
  if (info != nullptr) *info = it->second;
  return true;
}

void FakeCore::Call(const std::string& callee, const std::string& password, TConferenceType type) {
  // The password appears only when there is one: "Call bob@demo 0" without, "Call bob@demo pw 0"
  // with.
  log_.Add("Call " + callee + (password.empty() ? "" : " " + password) + " " +
           std::to_string(type));
}

void FakeCore::AcceptCall(bool multi) {
  log_.Add(std::string("AcceptCall ") + (multi ? "1" : "0"));
}

int FakeCore::RejectCall() {
  log_.Add("RejectCall");
  return 0;
}

void FakeCore::Hangup() { log_.Add("Hangup"); }

void FakeCore::Invite(const std::string& user_id) { log_.Add("Invite " + user_id); }

void FakeCore::SendCommand(const std::string& command, const std::string& user_id) {
  // Without a user the line ends after the command, with no trailing space.
  log_.Add("SendCommand " + command + (user_id.empty() ? "" : " " + user_id));
}

void FakeCore::RequestEcho(bool off) { log_.Add(std::string("RequestEcho ") + (off ? "1" : "0")); }

void FakeCore::ConnectSender(bool* audio_on, bool* video_on) {
  // Both pointers are written without a check, so the caller must pass two valid ones.
  log_.Add("ConnectSender");
  *audio_on = peer_takes_audio;
  *video_on = peer_takes_video;
}

void FakeCore::DisconnectSender() { log_.Add("DisconnectSender"); }

bool FakeCore::ConnectReceiver(IVideoPanel* /*panel*/) {
  log_.Add("ConnectReceiver");
  return false;
}

void FakeCore::DisconnectReceiver() { log_.Add("DisconnectReceiver"); }

void FakeCore::GetTraffic(int* sent, int* received) {
  *sent = sent_bytes;
  *received = received_bytes;
}

int FakeCore::GetReceiverState(int /*index*/, std::string* name) {
  if (name != nullptr) name->clear();
  return 0;
}

void FakeCore::SetSaturation(int value) { log_.Add("SetSaturation " + std::to_string(value)); }

void FakeCore::PrepareAudio() { log_.Add("PrepareAudio"); }

void FakeCore::GetProxySettings() {}

int FakeCore::GetProxyNetMode() { return 0; }

void FakeCore::SetProxyDialog(const KXWindow* window) {
  log_.Add(window != nullptr ? "SetProxyDialog" : "SetProxyDialog none");
}

void FakeCore::ProxyDialogEnd(int result) { log_.Add("ProxyDialogEnd " + std::to_string(result)); }

void FakeCore::WriteSetting(const std::string& name, const kx::Variant& value) {
  log_.Add("WriteSetting " + name + "=" + Text(value));
  // Stored under the full name with its type, for a later ReadSetting of the same name.
  settings[name] = value;
}

void FakeCore::ReadSetting(const std::string& name, bool as_string, kx::Variant* value) {
  *value = as_string ? kx::Variant::Bstr("") : kx::Variant::UI1(0);
  // A stored value replaces the default as it was written, with its own type; as_string then has
  // no effect, since it only chooses between the empty string and the zero byte.
  const auto it = settings.find(name);
  if (it != settings.end()) *value = it->second;
}

std::string FakeCore::GetProperty(const std::string& name) {
  const auto it = properties.find(name);
  // A name that is not set reads the same as one set to empty text.
  return it == properties.end() ? std::string() : it->second;
}

// Like the other book requests, answers 1 at once and raises no event.
int FakeCore::BookRequestList(int kind) {
  log_.Add("BookRequestList " + std::to_string(kind));
  return 1;
}

int FakeCore::BookAddUser(const std::string& user_id) {
  log_.Add("BookAddUser " + user_id);
  return 1;
}

int FakeCore::BookDeleteUser(const std::string& user_id) {
  log_.Add("BookDeleteUser " + user_id);
  return 1;
}

int FakeCore::BookSearch(const QString& condition) {
  log_.Add("BookSearch " + condition.toStdString());
  return 1;
}

int FakeCore::BookAddByAddress(const std::string& address) {
  log_.Add("BookAddByAddress " + address);
  return 1;
}

}  // namespace brisvane::testing
