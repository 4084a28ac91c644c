/*
 * Hands out numbered endpoint names with random keys and remembers them until Forget. The map and
 * next_ change together under mutex_, so two threads cannot get the same name.
 */
#include "tools/broker/endpoint_registry.h"

namespace kxbroker {

// Without a colon find gives npos, and substr then keeps the whole name.
EndpointRegistry::EndpointRegistry(const std::string& broker_name)
    : code_(broker_name.substr(0, broker_name.find(':'))) {}

std::optional<EndpointRegistry::Issued> EndpointRegistry::Issue(const std::string& user) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::lock_guard lock(mutex_);
  constexpr int kNumbers = kLastNumber - kFirstNumber + 1;
  for (int i = 0; i < kNumbers; ++i) {
    // The search starts at next_ and wraps over all 1022 numbers: once 1023 is issued next_ is
    // 1024, and (1024 - 2 + 0) % 1022 = 0 leads back to 2.
    const int n = kFirstNumber + (next_ - kFirstNumber + i) % kNumbers;
    std::string name = code_ + ":" + std::to_string(n);
    if (issued_.count(name) != 0) continue;
    std::string key;
    std::uniform_int_distribution<int> digit(0, 15);
    for (size_t i = 0; i < kKeyDigits; ++i) key += kHex[digit(random_)];
    issued_[name] = Entry{key, user};
    next_ = n + 1;
    return Issued{std::move(name), std::move(key)};
  }
  return std::nullopt;
}

std::optional<std::string> EndpointRegistry::KeyOf(const std::string& name) const {
  std::lock_guard lock(mutex_);
  const auto it = issued_.find(name);
  if (it == issued_.end()) return std::nullopt;
  return it->second.key;
}

bool EndpointRegistry::Forget(const std::string& name) {
  std::lock_guard lock(mutex_);
  return issued_.erase(name) != 0;
}

}  // namespace kxbroker
