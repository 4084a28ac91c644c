/*
 * Plays the engine behind its C-style interface. Nearly every entry point first logs its name and
 * arguments, which also runs the hook set for that name, and then answers from a scripted result
 * or from a field the test filled. What the program hands over for callbacks, its host window,
 * media window and track callback, is captured and used later by Post, PostStreamEnded and Tap to
 * play the engine's own messages. The mutex covers the logged calls and these captured items;
 * scripts, hooks and answer fields are not locked, so a test sets them before other threads make
 * calls.
 */
#include "tests/client/support/fake_engine.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace brisvane::testing {
namespace {

// Copies `text` into buffer[0..size), cut to fit, NUL-terminated.
void Fill(char* buffer, size_t size, const std::string& text) {
  // Also keeps size - 1 below from wrapping round when size is 0.
  if (buffer == nullptr || size == 0) return;
  // One byte is held back for the terminator: "alice" into 4 bytes gives "ali" and a NUL.
  const size_t length = std::min(text.size(), size - 1);
  std::memcpy(buffer, text.data(), length);
  // Bytes after the terminator keep what they held before.
  buffer[length] = '\0';
}

// Reads at most size bytes, so a field filled to its last byte without a NUL is still read within
// its bounds. Null gives empty text.
std::string Text(const char* buffer, size_t size) {
  return buffer == nullptr ? std::string() : std::string(buffer, strnlen(buffer, size));
}

std::string Number(long long value) { return std::to_string(value); }

// Addresses differ from run to run, so the log shows a fixed name in their place and a test can
// compare whole lines.
std::string Pointer(const void* p, const char* name) { return p == nullptr ? "null" : name; }

}  // namespace

// Null is written bare and text in quotes, which keeps a null pointer apart from an empty string
// and from the text "null". Quotes inside the text are not escaped.
std::string Quote(const char* text) {
  return text == nullptr ? "null" : "\"" + std::string(text) + "\"";
}

FakeEngine::FakeEngine() = default;
FakeEngine::~FakeEngine() = default;

// The address of a member serves as the handle: it is not null and differs between two living
// fakes. Nothing here reads or writes through it; the const_cast only fits the address to the
// handle type.
KXHandle FakeEngine::handle() const {
  return reinterpret_cast<KXHandle>(const_cast<int*>(&handle_target_));
}

// "h" means the handle this fake gave out, so a call made with a foreign one shows as "other" in
// its log line.
std::string FakeEngine::Handle(KXHandle h) const {
  if (h == handle()) return "h";
  return h == nullptr ? "null" : "other";
}

// Returns a copy taken under the lock, so a test can walk it while other threads go on logging.
std::vector<std::string> FakeEngine::Calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::vector<std::string> FakeEngine::CallsOf(const std::string& name) const {
  std::vector<std::string> out;
  for (const std::string& call : Calls()) {
    // The bracket is part of the prefix, so a name matches only in full: "KXGetProxy" does not
    // find "KXGetProxySet(".
    if (call.rfind(name + "(", 0) == 0) out.push_back(call);
  }
  return out;
}

// Drops the lines only; scripted results, hooks and the values KXProcess recorded stay.
void FakeEngine::ClearCalls() {
  std::lock_guard lock(mutex_);
  calls_.clear();
}

// One value is enough for any number of calls, because Result does not remove the last one. It
// replaces whatever was queued for the name.
void FakeEngine::SetResult(const std::string& name, int result) { results_[name] = {result}; }

// Used up one a call, the last one repeating: {3, 0} answers 3, then 0, then 0 again. An empty
// list restores the default.
void FakeEngine::SetResults(const std::string& name, std::vector<int> results) {
  results_[name] = std::deque<int>(results.begin(), results.end());
}

int FakeEngine::Result(const std::string& name) {
  const auto it = results_.find(name);
  if (it == results_.end() || it->second.empty()) {
    // The version call defaults to the matching version, so that start-up succeeds unless a test
    // scripts another number; for the rest, 0 is the default.
    return name == "KXInterfaceGetVersion" ? KX_INTERFACE_VERSION : 0;
  }
  const int result = it->second.front();
  // The last value stays in the queue and so repeats.
  if (it->second.size() > 1) it->second.pop_front();
  return result;
}

