#pragma once

// FakeEngine: an EngineApi for the program's tests. It logs every call with its arguments as
// one line of text, answers from what the test set up (results per export, answers per
// (op, path) of KXProcess, and the data the engine would copy into the caller's buffers, which
// it fills as morvelta.h says), and posts through the KXWindows it was given, from the test
// thread or any other.
//
//   FakeEngine engine;
//   engine.SetProcessAnswer(kOpGet, "Sender\\FPSRate", 0, kx::Variant::I4(25));
//   core.Start(...);
//   EXPECT_EQ(engine.Calls(), (std::vector<std::string>{"KXInterfaceGetVersion(...)", ...}));
//   engine.Post(WM_KX_EVENT, KXS_ONLINE | KXE_LOGIN_STATE, 0);
//
// A call line is the export's name and its arguments: the fake's handle reads `h`, a null
// pointer `null`, texts are quoted, and KXProcess shows its value as kx::Variant prints it.
//
// Threads: the exports are called on one thread (as the program does); Post, PostMedia and Tap
// may come from any thread.

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "client/components/core/engine_api.h"
#include "morvelta/morvelta.h"
#include "platform/variant/variant.h"

namespace brisvane::testing {

class FakeEngine final : public EngineApi {
 public:
  // One user of a list table; a missing text is a null pointer.
  // (Every member has its initializer, so that designated initializers may name only some.)
  struct ListUser {
    std::string user_name{};
    std::optional<std::string> display_name{};
    std::optional<std::string> call_id{};
    intptr_t status = 0;
    std::optional<std::string> time{};
  };
  // A received chat text or command.
  struct ChatText {
    std::string sender{};
    std::string text{};
    int type = 0;
  };

  FakeEngine();
  ~FakeEngine() override;

  KXHandle handle() const;

  std::vector<std::string> Calls() const;
  // The calls of one export (lines that start with its name and "(").
  std::vector<std::string> CallsOf(const std::string& name) const;
  void ClearCalls();

  // What an export answers from now on (the default is 0, except KXInterfaceGetVersion:
  // KX_INTERFACE_VERSION); with several, one per call in order, the last repeating.
  void SetResult(const std::string& name, int result);
  void SetResults(const std::string& name, std::vector<int> results);
  // KXInitialize answers null.
  void FailInitialize() { fail_initialize_ = true; }

  // KXProcess(op, path): the result, and the value written back when it is 0 and given, from
  // now on. Unscripted requests answer 0 and leave the value as it was.
  void SetProcessAnswer(int op, const std::string& path, int result,
                        std::optional<kx::Variant> value = std::nullopt);
  // One more answer after those set: one per call in order, the last repeating.
  void QueueProcessAnswer(int op, const std::string& path, int result,
                          std::optional<kx::Variant> value = std::nullopt);
  // KXProcess(op, path) runs `handler` from now on, which answers and may change the value
  // (or write where an address in it points, as the engine does); it takes the place of the
  // scripted answers.
  void SetProcessHandler(int op, const std::string& path, std::function<int(kx::Variant*)> handler);
  // The values KXProcess was given, in order, for (op, path).
  std::vector<kx::Variant> ProcessValues(int op, const std::string& path) const;

  // Runs inside every later call of the export, after it is logged and before it answers.
  void OnCall(const std::string& name, std::function<void()> hook);

  // Buffers the exports fill.
  std::vector<std::string> history;  // KXGetHistory, at most ten
  KXFlags flags{};                   // KXGetFlags' named fields; the rest reads 0xAB
  std::string skin_name;
  std::vector<std::string> servers;  // KXGetServers' entries, the current code last
  std::string default_server;
  std::string my_user, my_display;
  int account_word = 0;  // KXGetMyName's answer
  int auto_login = -1;   // KXGetAutologin's answer
  std::string other_user, other_display;
  std::map<int, ChatText> chat_texts, command_texts;
  std::map<int, std::vector<ListUser>> user_lists;
  std::map<std::string, std::array<std::string, 7>> user_info;
  std::map<std::string, std::string> properties;
  std::map<int, std::pair<int, std::string>> receiver_states;  // id -> filter, name
  int proxy_type = -1;
  std::string proxy_host, proxy_user, proxy_password;
  uint16_t proxy_port = 0;
  int net_type = 0;
  int net_mode = 0;
  uint16_t manual_port = 0;
  uint16_t default_port = 5050;
  int traffic_sent = 0, traffic_received = 0;
  NetworkTestRecord bwt_record{};

  // What the setters were given last.
  std::vector<std::string> set_history;  // KXSetHistory's ten entries
  std::optional<KXFlags> set_flags;

  // The windows the engine was given (copies, as the engine keeps them).
  std::optional<KXWindow> HostWindow() const;
  std::optional<KXWindow> MediaWindow() const;
  // Posts to the host window (false when there is none).
  bool Post(uint32_t msg, uintptr_t wparam, intptr_t lparam) const;
  // WM_KX_MEDIA KXM_STREAM_ENDED with a malloc'ed copy of `name`, as the engine allocates it.
  bool PostStreamEnded(const std::string& name) const;
  // The media tap as installed now; Tap calls it as an engine thread would (false without).
  bool Tap(int type, int length, const uint8_t* data, const char* stream) const;
  KXTrackCallBack TrackCallback() const;
  void* TrackUser() const;

