// Registration of the endpoint, login by password, logout and the automatic-login setting,
// with the broker's answers to them ("ENDPOINT_REG", and "UserLoggedout" and "SetAutoLogin"
// of "LOGIN").

#include <strings.h>

#include <cstring>
#include <thread>

#include "engine/core/util/bounded_text.h"
#include "engine/session/broker_session.h"
#include "engine/session/login_messages.h"
#include "engine/session/presence_constants.h"
#include "engine/session/session_results.h"
#include "engine/session/temporary_name.h"
#include "platform/registry/protected_text.h"
#include "platform/sys/thread_queue.h"
#include "platform/sys/wait_any.h"

namespace morvelta {
namespace {

bool SameMethod(const char* method, const char* expected) {
  return method != nullptr && ::strcasecmp(method, expected) == 0;
}

// The length of `text` when it is 1..`limit` bytes long; 0 for null, empty or too long.
std::size_t BoundedLength(const char* text, std::size_t limit) {
  if (text == nullptr) return 0;
  const std::size_t length = ::strnlen(text, limit + 1);
  return length <= limit ? length : 0;
}

}  // namespace

// ---- Exports ------------------------------------------------------------------------------------

int BrokerSession::LoginToServer(const char* name, const char* password, int auto_login) {
  const std::size_t name_bytes = BoundedLength(name, kMaxRecordTextBytes);
  const std::size_t password_bytes = BoundedLength(password, kMaxPasswordBytes);
  if (name_bytes == 0 || password_bytes == 0) return KXE_BUSY;
  // The caller waits, so its texts stay valid while the session thread copies them.
  return OnSessionThread(
      [&] {
        return LoginUser({name, name_bytes}, {password, password_bytes}, auto_login == 1);
      },
      KXE_BUSY);
}

int BrokerSession::LogoutServer() {
  return OnSessionThread([this] { return LogoutUser(); }, KXE_BUSY);
}

int BrokerSession::RequestAutoLogin(int on) {
  return OnSessionThread([this, on] { return SetAutoLogin(on != 0); }, KXE_BUSY);
}

// ---- Requests -----------------------------------------------------------------------------------

int BrokerSession::RegisterEndpoint() {
  if (!server_.key.empty() || own_.login_name.empty() || system_text_.empty()) return KXE_BUSY;
  MessageContainer body;
  if (!BuildRegisterEndpoint(own_.login_name, system_text_, body)) return KXE_BUSY;
  if (SendRequest(kServiceEndpointReg, "", server_.home_broker, body) == 0) return KXE_BUSY;
  timers_.Arm(kTimerRegister);
  login_outstanding_ = true;
  return 0;
}

int BrokerSession::LoginUser(std::string_view name, std::string_view password, bool auto_login) {
  if (name.empty() || password.empty() || name.size() > kMaxRecordTextBytes ||
      password.size() > kMaxPasswordBytes) {
    return KXE_BUSY;
  }
  {
    std::lock_guard lock(lock_);
    own_.login_name.assign(name);
  }
  own_.ForgetPassword();
  own_.password.assign(password);
  kept_auto_login_ = auto_login;
  return SendLogin();
}

int BrokerSession::SendLogin() {
  if (own_.login_name.empty() || own_.password.empty()) {
    EndLogin();
    return KXE_BUSY;
  }
  if (server_.key.empty()) {
    const int registered = RegisterEndpoint();
    if (registered != 0) EndLogin();
    return registered;
  }
  MessageContainer body;
  if (!BuildLoginUser(own_.login_name.c_str(), own_.password.c_str(), kept_auto_login_, body,
                      ClearTextPassword() ? PasswordForm::kClearText : PasswordForm::kDigest)) {
    EndLogin();
    return KXE_BUSY;
  }
  const uint32_t id = SendRequest(kServiceLogin, kLoginTag, server_.home_broker, body);
  if (id == 0) {
    EndLogin();
    return KXE_BUSY;
  }
  login_request_id_ = id;
  timers_.Arm(kTimerLogin);
  login_outstanding_ = true;
  return 0;
}

void BrokerSession::EndLogin() {
  own_.ForgetPassword();
  login_outstanding_ = false;
}

int BrokerSession::LogoutUser() {
  MessageContainer body;
  std::string user;
  {
    std::lock_guard lock(lock_);
    user = own_.user_name;
  }
  if (BuildLogoutUser(user, body)) SendRequest(kServiceLogin, "", server_.home_broker, body);
  timers_.Arm(kTimerLogout);
  return 0;
}

int BrokerSession::SetAutoLogin(bool on) {
  int32_t state = kAutoLoginUnknown;
  {
    std::lock_guard lock(lock_);
    if ((status_word_ & KXS_LOGGEDIN) == 0) return KXE_BUSY;
    state = own_.auto_login;
  }
  if (state == kAutoLoginUnknown) return KXE_BUSY;
  // The state itself changes when the broker confirms.
  if ((state == 1) == on) return 0;
  MessageContainer body;
  if (BuildSetAutoLogin(on, body)) SendRequest(kServiceLogin, "", server_.home_broker, body);
  return 0;
}

void BrokerSession::LogoutAtStop() {
  int32_t auto_login = kAutoLoginUnknown;
  {
    std::lock_guard lock(lock_);
    if ((status_word_ & KXS_ONLINE) == 0) return;
    auto_login = own_.auto_login;
  }
  if (auto_login != 0 || !connected_) return;
  LogoutUser();
  // The answer shows the request went out; whatever else is queued is no longer wanted.
  kx::ThreadQueue* queue = kx::ThreadQueue::Current();
  if (queue == nullptr || logout_grace_ms_ == 0) return;
  const uint32_t start_ms = clock_.NowMs();
  for (;;) {
    const uint32_t waited_ms = kx::ElapsedMs(clock_.NowMs(), start_ms);
    if (waited_ms >= logout_grace_ms_) return;
    const int woke = kx::WaitAny({}, queue, logout_grace_ms_ - waited_ms);
    if (woke == kx::kWaitTimeout) return;
    if (woke == kx::kWaitFailed) {
      std::this_thread::sleep_for(std::chrono::milliseconds(kFailedWaitPauseMs));
      continue;
    }
    kx::Message message;
    while (queue->Peek(&message, true)) {
      if (message.msg == kMsgLogin) return;
      message = kx::Message();
    }
  }
}

// ---- Answers ------------------------------------------------------------------------------------

uint32_t BrokerSession::HandleEndpointReg(const IncomingEnvelope& envelope) {
  MessageContainer body;
  if (!body.Deserialize(envelope.body)) return KXE_BAD_REPLY;
  const char* method = body.GetString(kKeyMethod);
  if (SameMethod(method, kMethodEndpointRegistered)) return OnEndpointRegistered(body);
  if (SameMethod(method, kMethodKillEndpoint)) return OnKillEndpoint();
  return KXE_UNKNOWN_METHOD;
}

uint32_t BrokerSession::OnEndpointRegistered(const MessageContainer& body) {
  timers_.Cancel(kTimerRegister);
  const EndpointRegisteredAnswer answer = ReadEndpointRegistered(body);
  uint32_t code = kResultRegistrationHandled;
  if (!answer.has_result) {
    code = KXE_BAD_REPLY;
  } else if (answer.result == 1) {
    code = KXE_LOGIN_REFUSED;
  } else if (answer.result != 0) {
    code = KXE_BAD_RESULT;
  } else if (!answer.usable) {
    // Without a usable name and key a login would only register again, as long as the
    // broker kept answering so.
    code = KXE_BAD_REPLY;
  }
  if (code != kResultRegistrationHandled) {
    EndLogin();
    return code;
  }

  own_.endpoint_name.assign(answer.name);
  server_.ClearKey();
  server_.key.assign(answer.key);
  LoadServerConfiguration(nullptr);
  if (Connect() != 0) {
    EndLogin();
    return KXE_TRANSPORT_ERROR;
  }
  // Queued behind the new connection's status check.
  SendLogin();
  return kResultRegistrationHandled;
}

uint32_t BrokerSession::OnKillEndpoint() {
  // The broker forgot the name: a temporary one until the next registration; the key stays,
  // so the next login is answered "unknown endpoint" and registers again.
  own_.endpoint_name = MakeTemporaryName(random_);
  LoadServerConfiguration(nullptr);
  return Connect() == 0 ? kResultRegistrationHandled : KXE_TRANSPORT_ERROR;
}

uint32_t BrokerSession::OnUserLoggedout(const MessageContainer& body) {
  timers_.Cancel(kTimerLogout);
  int32_t result = 0;
  if (!body.GetInt(kKeyResult, result)) return KXE_BAD_REPLY;
  if (status_word() & KXS_CONFERENCE) Hangup();
  std::lock_guard lock(lock_);
  status_word_ = KXS_ONLINE;
  // The endpoint name and the listen addresses stay, as after a login.
  if (result == 0) own_.ClearOwnUser();
  return UserLoggedoutCode(body);
}

uint32_t BrokerSession::OnAutoLoginChanged(const MessageContainer& body) {
  const char* user = body.GetString(kKeyUserName);
  bool on = false;
  if (user != nullptr && body.GetBool(kKeyAutoLogin, on)) {
    std::lock_guard lock(lock_);
    if (!own_.user_name.empty() && own_.user_name == user) own_.auto_login = on ? 1 : 0;
  }
  return KXE_LOGIN_STATE;
}

}  // namespace morvelta
