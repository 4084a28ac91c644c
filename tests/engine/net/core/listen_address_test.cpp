#include "engine/net/core/listen_address.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <optional>
#include <string>

#include "engine/net/core/net_core_constants.h"

namespace morvelta {
namespace {

// The listen port's variable as a case sets it; what the process had comes back afterwards.
class ListenPortVariable {
 public:
  ListenPortVariable() {
    const char* old = ::getenv(kListenPortVariable);
    had_ = old != nullptr;
    if (had_) saved_ = old;
  }
  ~ListenPortVariable() {
    if (had_) {
      ::setenv(kListenPortVariable, saved_.c_str(), 1);
    } else {
      ::unsetenv(kListenPortVariable);
    }
  }
  ListenPortVariable(const ListenPortVariable&) = delete;
  ListenPortVariable& operator=(const ListenPortVariable&) = delete;

  static void Set(const char* value) {
    if (value == nullptr) {
      ::unsetenv(kListenPortVariable);
    } else {
      ::setenv(kListenPortVariable, value, 1);
    }
  }

 private:
  std::string saved_;
  bool had_ = false;
};

// Only a whole decimal port replaces the fixed one; anything else leaves 4443, which peers
// and stored accept entries expect.
TEST(ListenPortTest, OnlyAWholePortInTheVariableReplacesTheFixedOne) {
  ListenPortVariable variable;
  struct Case {
    const char* value;  // nullptr: not set
    std::optional<uint16_t> override_port;
  };
  const Case cases[] = {
      {nullptr, std::nullopt}, {"", std::nullopt},
      {"5000", 5000},          {"1", 1},
      {"65535", 65535},        {"0", std::nullopt},
      {"65536", std::nullopt}, {"-1", std::nullopt},
      {" 5000", std::nullopt}, {"5000 ", std::nullopt},
      {"50a", std::nullopt},   {"0x50", std::nullopt},
      {"+80", std::nullopt},   {"99999999999999999999", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value == nullptr ? "(not set)" : c.value);
    ListenPortVariable::Set(c.value);
    EXPECT_EQ(ListenPortOverride(), c.override_port);
    EXPECT_EQ(OwnListenPort(), c.override_port.value_or(4443));
  }
  EXPECT_EQ(kOwnListenPort, 4443);
}

}  // namespace
}  // namespace morvelta
