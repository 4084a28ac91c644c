#pragma once

// "LOGIN": the broker's answer to a client's login status check. A "CheckUserLoginStatus"
// request gets a "UserLoggedin" reply under the request's id: Result 0 with the user's
// "UserName", "DisplayName", "CallId", "Rights", "AutoLogin" true and "time" (the broker's UTC
// clock as the 16-byte date and time) when LoginControl logs the client in as a known user,
// else the Result LoginControl gives. Other methods are left for later features.
//
// Threads: any link thread; the state lives in LoginControl and UserDirectory.

#include <array>
#include <cstdint>

#include "tools/broker/broker_service.h"
#include "tools/broker/login_control.h"
#include "tools/broker/user_directory.h"

namespace kxbroker {

inline constexpr char kLoginServiceName[] = "LOGIN";

class LoginService final : public BrokerService {
 public:
  LoginService(const UserDirectory& users, LoginControl& control)
      : users_(users), control_(control) {}

  std::string_view Name() const override { return kLoginServiceName; }
  void OnEnvelope(const morvelta::TransportEnvelope& envelope, ServiceContext& context) override;

 private:
  const UserDirectory& users_;
  LoginControl& control_;
};

// The UTC time now as the 16-byte date and time of a login answer: eight little-endian u16
// (year, month, day of week, day, hour, minute, second, milliseconds).
std::array<uint8_t, 16> UtcTimeNow();

}  // namespace kxbroker
