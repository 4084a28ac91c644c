/*
 * Holds the login state per endpoint: users armed in advance, users logged in, and the result
 * codes to answer with. LoginFor prefers a real login over an armed one, while LoggedInUser,
 * EndpointOf and PresenceOf look at real logins alone. NoteLoggedIn keeps a user at one endpoint
 * at a time, which lets EndpointOf stop at its first match. The public methods take the lock
 * themselves, so none may be called with it held.
 */
#include "tools/broker/login_control.h"

namespace kxbroker {
namespace {

// The armed entry under this key serves endpoints that have none of their own.
constexpr char kAnyEndpoint[] = "*";

}  // namespace

void LoginControl::Arm(const std::string& endpoint, const std::string& user) {
  std::lock_guard lock(mutex_);
  armed_[endpoint] = user;
}

void LoginControl::Disarm(const std::string& endpoint) {
  std::lock_guard lock(mutex_);
  armed_.erase(endpoint);
}

void LoginControl::SetResult(int32_t result) {
  std::lock_guard lock(mutex_);
  result_ = result;
}

void LoginControl::SetNextLoginResult(std::optional<int32_t> result) {
  std::lock_guard lock(mutex_);
  next_login_result_ = result;
}

std::optional<int32_t> LoginControl::TakeNextLoginResult() {
  std::lock_guard lock(mutex_);
  // Read and cleared in one step under the lock, so one setting answers a single login.
  return std::exchange(next_login_result_, std::nullopt);
}

void LoginControl::Reset() {
  std::lock_guard lock(mutex_);
  armed_.clear();
  logged_in_.clear();
  result_ = kNotLoggedIn;
  next_login_result_.reset();
}

std::optional<LoginControl::Login> LoginControl::LoginFor(const std::string& endpoint) const {
  std::lock_guard lock(mutex_);
  const auto logged = logged_in_.find(endpoint);
  if (logged != logged_in_.end()) return logged->second;
  // The endpoint's own entry is tried before the wildcard: with "*" armed for "a" and "pc1" for
  // "b", "pc1" gets "b" and "pc2" gets "a". An armed login is reported with auto-login on.
  for (const char* key : {endpoint.c_str(), kAnyEndpoint}) {
    const auto it = armed_.find(key);
    if (it != armed_.end()) return Login{it->second, true};
  }
  return std::nullopt;
}

std::optional<std::string> LoginControl::LoggedInUser(const std::string& endpoint) const {
  std::lock_guard lock(mutex_);
  const auto it = logged_in_.find(endpoint);
  if (it == logged_in_.end()) return std::nullopt;
  return it->second.user;
}

void LoginControl::NoteLoggedIn(const std::string& endpoint, const std::string& user,
                                bool auto_login, std::map<std::string, Login>* replaced,
                                bool with_password) {
  std::lock_guard lock(mutex_);
  // Ends the user's logins at other endpoints: if "a" is at "pc1" and logs in at "pc2", "pc1" is
  // erased and handed back in `replaced`. A different user previously at `endpoint` itself is
  // overwritten below without being reported.
  for (auto it = logged_in_.begin(); it != logged_in_.end();) {
    if (it->first != endpoint && it->second.user == user) {
      if (replaced != nullptr) replaced->emplace(it->first, it->second);
      it = logged_in_.erase(it);
    } else {
      ++it;
    }
  }
  logged_in_[endpoint] = Login{user, auto_login, with_password};
}

std::optional<std::string> LoginControl::NoteLoggedOut(const std::string& endpoint) {
  std::lock_guard lock(mutex_);
  const auto it = logged_in_.find(endpoint);
  if (it == logged_in_.end()) return std::nullopt;
  // The name is moved out before the erase destroys the entry.
  std::string user = std::move(it->second.user);
  logged_in_.erase(it);
  return user;
}

bool LoginControl::SetAutoLogin(const std::string& endpoint, bool on) {
  std::lock_guard lock(mutex_);
  const auto it = logged_in_.find(endpoint);
  if (it == logged_in_.end()) return false;
  it->second.auto_login = on;
  return true;
}

int32_t LoginControl::result() const {
  std::lock_guard lock(mutex_);
  return result_;
}

std::optional<std::string> LoginControl::EndpointOf(const std::string& user) const {
  std::lock_guard lock(mutex_);
  for (const auto& [endpoint, login] : logged_in_) {
    if (login.user == user) return endpoint;
  }
  return std::nullopt;
}

int32_t LoginControl::PresenceOf(const std::string& user) const {
  // EndpointOf takes the same lock, so it has to finish before the lock is taken here. A user
  // without a login has presence 0, even when listed as a hot owner.
  if (!EndpointOf(user)) return 0;
  std::lock_guard lock(mutex_);
  return hot_owners_.count(user) != 0 ? kPresenceHotOwner : 1;
}

void LoginControl::SetHotOwner(const std::string& user, bool owner) {
  std::lock_guard lock(mutex_);
  if (owner) {
    hot_owners_.insert(user);
  } else {
    hot_owners_.erase(user);
  }
}

}  // namespace kxbroker