// Replaces all queued answers for this operation and path with one that repeats.
void FakeEngine::SetProcessAnswer(int op, const std::string& path, int result,
                                  std::optional<kx::Variant> value) {
  process_answers_[{op, path}] = {{result, std::move(value)}};
}

// Adds behind what is there, including an answer from SetProcessAnswer: after setting 4 and
// queueing 0, the first call gets 4 and the later ones 0.
void FakeEngine::QueueProcessAnswer(int op, const std::string& path, int result,
                                    std::optional<kx::Variant> value) {
  process_answers_[{op, path}].push_back({result, std::move(value)});
}

// Takes precedence over queued answers for the same key. The handler gets the program's own
// pointer, which may be null, and its return value is the call's result.
void FakeEngine::SetProcessHandler(int op, const std::string& path,
                                   std::function<int(kx::Variant*)> handler) {
  process_handlers_[{op, path}] = std::move(handler);
}

// The values as the program passed them, before an answer overwrote them. Calls with a null value
// are not among them.
std::vector<kx::Variant> FakeEngine::ProcessValues(int op, const std::string& path) const {
  const auto it = process_values_.find({op, path});
  return it == process_values_.end() ? std::vector<kx::Variant>() : it->second;
}

// One hook a name; a later one replaces it. It runs on the calling thread, after the line is
// logged and before the scripted result is read, so it can still change that result.
void FakeEngine::OnCall(const std::string& name, std::function<void()> hook) {
  hooks_[name] = std::move(hook);
}

void FakeEngine::Log(const std::string& name, const std::vector<std::string>& arguments) {
  std::string line = name + "(";
  // Gives lines such as "KXSetJitter(h, 2)", and "KXName()" for no arguments.
  for (size_t i = 0; i < arguments.size(); ++i) line += (i == 0 ? "" : ", ") + arguments[i];
  line += ")";
  {
    // The lock covers only the append and is released before the hook runs, so a hook can read
    // Calls() or make another engine call without this lock being held.
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(line));
  }
  const auto hook = hooks_.find(name);
  // A name may be registered with an empty function, which must not be called.
  if (hook != hooks_.end() && hook->second) hook->second();
}

// Empty until KXInitialize has been given a host; KXRelease does not clear it.
std::optional<KXWindow> FakeEngine::HostWindow() const {
  std::lock_guard lock(mutex_);
  return host_window_;
}

// Filled by KXConnectSender and kept after the sender disconnects.
std::optional<KXWindow> FakeEngine::MediaWindow() const {
  std::lock_guard lock(mutex_);
  return media_window_;
}

bool FakeEngine::Post(uint32_t msg, uintptr_t wparam, intptr_t lparam) const {
  // Works on a copy, so the program's callback runs with no lock held and may call back into the
  // fake.
  const std::optional<KXWindow> window = HostWindow();
  if (!window) return false;
  // Called directly: the callback runs on the thread of the test that posts, and has returned when
  // Post does.
  window->post(window->user, msg, wparam, lparam);
  return true;
}

bool FakeEngine::PostStreamEnded(const std::string& name) const {
  const std::optional<KXWindow> window = HostWindow();
  if (!window) return false;
  // The name travels as a separate allocation because the message carries only a number. The fake
  // does not free it: once posted, the block belongs to the receiver, which gets it as a malloc
  // block.
  char* text = static_cast<char*>(std::malloc(name.size() + 1));
  if (text == nullptr) return false;
  std::memcpy(text, name.c_str(), name.size() + 1);
  // The copy's address goes in the last parameter and the kind of media event in the one before.
  window->post(window->user, WM_KX_MEDIA, KXM_STREAM_ENDED, reinterpret_cast<intptr_t>(text));
  return true;
}

