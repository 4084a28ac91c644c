#pragma once

// LoginControl: how the broker's "LOGIN" service answers a client's login status check, as
// the control connection sets it: an automatic login armed for one endpoint name (or for any),
// the Result given otherwise (2, nobody logged in, by default), and the clients that were told
// they are logged in: those stay logged in (a later Result 2 would log the program out).
//
// Threads: any; one lock guards everything.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace kxbroker {

class LoginControl {
 public:
  // Arms an automatic login of `user` for the endpoint `endpoint` ("*": any endpoint).
  void Arm(const std::string& endpoint, const std::string& user);
  void Disarm(const std::string& endpoint);
  // The status answer's Result for clients without a login.
  void SetResult(int32_t result);
  // Forgets everything: nothing armed, nobody logged in, Result 2.
  void Reset();

  // The user to log `endpoint` in as: the one it is logged in as, else the one armed for it,
  // else the one armed for any endpoint.
  std::optional<std::string> UserFor(const std::string& endpoint) const;
  void NoteLoggedIn(const std::string& endpoint, const std::string& user);
  int32_t result() const;
  // An endpoint `user` is logged in on (the first by name when there are several).
  std::optional<std::string> EndpointOf(const std::string& user) const;
  // The user logged in on `endpoint`, armed logins aside.
  std::optional<std::string> LoggedInUser(const std::string& endpoint) const;

 private:
  static constexpr int32_t kNotLoggedIn = 2;

  mutable std::mutex mutex_;
  std::map<std::string, std::string> armed_;
  std::map<std::string, std::string> logged_in_;
  int32_t result_ = kNotLoggedIn;
};

}  // namespace kxbroker
