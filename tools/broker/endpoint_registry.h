#pragma once

// EndpointRegistry: the endpoint names the broker issued at registration, each with its key
// and the user that registered it. Names are "<code>:n" with the broker's own code (its name
// up to the colon) and n from 2 to 1023, taken in turn, so that a name just forgotten is not
// handed out again at once; keys are 32 random hex digits.
//
// Threads: any; one lock guards the names.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>

namespace kxbroker {

class EndpointRegistry {
 public:
  static constexpr int kFirstNumber = 2;
  static constexpr int kLastNumber = 1023;
  static constexpr size_t kKeyDigits = 32;

  struct Issued {
    std::string name;
    std::string key;
  };

  explicit EndpointRegistry(const std::string& broker_name);

  // A free name and a fresh key for `user`; nullopt when every number is taken.
  std::optional<Issued> Issue(const std::string& user);
  // The key issued for `name`.
  std::optional<std::string> KeyOf(const std::string& name) const;
  // Forgets `name` and its key; false when it was not issued.
  bool Forget(const std::string& name);

 private:
  struct Entry {
    std::string key;
    std::string user;
  };

  const std::string code_;
  mutable std::mutex mutex_;
  std::map<std::string, Entry> issued_;
  int next_ = kFirstNumber;
  std::random_device random_;
};

}  // namespace kxbroker