bool FakeEngine::Tap(int type, int length, const uint8_t* data, const char* stream) const {
  KXTrackCallBack callback;
  void* user;
  {
    // Callback and user pointer are read under one lock, so they belong to the same registration
    // even if another thread replaces it.
    std::lock_guard lock(mutex_);
    callback = track_callback_;
    user = track_user_;
  }
  if (callback == nullptr) return false;
  // Outside the lock, so the callback may itself take the registration off. The data and stream
  // pointers are passed on as given and must stay valid for the call.
  callback(user, type, length, data, stream);
  return true;
}

KXTrackCallBack FakeEngine::TrackCallback() const {
  std::lock_guard lock(mutex_);
  return track_callback_;
}

void* FakeEngine::TrackUser() const {
  std::lock_guard lock(mutex_);
  return track_user_;
}

// ---- EngineApi ----

int FakeEngine::KXProcess(KXHandle h, int op, const char* path, kx::Variant* value) {
  // A null path is looked up as the empty path, while the log line still shows it as null.
  const std::string node = path == nullptr ? std::string() : path;
  // Logged first, so the line shows the value as it came in and not the answer.
  Log("KXProcess",
      {Handle(h), Number(op), Quote(path), value == nullptr ? "null" : value->ToDebugString()});
  // Must come before the answer is chosen, since a handler or a scripted value may overwrite
  // *value.
  if (value != nullptr) process_values_[{op, node}].push_back(*value);
  // A handler ends the search here, leaving the queued answers untouched.
  if (const auto handler = process_handlers_.find({op, node}); handler != process_handlers_.end()) {
    return handler->second(value);
  }
  auto it = process_answers_.find({op, node});
  // Without a script the call succeeds and leaves the program's value as it is.
  if (it == process_answers_.end() || it->second.empty()) return 0;
  // Copied, because pop_front would destroy the element a reference points to.
  const ProcessAnswer answer = it->second.front();
  if (it->second.size() > 1) it->second.pop_front();
  // A value is delivered only with result 0: an answer of 4 with a value returns 4 and writes
  // nothing.
  if (answer.result == 0 && answer.value && value != nullptr) *value = *answer.value;
  return answer.result;
}

int FakeEngine::KXInterfaceGetVersion(const char* app_name, const char* client_version) {
  Log("KXInterfaceGetVersion", {Quote(app_name), Quote(client_version)});
  return Result("KXInterfaceGetVersion");
}

KXHandle FakeEngine::KXInitialize(int* flags, const KXWindow* host, const char* root_name) {
  // The hook runs here, before the host is captured, so a hook on the first KXInitialize cannot
  // use Post yet.
  Log("KXInitialize", {Pointer(flags, "flags"), Pointer(host, "host"), Quote(root_name)});
  {
    std::lock_guard lock(mutex_);
    // Copied even when the call is about to fail, and kept when host is null, so the last real
    // host remains the target of Post.
    if (host != nullptr) host_window_ = *host;
  }
  // A failed start leaves *flags unwritten.
  if (fail_initialize_) return nullptr;
  if (flags != nullptr) *flags = 0;
  return handle();
}

void FakeEngine::KXRelease(KXHandle h) { Log("KXRelease", {Handle(h)}); }

int FakeEngine::KXSetHistory(KXHandle h,
                             const char entries[KX_HISTORY_ENTRIES][KX_HISTORY_ENTRY_BYTES]) {
  // Filled before logging, because the line is built from it. It is separate from history, so what
  // the program sets here does not come back from KXGetHistory.
  set_history.clear();
  std::string shown = "[";
  for (int i = 0; i < KX_HISTORY_ENTRIES; ++i) {
    // Every slot is taken, empty ones too, so set_history ends up with exactly KX_HISTORY_ENTRIES
    // items.
    set_history.push_back(Text(entries[i], KX_HISTORY_ENTRY_BYTES));
    shown += (i == 0 ? "" : ", ") + Quote(set_history.back().c_str());
  }
  Log("KXSetHistory", {Handle(h), shown + "]"});
  return Result("KXSetHistory");
}

