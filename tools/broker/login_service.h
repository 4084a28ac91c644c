#pragma once

// "LOGIN": the broker's login, logout and automatic-login answers.
//
//   "CheckUserLoginStatus" -> "UserLoggedin": Result 0 with the user's "UserName",
//       "DisplayName", "CallId", "Rights", "AutoLogin" and "time" (the broker's UTC clock as
//       the 16-byte date and time) for an endpoint logged in with automatic login (see
//       LoginControl), 1 for one logged in without it, else the Result LoginControl gives. A
//       login made through "LoginUser" counts only when the credential of the asking link's
//       hello ends with the key issued for its endpoint name (as "LoginUser" checks);
//       otherwise the endpoint is answered as not logged in. Armed logins need no key.
//   "LoginUser" {"Name", "Password", "AutoLogin"?} -> "UserLoggedin": the Result the control
//       connection set for the next login, if any; else 3 for an unknown user or a wrong
//       password (see password_check.h: clear when the server property
//       "authentication_method" is "1"), 4 when the credential of the client's hello does not
//       end with the key issued for its endpoint name, else 0 with the user's data. An
//       endpoint the user was logged in on first gets the push "UserLoggedout" {0, Cause 1}.
//   "LogoutUser" -> "UserLoggedout" {Result 0, Cause 0}; the endpoint is logged out.
//   "SetAutoLogin" {"AutoLogin"} -> "SetAutoLogin" {"UserName", "AutoLogin"}: the endpoint's
//       automatic login as it now is ("UserName" empty for an endpoint not logged in).
//
// Every answer is a reply under the request's id. Replies and other methods are ignored.
//
// Threads: any link thread; the state lives in LoginControl, UserDirectory and
// EndpointRegistry.

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/core/message/message_container.h"
#include "tools/broker/broker_service.h"
#include "tools/broker/endpoint_registry.h"
#include "tools/broker/link_credentials.h"
#include "tools/broker/login_control.h"
#include "tools/broker/service_push.h"
#include "tools/broker/user_directory.h"

namespace kxbroker {

inline constexpr char kLoginServiceName[] = "LOGIN";

struct LoginServiceParts {
  const UserDirectory& users;
  LoginControl& control;
  const EndpointRegistry& endpoints;
  const LinkCredentials& credentials;
  // Whether the server's properties ask for passwords in clear.
  std::function<bool()> clear_passwords;
  PushIds& push_ids;
};

class LoginService final : public BrokerService {
 public:
  explicit LoginService(LoginServiceParts parts) : parts_(std::move(parts)) {}

  std::string_view Name() const override { return kLoginServiceName; }
  void OnEnvelope(const morvelta::TransportEnvelope& envelope, ServiceContext& context) override;

 private:
  void CheckStatus(const morvelta::TransportEnvelope& envelope, ServiceContext& context);
  void LoginUser(const morvelta::TransportEnvelope& envelope,
                 const morvelta::MessageContainer& request, ServiceContext& context);
  void LogoutUser(const morvelta::TransportEnvelope& envelope, ServiceContext& context);
  void SetAutoLogin(const morvelta::TransportEnvelope& envelope,
                    const morvelta::MessageContainer& request, ServiceContext& context);
  // Whether the credential of `client`'s hello ends with the key issued for its name.
  bool HoldsIssuedKey(const std::string& client) const;

  LoginServiceParts parts_;
};

// The UTC time now as the 16-byte date and time of a login answer: eight little-endian u16
// (year, month, day of week, day, hour, minute, second, milliseconds).
std::array<uint8_t, 16> UtcTimeNow();

// The "UserLoggedout" push {Result 0, "Cause" `cause`} for `client` under `message_id`.
bool BuildUserLoggedoutPush(const std::string& broker_name, const std::string& client,
                            int32_t cause, uint32_t message_id, std::vector<uint8_t>& out);

}  // namespace kxbroker
