#pragma once

// LoginControl: who is logged in on which endpoint, and how the broker's "LOGIN" service
// answers, as the clients and the control connection set it. A status check is answered with
// the user's data for an endpoint logged in with automatic login (or with a login armed by
// the control connection, for one endpoint name or for any), 1 for an endpoint logged in
// without it, else the Result set for the others (2, nobody logged in, by default); a login
// made with a password counts only for a link holding the endpoint's key (login_service.h). Clients
// told they are logged in stay so until they log out or are logged out: a later Result 2
// would log the program out. A user's presence is 1 while some endpoint has them logged in, 5
// while such a user also owns a hot conference (others may ask it to be invited).
//
// Threads: any; one lock guards everything.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>

namespace kxbroker {

class LoginControl {
 public:
  struct Login {
    std::string user;
    bool auto_login = false;
    // Made through "LoginUser" (a password), not armed: the status answer reports it only to
    // the link that holds the endpoint's key.
    bool with_password = false;
  };

  // Arms an automatic login of `user` for the endpoint `endpoint` ("*": any endpoint).
  void Arm(const std::string& endpoint, const std::string& user);
  void Disarm(const std::string& endpoint);
  // The status answer's Result for clients without a login.
  void SetResult(int32_t result);
  // The Result of the next "LoginUser" whatever it carries (once); nullopt: none set.
  void SetNextLoginResult(std::optional<int32_t> result);
  std::optional<int32_t> TakeNextLoginResult();
  // Forgets everything: nothing armed, nobody logged in, Result 2, no next Result.
  void Reset();

  // The login of `endpoint` for a status check: the one it has, else the one armed for it,
  // else the one armed for any endpoint (armed logins are automatic).
  std::optional<Login> LoginFor(const std::string& endpoint) const;
  // The user logged in on `endpoint`, armed logins aside.
  std::optional<std::string> LoggedInUser(const std::string& endpoint) const;
  // `endpoint` is logged in as `user`; the endpoints `user` was logged in on before are
  // forgotten and handed back in *replaced (one user, one endpoint).
  void NoteLoggedIn(const std::string& endpoint, const std::string& user, bool auto_login,
                    std::map<std::string, Login>* replaced = nullptr, bool with_password = false);
  // `endpoint` is logged out; the user it had, if any.
  std::optional<std::string> NoteLoggedOut(const std::string& endpoint);
  // Sets the automatic login of the endpoint's login; false when it has none.
  bool SetAutoLogin(const std::string& endpoint, bool on);
  int32_t result() const;
  // An endpoint `user` is logged in on (the first by name when there are several).
  std::optional<std::string> EndpointOf(const std::string& user) const;
  // 1 while `user` is logged in somewhere (5 when it owns a hot conference), else 0.
  int32_t PresenceOf(const std::string& user) const;
  // Whether `user` owns a hot conference now.
  void SetHotOwner(const std::string& user, bool owner);

 private:
  static constexpr int32_t kNotLoggedIn = 2;
  static constexpr int32_t kPresenceHotOwner = 5;

  mutable std::mutex mutex_;
  std::map<std::string, std::string> armed_;
  std::map<std::string, Login> logged_in_;
  int32_t result_ = kNotLoggedIn;
  std::optional<int32_t> next_login_result_;
  std::set<std::string> hot_owners_;
};

}  // namespace kxbroker