int FakeEngine::KXGetHistory(KXHandle h, char entries[KX_HISTORY_ENTRIES][KX_HISTORY_ENTRY_BYTES]) {
  Log("KXGetHistory", {Handle(h), Pointer(entries, "entries")});
  for (int i = 0; i < KX_HISTORY_ENTRIES; ++i) {
    // Slots past the end of history are cleared to empty text, and entries beyond the last slot
    // are left out.
    Fill(entries[i], KX_HISTORY_ENTRY_BYTES,
         static_cast<size_t>(i) < history.size() ? history[static_cast<size_t>(i)] : "");
  }
  return Result("KXGetHistory");
}

int FakeEngine::KXSetFlags(KXHandle h, const KXFlags* record) {
  Log("KXSetFlags", {Handle(h), Pointer(record, "flags")});
  // Kept for the test to inspect; KXGetFlags answers from flags, which this does not change.
  if (record != nullptr) set_flags = *record;
  return Result("KXSetFlags");
}

int FakeEngine::KXGetFlags(KXHandle h, KXFlags* record) {
  Log("KXGetFlags", {Handle(h), Pointer(record, "flags")});
  // Refused before the scripted result is read, so the queue keeps its place.
  if (record == nullptr) return -1;
  // What the program must not read.
  std::memset(record, 0xAB, sizeof *record);
  // The members copied from here on are the ones a caller gets real values for; all other bytes
  // keep the 0xAB pattern. A further member that the program comes to read must be added to this
  // list.
  record->PreciseScaling = flags.PreciseScaling;
  record->DisableDirect = flags.DisableDirect;
  record->FontSize = flags.FontSize;
  record->SelfX = flags.SelfX;
  record->SelfY = flags.SelfY;
  record->MyColor = flags.MyColor;
  record->Saturation = flags.Saturation;
  record->RenderAudioVolume = flags.RenderAudioVolume;
  record->DisableScreenSaver = flags.DisableScreenSaver;
  record->LMode = flags.LMode;
  return Result("KXGetFlags");
}

int FakeEngine::KXGetSkinName(KXHandle h, char name[KX_SKIN_NAME_BYTES]) {
  Log("KXGetSkinName", {Handle(h), Pointer(name, "name")});
  Fill(name, KX_SKIN_NAME_BYTES, skin_name);
  // Counts the whole name and its terminator even if the buffer took less: "blue" gives 5.
  return static_cast<int>(skin_name.size()) + 1;
}

int FakeEngine::KXSetSkinName(KXHandle h, const char* name) {
  Log("KXSetSkinName", {Handle(h), Quote(name)});
  return Result("KXSetSkinName");
}

int FakeEngine::KXSetCurrentServer(KXHandle h, const char* server_id) {
  Log("KXSetCurrentServer", {Handle(h), Quote(server_id)});
  return Result("KXSetCurrentServer");
}

int FakeEngine::KXGetMyName(KXHandle h, char user[KX_NAME_BYTES], char display[KX_NAME_BYTES],
                            char third[KX_NAME_BYTES]) {
  Log("KXGetMyName",
      {Handle(h), Pointer(user, "user"), Pointer(display, "display"), Pointer(third, "third")});
  Fill(user, KX_NAME_BYTES, my_user);
  Fill(display, KX_NAME_BYTES, my_display);
  Fill(third, KX_NAME_BYTES, "");
  // The return value is the test's account_word, not a scripted result, so SetResult has no effect
  // on this call.
  return account_word;
}

int FakeEngine::KXGetAutologin(KXHandle h) {
  Log("KXGetAutologin", {Handle(h)});
  // Answers the test's field; KXSetAutologin is only logged and does not change it.
  return auto_login;
}

int FakeEngine::KXLoginToServer(KXHandle h, const char* name, const char* password,
                                int auto_login_on) {
  // The arguments are logged in full, so a test can assert exactly what reached the engine.
  Log("KXLoginToServer", {Handle(h), Quote(name), Quote(password), Number(auto_login_on)});
  return Result("KXLoginToServer");
}

int FakeEngine::KXLogoutServer(KXHandle h) {
  Log("KXLogoutServer", {Handle(h)});
  return Result("KXLogoutServer");
}