  // ---- EngineApi ----
  int KXProcess(KXHandle h, int op, const char* path, kx::Variant* value) override;
  int KXInterfaceGetVersion(const char* app_name, const char* client_version) override;
  KXHandle KXInitialize(int* flags, const KXWindow* host, const char* root_name) override;
  void KXRelease(KXHandle h) override;
  int KXSetHistory(KXHandle h,
                   const char entries[KX_HISTORY_ENTRIES][KX_HISTORY_ENTRY_BYTES]) override;
  int KXGetHistory(KXHandle h, char entries[KX_HISTORY_ENTRIES][KX_HISTORY_ENTRY_BYTES]) override;
  int KXSetFlags(KXHandle h, const KXFlags* flags) override;
  int KXGetFlags(KXHandle h, KXFlags* flags) override;
  int KXGetSkinName(KXHandle h, char name[KX_SKIN_NAME_BYTES]) override;
  int KXSetSkinName(KXHandle h, const char* name) override;
  int KXSetCurrentServer(KXHandle h, const char* server_id) override;
  int KXGetMyName(KXHandle h, char user[KX_NAME_BYTES], char display[KX_NAME_BYTES],
                  char third[KX_NAME_BYTES]) override;
  int KXGetAutologin(KXHandle h) override;
  int KXLoginToServer(KXHandle h, const char* name, const char* password, int auto_login) override;
  int KXLogoutServer(KXHandle h) override;
  int KXSetAutologin(KXHandle h, int on) override;
  void KXGetOtherName(KXHandle h, char user[KX_NAME_BYTES], char display[KX_NAME_BYTES],
                      char third[KX_NAME_BYTES]) override;
  int KXAcceptProtocolConnect(KXHandle h) override;
  int KXRejectProtocolConnect(KXHandle h) override;
  int KXHangupProtocolConnect(KXHandle h, int ignored) override;
  int KXAddressBook(KXHandle h, int op, const char* text, int kind) override;
  void KXGetLoggedUsersList(KXHandle h, const KXUserEntry** table, int kind) override;
  int KXReadUserInfo(KXHandle h, const char* user_name,
                     char* const fields[KX_USER_INFO_FIELDS]) override;
  int KXBwtStart(KXHandle h, const KXWindow* test_window) override;
  int KXBwtStop(KXHandle h) override;
  int KXBwtGet(KXHandle h, void* record, int key) override;
  void KXBwtWizardOn(KXHandle h, int on) override;
  int KXSendMessage(KXHandle h, const char* text, const char* recipient) override;
  int KXSendCommand(KXHandle h, const char* text, const char* recipient) override;
  int KXGetChatMessage(KXHandle h, int id, char sender[KX_CHAT_TEXT_BYTES],
                       char text[KX_CHAT_TEXT_BYTES]) override;
  void KXGetCommandMessage(KXHandle h, int id, char sender[KX_CHAT_TEXT_BYTES],
                           char text[KX_CHAT_TEXT_BYTES]) override;
  int KXGetProperty(KXHandle h, const char* name, char value[KX_PROPERTY_BYTES]) override;
  int KXSetDisableDirect(KXHandle h, int value) override;
  int KXForceBicubic(KXHandle h, int on) override;
  int KXSetSaturation(KXHandle h, int value) override;
  int KXSetJitter(KXHandle h, int mode) override;
  int KXSetEchoMode(KXHandle h, int mode) override;
  void* KXSetTrackCallBack(KXHandle h, KXTrackCallBack callback, void* user) override;
  int KXGetServers(KXHandle h, int capacity, char (*entries)[KX_SERVER_ENTRY_BYTES],
                   int* marker) override;
  int KXGetDefaultServer(KXHandle h, char name[KX_DEFAULT_SERVER_BYTES]) override;
  void KXSetServer(KXHandle h, const char* server_id, const char* host_or_file,
                   const char* port) override;
  int KXSetProxySet(const KXProxySet* set) override;
  void KXGetProxySet(const KXProxySet* set) override;
  int KXSetNetType(int type) override;
  int KXSetManualPort(uint16_t* port, int op) override;
  void KXSetProxyNetMode(int* mode) override;
  const KXWindow* KXSetProxyDialog(const KXWindow* window) override;
  int KXProxyDialogEnd(int answer) override;
  int KXStartSender(KXHandle h, int width, int height, int audio_rate) override;
  int KXConnectSender(KXHandle h, const KXWindow* media_window, int low_rate) override;
  void KXStopSender(KXHandle h) override;
  int KXDisconnectSender(KXHandle h) override;
  int KXGetTraffic(KXHandle h, int* sent, int* received) override;
  int KXGetReceiverState(KXHandle h, int event_id, char name[KX_RECEIVER_NAME_BYTES]) override;

 private:
  struct ProcessAnswer {
    int result;
    std::optional<kx::Variant> value;
  };
  // The table KXGetLoggedUsersList hands out for one kind, with the texts it points into.
  struct ListTable {
    std::deque<std::string> texts;
    std::vector<KXUserEntry> rows;
  };

  // Logs the call and runs its hook.
  void Log(const std::string& name, const std::vector<std::string>& arguments);
  int Result(const std::string& name);
  std::string Handle(KXHandle h) const;

  int handle_target_ = 0;
  bool fail_initialize_ = false;
  std::map<std::string, std::deque<int>> results_;
  std::map<std::pair<int, std::string>, std::deque<ProcessAnswer>> process_answers_;
  std::map<std::pair<int, std::string>, std::function<int(kx::Variant*)>> process_handlers_;
  std::map<std::pair<int, std::string>, std::vector<kx::Variant>> process_values_;
  std::map<std::string, std::function<void()>> hooks_;
  std::map<int, ListTable> tables_;

  mutable std::mutex mutex_;  // guards what other threads read
  std::vector<std::string> calls_;
  std::optional<KXWindow> host_window_;
  std::optional<KXWindow> media_window_;
  KXTrackCallBack track_callback_ = nullptr;
  void* track_user_ = nullptr;
};

// A text argument as a call line shows it.
std::string Quote(const char* text);

}  // namespace brisvane::testing
