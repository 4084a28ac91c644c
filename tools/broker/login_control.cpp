#include "tools/broker/login_control.h"

namespace kxbroker {
namespace {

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

void LoginControl::Reset() {
  std::lock_guard lock(mutex_);
  armed_.clear();
  logged_in_.clear();
  result_ = kNotLoggedIn;
}

std::optional<std::string> LoginControl::UserFor(const std::string& endpoint) const {
  std::lock_guard lock(mutex_);
  for (const auto* table : {&logged_in_, &armed_}) {
    const auto it = table->find(endpoint);
    if (it != table->end()) return it->second;
  }
  const auto any = armed_.find(kAnyEndpoint);
  if (any != armed_.end()) return any->second;
  return std::nullopt;
}

void LoginControl::NoteLoggedIn(const std::string& endpoint, const std::string& user) {
  std::lock_guard lock(mutex_);
  logged_in_[endpoint] = user;
}

int32_t LoginControl::result() const {
  std::lock_guard lock(mutex_);
  return result_;
}

std::optional<std::string> LoginControl::EndpointOf(const std::string& user) const {
  std::lock_guard lock(mutex_);
  for (const auto& [endpoint, name] : logged_in_) {
    if (name == user) return endpoint;
  }
  return std::nullopt;
}

std::optional<std::string> LoginControl::LoggedInUser(const std::string& endpoint) const {
  std::lock_guard lock(mutex_);
  const auto it = logged_in_.find(endpoint);
  if (it == logged_in_.end()) return std::nullopt;
  return it->second;
}

}  // namespace kxbroker