int FakeEngine::KXSetAutologin(KXHandle h, int on) {
  Log("KXSetAutologin", {Handle(h), Number(on)});
  return Result("KXSetAutologin");
}

void FakeEngine::KXGetOtherName(KXHandle h, char user[KX_NAME_BYTES], char display[KX_NAME_BYTES],
                                char third[KX_NAME_BYTES]) {
  Log("KXGetOtherName",
      {Handle(h), Pointer(user, "user"), Pointer(display, "display"), Pointer(third, "third")});
  Fill(user, KX_NAME_BYTES, other_user);
  Fill(display, KX_NAME_BYTES, other_display);
  // The third name is always written as empty text, so the caller does not read an uninitialised
  // buffer.
  Fill(third, KX_NAME_BYTES, "");
}

int FakeEngine::KXAcceptProtocolConnect(KXHandle h) {
  Log("KXAcceptProtocolConnect", {Handle(h)});
  return Result("KXAcceptProtocolConnect");
}

int FakeEngine::KXRejectProtocolConnect(KXHandle h) {
  Log("KXRejectProtocolConnect", {Handle(h)});
  return Result("KXRejectProtocolConnect");
}

int FakeEngine::KXHangupProtocolConnect(KXHandle h, int ignored) {
  Log("KXHangupProtocolConnect", {Handle(h), Number(ignored)});
  return Result("KXHangupProtocolConnect");
}

int FakeEngine::KXAddressBook(KXHandle h, int op, const char* text, int kind) {
  Log("KXAddressBook", {Handle(h), Number(op), Quote(text), Number(kind)});
  return Result("KXAddressBook");
}

void FakeEngine::KXGetLoggedUsersList(KXHandle h, const KXUserEntry** table, int kind) {
  Log("KXGetLoggedUsersList", {Handle(h), Pointer(table, "table"), Number(kind)});
  if (table == nullptr) return;
  *table = nullptr;
  // For a kind outside the range the caller finds a null table, set just above, and the stored
  // tables stay as they are.
  if (kind < 0 || kind > KXL_USERSTATUS) return;
  // Valid until the next call for the same kind, as the engine's.
  ListTable& built = tables_[kind];
  // Frees the texts and rows of the previous call for this kind, so pointers from that call end
  // here. Tables of other kinds stay valid.
  built = ListTable();
  // Stores the text and returns its address, or null for a field the test left out. The rows keep
  // these addresses while more texts are added, so the container must not move its elements as it
  // grows.
  const auto text = [&](const std::optional<std::string>& value) -> const char* {
    if (!value) return nullptr;
    built.texts.push_back(*value);
    return built.texts.back().c_str();
  };
  for (const ListUser& user : user_lists[kind]) {
    built.texts.push_back(user.user_name);
    const char* name = built.texts.back().c_str();
    built.rows.push_back(
        {name, text(user.display_name), text(user.call_id), user.status, text(user.time)});
  }
  // A row with a null name ends the table. An empty list is therefore a table with this row alone,
  // not a null pointer.
  built.rows.push_back({nullptr, nullptr, nullptr, 0, nullptr});
  *table = built.rows.data();
}

int FakeEngine::KXReadUserInfo(KXHandle h, const char* user_name,
                               char* const fields[KX_USER_INFO_FIELDS]) {
  Log("KXReadUserInfo", {Handle(h), Quote(user_name), Pointer(fields, "fields")});
  // A null user name is looked up as the empty one.
  const auto it = user_info.find(user_name == nullptr ? "" : user_name);
  if (it != user_info.end() && fields != nullptr) {
    // Writes as many fields as the test stored, so fields must have a buffer for each. For an
    // unknown user the buffers stay untouched, and the return value is still the scripted one.
    for (size_t i = 0; i < it->second.size(); ++i) {
      Fill(fields[i], KX_USER_INFO_FIELD_BYTES, it->second[i]);
    }
  }
  return Result("KXReadUserInfo");
}

