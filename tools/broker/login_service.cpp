/*
 * Answers the requests clients send to the broker's login service. OnEnvelope reads the request's
 * Method and hands it to one handler, which names the client by the envelope's source endpoint,
 * consults or changes the LoginControl shared with the other links and the control connection, and
 * replies to the same envelope. Each handler changes that state before its reply leaves. When an
 * answer cannot be built, no reply is sent.
 */
#include "tools/broker/login_service.h"

#include <strings.h>
#include <time.h>

#include <chrono>
#include <cstring>
#include <map>
#include <optional>

#include "engine/core/message/message_container.h"
#include "tools/broker/password_check.h"

namespace kxbroker {
namespace {

constexpr char kCheckMethod[] = "CheckUserLoginStatus";
constexpr char kLoginMethod[] = "LoginUser";
constexpr char kLogoutMethod[] = "LogoutUser";
constexpr char kAutoLoginMethod[] = "SetAutoLogin";
constexpr char kLoggedInMethod[] = "UserLoggedin";
constexpr char kLoggedOutMethod[] = "UserLoggedout";
constexpr int32_t kLoggedIn = 0;
constexpr int32_t kStillLoggedIn = 1;
constexpr int32_t kWrongPassword = 3;
constexpr int32_t kUnknownEndpoint = 4;
constexpr int32_t kCauseLoggedOut = 0;
constexpr int32_t kCauseElsewhere = 1;

// Writes field `index` as two bytes, low byte first; the index counts u16 fields, so it must stay
// within 0 to 7. The year 2024 (0x07E8) at index 0 becomes the bytes E8 07.
void PutU16(std::array<uint8_t, 16>& out, size_t index, int value) {
  out[2 * index] = static_cast<uint8_t>(value & 0xFF);
  out[2 * index + 1] = static_cast<uint8_t>((value >> 8) & 0xFF);
}

bool Same(const char* method, const char* name) {
  return method != nullptr && ::strcasecmp(method, name) == 0;
}

// "UserLoggedin" with the Result alone, or Result 0 with the user's data.
bool BuildLoggedIn(int32_t result, const BrokerUser* user, bool auto_login,
                   morvelta::MessageContainer& answer) {
  bool built = answer.AddString("Method", kLoggedInMethod) && answer.AddInt("Result", result);
  if (user != nullptr) {
    const std::array<uint8_t, 16> time = UtcTimeNow();
    built = built && answer.AddString("UserName", user->name.c_str()) &&
            answer.AddString("DisplayName", user->display.c_str()) &&
            answer.AddString("CallId", user->call_id.c_str()) &&
            answer.AddInt("Rights", user->rights) && answer.AddBool("AutoLogin", auto_login) &&
            answer.AddBinary("time", time.data(), time.size());
  }
  return built;
}

}  // namespace

std::array<uint8_t, 16> UtcTimeNow() {
  // Seconds and milliseconds come from this one reading; two readings could fall on both sides of
  // a second and pair the old second with the new fraction.
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  std::array<uint8_t, 16> out{};
  // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 are written as 2024 and 1.
  PutU16(out, 0, utc.tm_year + 1900);
  PutU16(out, 1, utc.tm_mon + 1);
  PutU16(out, 2, utc.tm_wday);
  PutU16(out, 3, utc.tm_mday);
  PutU16(out, 4, utc.tm_hour);
  PutU16(out, 5, utc.tm_min);
  PutU16(out, 6, utc.tm_sec);
  PutU16(out, 7, static_cast<int>(millis));
  return out;
}

bool BuildUserLoggedoutPush(const std::string& broker_name, const std::string& client,
                            int32_t cause, uint32_t message_id, std::vector<uint8_t>& out) {
  morvelta::MessageContainer body;
  return body.AddString("Method", kLoggedOutMethod) && body.AddInt("Result", 0) &&
         body.AddInt("Cause", cause) &&
         BuildServicePush(broker_name, client, kLoginServiceName, message_id, body, out);
}

void LoginService::OnEnvelope(const morvelta::TransportEnvelope& envelope,
                              ServiceContext& context) {
  if (envelope.GetKind() != morvelta::kEnvelopeKindRequest) return;
  morvelta::MessageContainer request;
  if (!request.Deserialize(envelope.GetBody())) return;
  const char* method = request.GetString("Method");
  if (Same(method, kCheckMethod)) {
    CheckStatus(envelope, context);
  } else if (Same(method, kLoginMethod)) {
    LoginUser(envelope, request, context);
  } else if (Same(method, kLogoutMethod)) {
    LogoutUser(envelope, context);
  } else if (Same(method, kAutoLoginMethod)) {
    SetAutoLogin(envelope, request, context);
  }
}

void LoginService::CheckStatus(const morvelta::TransportEnvelope& envelope,
                               ServiceContext& context) {
  const std::string client(envelope.GetSourceEndpoint());
  std::optional<LoginControl::Login> login = parts_.control.LoginFor(client);
  // Only the process that holds the endpoint's key speaks for a login made with a password:
  // another naming itself after the endpoint (or a stale profile after a restart) is not
  // logged in by it.
  if (login && login->with_password && !HoldsIssuedKey(client)) login.reset();
  const std::optional<BrokerUser> user = login ? parts_.users.Find(login->user) : std::nullopt;
  morvelta::MessageContainer answer;
  bool built = false;
  if (user && login->auto_login) {
    built = BuildLoggedIn(kLoggedIn, &*user, true, answer);
  } else if (user) {
    built = BuildLoggedIn(kStillLoggedIn, nullptr, false, answer);
  } else {
    built = BuildLoggedIn(parts_.control.result(), nullptr, false, answer);
  }
  if (!built) return;
  // Noted before the answer leaves: a client that has it may already send the next request.
  if (user && login->auto_login) {
    // Passing on with_password keeps a password login bound to the key on later checks. For an
    // armed login this is the step that makes it a real one, which LoggedInUser then finds. With
    // no `replaced` map, endpoints the user loses here get no push.
    parts_.control.NoteLoggedIn(client, user->name, true, nullptr, login->with_password);
  }
  SendServiceReply(envelope, answer, context);
}

bool LoginService::HoldsIssuedKey(const std::string& client) const {
  const std::optional<std::string> key = parts_.endpoints.KeyOf(client);
  const std::optional<std::string> credential = parts_.credentials.Of(client);
  // The key must be a proper suffix: with an 8-byte key and a 20-byte credential, the last 8 bytes
  // are compared from offset 12, while a credential of 8 bytes is refused even if equal. The size
  // test also keeps the subtraction below from wrapping, and an empty key would match every
  // credential.
  if (!key || !credential || key->empty() || credential->size() <= key->size()) return false;
  return credential->compare(credential->size() - key->size(), key->size(), *key) == 0;
}

void LoginService::LoginUser(const morvelta::TransportEnvelope& envelope,
                             const morvelta::MessageContainer& request, ServiceContext& context) {
  const std::string client(envelope.GetSourceEndpoint());
  morvelta::MessageContainer answer;
  // Taken before the request's fields are read, so the forced Result is used up whatever they
  // hold. It goes out without user data, 0 included, and no login is noted.
  const std::optional<int32_t> forced = parts_.control.TakeNextLoginResult();
  if (forced) {
    if (BuildLoggedIn(*forced, nullptr, false, answer)) SendServiceReply(envelope, answer, context);
    return;
  }
  const char* name = request.GetString("Name");
  uint32_t length = 0;
  const uint8_t* password = request.GetBinary("Password", length);
  std::span<const uint8_t> sent;
  if (password != nullptr) {
    sent = {password, length};
  } else if (const char* text = request.GetString("Password"); text != nullptr) {
    sent = {reinterpret_cast<const uint8_t*>(text), ::strlen(text)};
  }
  bool auto_login = false;
  request.GetBool("AutoLogin", auto_login);

  const std::optional<BrokerUser> user = name != nullptr ? parts_.users.Find(name) : std::nullopt;
  // An unset std::function would throw when called, so without one passwords are not taken as
  // clear.
  const bool clear = parts_.clear_passwords && parts_.clear_passwords();
  int32_t result = kLoggedIn;
  // The order matters: `user` is tested before its password_md5 is read, and the key is checked
  // last, so a wrong password from an endpoint without its key gets 3 and not 4. A missing
  // password or an empty text is refused without a comparison.
  if (!user || (password == nullptr && sent.empty()) ||
      !PasswordMatches(user->password_md5, sent, clear)) {
    result = kWrongPassword;
  } else if (!HoldsIssuedKey(client)) {
    result = kUnknownEndpoint;
  }
  if (result != kLoggedIn) {
    if (BuildLoggedIn(result, nullptr, false, answer)) SendServiceReply(envelope, answer, context);
    return;
  }
  if (!BuildLoggedIn(kLoggedIn, &*user, auto_login, answer)) return;
  std::map<std::string, LoginControl::Login> replaced;
  parts_.control.NoteLoggedIn(client, user->name, auto_login, &replaced, /*with_password=*/true);
  // If the user was logged in on A and now logs in on B, `replaced` holds A, which is sent Cause 1
  // before B gets its Result 0. A push that cannot be built is skipped and the login on B still
  // stands.
  for (const auto& [endpoint, login] : replaced) {
    std::vector<uint8_t> push;
    if (BuildUserLoggedoutPush(context.broker_name(), endpoint, kCauseElsewhere,
                               parts_.push_ids.Next(), push)) {
      context.Send(std::move(push));
    }
  }
  SendServiceReply(envelope, answer, context);
}

void LoginService::LogoutUser(const morvelta::TransportEnvelope& envelope,
                              ServiceContext& context) {
  parts_.control.NoteLoggedOut(std::string(envelope.GetSourceEndpoint()));
  morvelta::MessageContainer answer;
  if (answer.AddString("Method", kLoggedOutMethod) && answer.AddInt("Result", 0) &&
      answer.AddInt("Cause", kCauseLoggedOut)) {
    SendServiceReply(envelope, answer, context);
  }
}

void LoginService::SetAutoLogin(const morvelta::TransportEnvelope& envelope,
                                const morvelta::MessageContainer& request,
                                ServiceContext& context) {
  const std::string client(envelope.GetSourceEndpoint());
  bool on = false;
  if (request.GetBool("AutoLogin", on)) parts_.control.SetAutoLogin(client, on);
  // LoginFor also returns armed logins, LoggedInUser does not. Both are needed below: an endpoint
  // with only an armed login gets an empty name and false, although that login is automatic.
  const std::optional<LoginControl::Login> login = parts_.control.LoginFor(client);
  const std::optional<std::string> user = parts_.control.LoggedInUser(client);
  morvelta::MessageContainer answer;
  if (answer.AddString("Method", kAutoLoginMethod) &&
      answer.AddString("UserName", user ? user->c_str() : "") &&
      answer.AddBool("AutoLogin", user && login && login->auto_login)) {
    SendServiceReply(envelope, answer, context);
  }
}

}  // namespace kxbroker
