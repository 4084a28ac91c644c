/*
 * Empties a party's record when it is destroyed, when a slot is freed or when a new login arrives,
 * overwriting passwords before their text is dropped.
 */
#include "engine/session/conference_record.h"

#include "platform/registry/protected_text.h"

namespace morvelta {
namespace {

void Wipe(std::string& text) {
  // The overwrite must precede clear(), after which size() is 0 and nothing would be overwritten.
  kx::SecureZero(text.data(), text.size());
  text.clear();
}

}  // namespace

ConferenceRecord::~ConferenceRecord() {
  Wipe(password);
  Wipe(join_password);
}

void ConferenceRecord::ClearSlot() {
  conference_name.clear();
  endpoint_name.clear();
  user_name.clear();
  display_name.clear();
  call_id.clear();
  login_name.clear();
  Wipe(password);
  join_name.clear();
  Wipe(join_password);
  trusted_broker.clear();
  kind = 0;
  connection_mode = kDefaultConnectionMode;
  endpoints.clear();
  state = 0;
  joining = false;
  need_connect_info = false;
  caps.Reset();
  if (send_channel) send_channel->Reset();
  if (receive_channel) receive_channel->Reset();
  send_channel.reset();
  receive_channel.reset();
  peers.Clear();
}

void ConferenceRecord::ClearOwnUser() {
  user_name.clear();
  display_name.clear();
  call_id.clear();
  login_name.clear();
  Wipe(password);
  rights = 0;
  auto_login = kAutoLoginUnknown;
}

void ConferenceRecord::ForgetPassword() { Wipe(password); }

std::string_view ConferenceRecord::ConferenceBroker() const {
  const std::size_t at = conference_name.find('@');
  if (at == std::string::npos) return {};
  // "room@a@b" gives "a@b". The view points into conference_name, so it must not be used after
  // that string changes.
  return std::string_view(conference_name).substr(at + 1);
}

}  // namespace morvelta