int FakeEngine::KXBwtStart(KXHandle h, const KXWindow* test_window) {
  // The test window is only logged, not captured, so Post does not reach it.
  Log("KXBwtStart", {Handle(h), Pointer(test_window, "window")});
  return Result("KXBwtStart");
}

int FakeEngine::KXBwtStop(KXHandle h) {
  Log("KXBwtStop", {Handle(h)});
  return Result("KXBwtStop");
}

int FakeEngine::KXBwtGet(KXHandle h, void* record, int key) {
  Log("KXBwtGet", {Handle(h), Pointer(record, "record"), Number(key)});
  // Copies the whole record whatever the key is; the caller's buffer must hold sizeof bwt_record
  // bytes.
  if (record != nullptr) std::memcpy(record, &bwt_record, sizeof bwt_record);
  return Result("KXBwtGet");
}

void FakeEngine::KXBwtWizardOn(KXHandle h, int on) {
  Log("KXBwtWizardOn", {Handle(h), Number(on)});
}

int FakeEngine::KXSendMessage(KXHandle h, const char* text, const char* recipient) {
  Log("KXSendMessage", {Handle(h), Quote(text), Quote(recipient)});
  return Result("KXSendMessage");
}

int FakeEngine::KXSendCommand(KXHandle h, const char* text, const char* recipient) {
  Log("KXSendCommand", {Handle(h), Quote(text), Quote(recipient)});
  return Result("KXSendCommand");
}

int FakeEngine::KXGetChatMessage(KXHandle h, int id, char sender[KX_CHAT_TEXT_BYTES],
                                 char text[KX_CHAT_TEXT_BYTES]) {
  Log("KXGetChatMessage",
      {Handle(h), Number(id), Pointer(sender, "sender"), Pointer(text, "text")});
  // The text stays stored after it is read, so the same id can be fetched again.
  const auto it = chat_texts.find(id);
  Fill(sender, KX_CHAT_TEXT_BYTES, it == chat_texts.end() ? "" : it->second.sender);
  Fill(text, KX_CHAT_TEXT_BYTES, it == chat_texts.end() ? "" : it->second.text);
  // An unknown id gives -1 and two empty texts; otherwise the type the test stored is returned.
  return it == chat_texts.end() ? -1 : it->second.type;
}

void FakeEngine::KXGetCommandMessage(KXHandle h, int id, char sender[KX_CHAT_TEXT_BYTES],
                                     char text[KX_CHAT_TEXT_BYTES]) {
  Log("KXGetCommandMessage",
      {Handle(h), Number(id), Pointer(sender, "sender"), Pointer(text, "text")});
  // As for chat texts, but with no return value: an unknown id shows only as two empty strings.
  const auto it = command_texts.find(id);
  Fill(sender, KX_CHAT_TEXT_BYTES, it == command_texts.end() ? "" : it->second.sender);
  Fill(text, KX_CHAT_TEXT_BYTES, it == command_texts.end() ? "" : it->second.text);
}

int FakeEngine::KXGetProperty(KXHandle h, const char* name, char value[KX_PROPERTY_BYTES]) {
  Log("KXGetProperty", {Handle(h), Quote(name), Pointer(value, "value")});
  const auto it = properties.find(name == nullptr ? "" : name);
  // An unknown name answers -2 and leaves the buffer as it was, which differs from a property set
  // to empty text: that one answers 0.
  if (it == properties.end()) return -2;
  Fill(value, KX_PROPERTY_BYTES, it->second);
  return 0;
}

int FakeEngine::KXSetDisableDirect(KXHandle h, int value) {
  Log("KXSetDisableDirect", {Handle(h), Number(value)});
  // Gives the argument back as the value in force, with no limit applied; the saturation and
  // jitter calls do the same.
  return value;
}

int FakeEngine::KXForceBicubic(KXHandle h, int on) {
  Log("KXForceBicubic", {Handle(h), Number(on)});
  // Any nonzero argument comes back as 1, so 5 answers 1.
  return on != 0 ? 1 : 0;
}

