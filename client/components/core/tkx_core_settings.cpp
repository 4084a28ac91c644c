// TKXCore: servers, ports, proxy and network settings, the network test, named settings, the
// service's properties and the run-at-startup entry.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "client/components/common/run_at_startup.h"
#include "client/components/core/buffer_text.h"
#include "client/components/core/core_constants.h"
#include "client/components/core/tkx_core.h"
#include "client/components/core/wiped_text.h"

namespace brisvane {
namespace {

// The error_code overload keeps a bad path or a denied lookup from throwing. Such a failure counts
// as no file, and SetServer then tries the address and port instead.
bool FileExists(const std::string& name) {
  std::error_code error;
  return std::filesystem::exists(name, error);
}

// No copy of the text is made on the way (it may be a password).
QString FromUtf8(const char* buffer, size_t size) {
  // strnlen stops at the buffer's size, so a field filled to its last byte without a NUL is not
  // read past its end.
  return QString::fromUtf8(buffer, static_cast<qsizetype>(strnlen(buffer, size)));
}

}  // namespace

// Hands one server to the engine, then rebuilds server_list_ from what the engine reports. The
// rebuild runs even when neither form of arguments is complete, so a call with empty strings just
// refreshes the list.
void TKXCore::SetServer(const std::string& serv, const std::string& serv_ip,
                        const std::string& port, const std::string& file_name) {
  if (!Started()) return;
  const KXHandle h = handle();
  // An existing file wins over an address. The file form goes out with a null port, the address
  // form needs all three texts.
  if (!file_name.empty() && !serv.empty() && FileExists(file_name)) {
    engine_.KXSetServer(h, serv.c_str(), file_name.c_str(), nullptr);
  } else if (!serv.empty() && !serv_ip.empty() && !port.empty()) {
    engine_.KXSetServer(h, serv.c_str(), serv_ip.c_str(), port.c_str());
  }
  // One zeroed block seen as rows of KX_SERVER_ENTRY_BYTES, so entries[i] begins at i times that
  // size.
  std::vector<char> buffer(static_cast<size_t>(kMaxServerEntries) * KX_SERVER_ENTRY_BYTES, '\0');
  auto* entries = reinterpret_cast<char(*)[KX_SERVER_ENTRY_BYTES]>(buffer.data());
  int marker = 0;
  // The clamp keeps the reads below inside the buffer should the engine report more entries than
  // it was offered.
  const int count =
      std::min(engine_.KXGetServers(h, kMaxServerEntries, entries, &marker), kMaxServerEntries);
  server_list_.clear();
  // A useful answer has at least one server plus the closing code. Otherwise the list stays empty
  // and current_server_ keeps its value.
  if (count < 2) return;
  // The last entry is the current server's code.
  const std::string current = BufferText(entries[count - 1], KX_SERVER_ENTRY_BYTES);
  // With entries A, B, C, B the count is 4, the list becomes A, B, C and the index 1. The first
  // match wins among duplicates; a code not in the list leaves current_server_ alone.
  int current_index = -1;
  for (int i = 0; i < count - 1; ++i) {
    server_list_.push_back(BufferText(entries[i], KX_SERVER_ENTRY_BYTES));
    if (current_index < 0 && server_list_.back() == current) current_index = i;
  }
  if (current_index >= 0) current_server_ = current_index;
}

// The index refers to server_list_ as SetServer last built it. The sign is tested before the cast,
// since a negative int would turn into a huge size_t.
void TKXCore::SetCurrentServer(int index) {
  if (!Started() || index < 0 || static_cast<size_t>(index) >= server_list_.size()) return;
  engine_.KXSetCurrentServer(handle(), server_list_[static_cast<size_t>(index)].c_str());
  current_server_ = index;
}

std::string TKXCore::GetDefaultServerName() {
  if (!Started()) return {};
  char name[KX_DEFAULT_SERVER_BYTES] = {};
  engine_.KXGetDefaultServer(handle(), name);
  return BufferText(name, sizeof name);
}

void TKXCore::SelectDefaultServer() {
  if (DefaultServerExist()) SetCurrentServer(default_server_);
}

// The callers here use mode 0 to read the port into *port, 2 to set it and 3 to return to the
// default. The engine's status comes back, 0 being success.
int TKXCore::ManualPort(uint16_t* port, int mode) {
  if (!Started()) return -1;
  return engine_.KXSetManualPort(port, mode);
}

int TKXCore::CurrentPort() {
  uint16_t port = 0;
  if (ManualPort(&port, 0) != 0) return -1;
  current_port_ = port;
  return current_port_;
}

void TKXCore::SetCurrentPort(int port) {
  if (!Started()) return;
  auto value = static_cast<uint16_t>(port);
  ManualPort(&value, 2);
}

int TKXCore::UseDefaultPort() {
  auto port = static_cast<uint16_t>(default_port_);
  return ManualPort(&port, 3);
}

void TKXCore::GetProxySettings() {
  if (!Started()) return;
  // Copied before the engine's answer overwrites both fields, so that they can be put back at the
  // end.
  const QString kept_user = fp_options_.UserName;
  const QString kept_password = fp_options_.Password;
  int type = -1;
  char host[KX_PROXY_TEXT_BYTES] = {};
  uint16_t port = 0;
  char user[KX_PROXY_TEXT_BYTES] = {};
  // An empty text with an explicit size gives a zeroed buffer for the engine to fill, and the
  // destructor wipes it on return.
  WipedText password(QString(), KX_PROXY_TEXT_BYTES);
  const KXProxySet set{&type, host, &port, user, password.data()};
  engine_.KXGetProxySet(&set);
  // A type still at -1 was not filled in by the engine and is stored as 0.
  fp_options_.ProxyType = type == -1 ? 0 : type;
  fp_options_.Address = FromUtf8(host, sizeof host);
  fp_options_.Port = port;
  fp_options_.UserName = FromUtf8(user, sizeof user);
  fp_options_.Password = FromUtf8(password.data(), password.size());
  // What the user typed in this session wins over what is stored.
  if (fp_options_.bCanSavePassword) {
    fp_options_.UserName = kept_user;
    fp_options_.Password = kept_password;
  }
}

void TKXCore::SetProxySettings() {
  if (!Started()) return;
  int type = fp_options_.ProxyType;
  WipedText host(fp_options_.Address, KX_PROXY_TEXT_BYTES);
  auto port = static_cast<uint16_t>(fp_options_.Port);
  WipedText user(fp_options_.UserName, KX_PROXY_TEXT_BYTES);
  WipedText password(fp_options_.Password, KX_PROXY_TEXT_BYTES);
  // The set holds only pointers, so these locals have to live until the engine call returns.
  const KXProxySet set{&type, host.data(), &port, user.data(), password.data()};
  engine_.KXSetProxySet(&set);
}

// The engine has one call for both directions: -1 asks for the mode, which is written back through
// the pointer. Before the start the result is -1 and fp_options_ is untouched.
int TKXCore::GetProxyNetMode() {
  int mode = -1;
  if (!Started()) return mode;
  engine_.KXSetProxyNetMode(&mode);
  fp_options_.ConnectionType = mode;
  return mode;
}

void TKXCore::SetProxyNetMode() {
  if (!Started()) return;
  int mode = fp_options_.ConnectionType;
  engine_.KXSetProxyNetMode(&mode);
  // The engine can change the mode through the pointer, so the value it leaves is the one kept.
  fp_options_.ConnectionType = mode;
}

void TKXCore::SetProxyDialog(const KXWindow* window) {
  if (Started()) engine_.KXSetProxyDialog(window);
}

void TKXCore::ProxyDialogEnd(int result) {
  if (Started()) engine_.KXProxyDialogEnd(result);
}

int TKXCore::GetNetType() {
  if (!Started()) return 0;
  // Here -1 is a query, not a type; an answer outside 0..kMaxNetType is reported as 0.
  const int type = engine_.KXSetNetType(-1);
  return type >= 0 && type <= kMaxNetType ? type : 0;
}

void TKXCore::SetNetType(int value) {
  if (!Started()) return;
  if (value > kMaxNetType) {
    char message[96];
    std::snprintf(message, sizeof message, "%d is not within the valid range of %d..%d", value, 0,
                  kMaxNetType);
    // The exception copies the message, so the local array may go out of scope.
    throw std::out_of_range(message);
  }
  engine_.KXSetNetType(value);
}

int TKXCore::BwtStart(const KXWindow* window) {
  if (!Started()) return 4;
  return engine_.KXBwtStart(handle(), window);
}

void TKXCore::BwtStop() {
  if (Started()) engine_.KXBwtStop(handle());
}

int TKXCore::BwtGet(NetworkTestRecord* record, int key) {
  if (!Started()) return 1;
  return engine_.KXBwtGet(handle(), record, key);
}

void TKXCore::SetBwtWizard(bool on) {
  if (Started()) engine_.KXBwtWizardOn(handle(), on ? 1 : 0);
}

void TKXCore::WriteSetting(const std::string& name, const kx::Variant& value) {
  if (!Started()) return;
  // Process takes a writable variant; the copy keeps the caller's value unchanged.
  kx::Variant copy = value;
  Process(kOpSaveSetting, name, &copy);
}

// The starting value carries the wanted type, text or byte, and is what the caller gets if Process
// writes nothing.
void TKXCore::ReadSetting(const std::string& name, bool as_string, kx::Variant* value) {
  *value = as_string ? kx::Variant::Bstr("") : kx::Variant::UI1(0);
  Process(kOpLoadSetting, name, value);
}

void TKXCore::SetProperty(const std::string& name, const std::string& value) {
  kx::Variant pair = kx::Variant::Array({kx::Variant::Bstr(name), kx::Variant::Bstr(value)});
  Process(kOpSet, kPathProperty, &pair);
}

std::string TKXCore::GetProperty(const std::string& name) {
  if (!Started()) return {};
  char value[KX_PROPERTY_BYTES] = {};
  // A failed lookup gives an empty string, the same as a property whose value is empty.
  if (engine_.KXGetProperty(handle(), name.c_str(), value) != 0) return {};
  return BufferText(value, sizeof value);
}

bool TKXCore::RunAtStartup() const {
  if (!Started() || application_info_ == nullptr) return false;
  // With both flags false this only asks; SetRunAtStartup always passes exactly one of them as
  // true.
  return RegisterRunAtStartup(application_info_->AppName, false, false);
}

void TKXCore::SetRunAtStartup(bool value) {
  if (!Started() || application_info_ == nullptr) return;
  RegisterRunAtStartup(application_info_->AppName, value, !value);
}

}  // namespace brisvane