int FakeEngine::KXSetSaturation(KXHandle h, int value) {
  Log("KXSetSaturation", {Handle(h), Number(value)});
  return value;
}

int FakeEngine::KXSetJitter(KXHandle h, int mode) {
  Log("KXSetJitter", {Handle(h), Number(mode)});
  return mode;
}

int FakeEngine::KXSetEchoMode(KXHandle h, int mode) {
  Log("KXSetEchoMode", {Handle(h), Number(mode)});
  return Result("KXSetEchoMode");
}

void* FakeEngine::KXSetTrackCallBack(KXHandle h, KXTrackCallBack callback, void* user) {
  // Logged before the lock is taken, because Log locks the same mutex.
  Log("KXSetTrackCallBack",
      {Handle(h), callback == nullptr ? "null" : "callback", Pointer(user, "user")});
  std::lock_guard lock(mutex_);
  // A null callback takes the registration off, after which Tap returns false.
  track_callback_ = callback;
  track_user_ = user;
  return user;
}

int FakeEngine::KXGetServers(KXHandle h, int capacity, char (*entries)[KX_SERVER_ENTRY_BYTES],
                             int* marker) {
  Log("KXGetServers",
      {Handle(h), Number(capacity), Pointer(entries, "entries"), Pointer(marker, "marker")});
  // Room for fewer than two entries gives 0 and writes nothing, even when servers are set.
  if (entries == nullptr || capacity < 2) return 0;
  // With 5 servers and a capacity of 3, three are written and 3 is returned. Entries past the
  // count are left alone, and so is *marker.
  const size_t count = std::min(servers.size(), static_cast<size_t>(capacity));
  for (size_t i = 0; i < count; ++i) Fill(entries[i], KX_SERVER_ENTRY_BYTES, servers[i]);
  return static_cast<int>(count);
}

int FakeEngine::KXGetDefaultServer(KXHandle h, char name[KX_DEFAULT_SERVER_BYTES]) {
  Log("KXGetDefaultServer", {Handle(h), Pointer(name, "name")});
  if (name == nullptr) return -1;
  Fill(name, KX_DEFAULT_SERVER_BYTES, default_server);
  return 0;
}

void FakeEngine::KXSetServer(KXHandle h, const char* server_id, const char* host_or_file,
                             const char* port) {
  Log("KXSetServer", {Handle(h), Quote(server_id), Quote(host_or_file), Quote(port)});
}

int FakeEngine::KXSetProxySet(const KXProxySet* set) {
  if (set == nullptr) {
    Log("KXSetProxySet", {"null"});
    // A null set answers 1 and keeps the stored settings.
    return 1;
  }
  // The two numbers keep their former value when their pointer is null, while a null text pointer
  // below clears its text.
  proxy_type = set->type != nullptr ? *set->type : proxy_type;
  proxy_host = Text(set->host, KX_PROXY_TEXT_BYTES);
  proxy_port = set->port != nullptr ? *set->port : proxy_port;
  proxy_user = Text(set->user, KX_PROXY_TEXT_BYTES);
  proxy_password = Text(set->password, KX_PROXY_TEXT_BYTES);
  // Logged after storing, so the line shows the settings now in force, including numbers that were
  // kept.
  Log("KXSetProxySet", {Number(proxy_type), Quote(proxy_host.c_str()), Number(proxy_port),
                        Quote(proxy_user.c_str()), Quote(proxy_password.c_str())});
  return Result("KXSetProxySet");
}

void FakeEngine::KXGetProxySet(const KXProxySet* set) {
  Log("KXGetProxySet", {Pointer(set, "set")});
  // All or nothing: one missing pointer and no field is written.
  if (set == nullptr || set->type == nullptr || set->host == nullptr || set->port == nullptr ||
      set->user == nullptr || set->password == nullptr) {
    return;
  }
  *set->type = proxy_type;
  // From here on the caller gets back what KXSetProxySet stored, or what the test put there.
  Fill(set->host, KX_PROXY_TEXT_BYTES, proxy_host);
  *set->port = proxy_port;
  Fill(set->user, KX_PROXY_TEXT_BYTES, proxy_user);
  Fill(set->password, KX_PROXY_TEXT_BYTES, proxy_password);
}

int FakeEngine::KXSetNetType(int type) {
  Log("KXSetNetType", {Number(type)});
  // One function both sets and asks: KXSetNetType(2) stores 2 and returns -1, and KXSetNetType(-1)
  // then returns 2.
  if (type >= 0) {
    net_type = type;
    return -1;
  }
  return net_type;
}

int FakeEngine::KXSetManualPort(uint16_t* port, int op) {
  // Shows the port as passed in, which for the reading operations is the caller's old value.
  Log("KXSetManualPort", {port == nullptr ? "null" : Number(*port), Number(op)});
  if (port == nullptr) return 1;
  // 0 reads the manual port, 1 reads the default, 2 stores the caller's port, and 3 puts the
  // default back without writing to *port. A null port is refused above for all of them.
  switch (op) {
    case 0:
      *port = manual_port;
      break;
    case 1:
      *port = default_port;
      break;
    case 2:
      manual_port = *port;
      break;
    case 3:
      manual_port = default_port;
      break;
    default:
      // An unknown operation answers 3 and changes nothing.
      return 3;
  }
  return Result("KXSetManualPort");
}

void FakeEngine::KXSetProxyNetMode(int* mode) {
  Log("KXSetProxyNetMode", {mode == nullptr ? "null" : Number(*mode)});
  if (mode == nullptr) return;
  // The argument works in both directions: a value of 0 or more is stored, and a negative one is
  // replaced with the stored mode.
  if (*mode >= 0) {
    net_mode = *mode;
  } else {
    *mode = net_mode;
  }
}

const KXWindow* FakeEngine::KXSetProxyDialog(const KXWindow* window) {
  Log("KXSetProxyDialog", {Pointer(window, "window")});
  // Returns the window it was given and does not keep it.
  return window;
}

int FakeEngine::KXProxyDialogEnd(int answer) {
  Log("KXProxyDialogEnd", {Number(answer)});
  return 1;
}

int FakeEngine::KXStartSender(KXHandle h, int width, int height, int audio_rate) {
  Log("KXStartSender", {Handle(h), Number(width), Number(height), Number(audio_rate)});
  return Result("KXStartSender");
}

int FakeEngine::KXConnectSender(KXHandle h, const KXWindow* media_window, int low_rate) {
  Log("KXConnectSender", {Handle(h), Pointer(media_window, "window"), Number(low_rate)});
  {
    std::lock_guard lock(mutex_);
    // Copied, so the caller's record need not live on. A null window keeps the one from the call
    // before.
    if (media_window != nullptr) media_window_ = *media_window;
  }
  return Result("KXConnectSender");
}

void FakeEngine::KXStopSender(KXHandle h) { Log("KXStopSender", {Handle(h)}); }

int FakeEngine::KXDisconnectSender(KXHandle h) {
  Log("KXDisconnectSender", {Handle(h)});
  return Result("KXDisconnectSender");
}

int FakeEngine::KXGetTraffic(KXHandle h, int* sent, int* received) {
  Log("KXGetTraffic", {Handle(h), Pointer(sent, "sent"), Pointer(received, "received")});
  // Both totals are written or neither.
  if (sent == nullptr || received == nullptr) return -1;
  *sent = traffic_sent;
  *received = traffic_received;
  // The totals are already written here, so a scripted error still comes with values.
  return Result("KXGetTraffic");
}

int FakeEngine::KXGetReceiverState(KXHandle h, int event_id, char name[KX_RECEIVER_NAME_BYTES]) {
  Log("KXGetReceiverState", {Handle(h), Number(event_id), Pointer(name, "name")});
  const auto it = receiver_states.find(event_id);
  Fill(name, KX_RECEIVER_NAME_BYTES, it == receiver_states.end() ? "" : it->second.second);
  // The stored pair is the state and then the name; an event the test did not set gives state 0
  // and an empty name.
  return it == receiver_states.end() ? 0 : it->second.first;
}

}  // namespace brisvane::testing
