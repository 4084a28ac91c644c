// Node "Protocol": its bandwidth value, read at construction, set and read through the node on
// the session thread, and saved when the session ends.

#include <gtest/gtest.h>

#include "engine/core/config/config_values.h"
#include "tests/engine/session/session_fixture.h"

namespace morvelta::testing {
namespace {

class SessionNodeTest : public SessionTest {
 protected:
  void StartSession() {
    root_ = std::make_unique<EngineNode>("Client", nullptr, nullptr, true);
    session_ = std::make_unique<BrokerSession>(root_.get(), transport_, clock_, random_);
    ASSERT_EQ(session_->Start(host_.window(), ""), 0);
  }
  int32_t StoredBandwidth() { return static_cast<int32_t>(ReadNumber("Client", "InputBandwidth")); }
};

TEST_F(SessionNodeTest, InputBandwidth) {
  struct Case {
    const char* name;
    int32_t stored;  // -1: none
    int32_t started_with;
  };
  const Case cases[] = {
      {"missing", -1, 512}, {"too low", 20, 512},    {"too high", 4000, 512},
      {"lowest", 32, 32},   {"highest", 2048, 2048}, {"in range", 1000, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.stored >= 0) WriteNumber("Client", config::kInputBandwidth, c.stored);
    StartSession();
    kx::Variant value;
    EXPECT_EQ(session_->Process(kOpGet, "InputBandwidth", &value), kNodeDone);
    EXPECT_EQ(value, kx::Variant::I4(c.started_with));
    session_.reset();
    EXPECT_EQ(StoredBandwidth(), c.started_with);
  }

  StartSession();
  struct Set {
    kx::Variant value;
    int result;
    int32_t now;
  };
  const Set sets[] = {
      {kx::Variant::I4(5000), kNodeDone, 2048},         {kx::Variant::I4(31), kNodeDone, 2048},
      {kx::Variant::UI1(200), kNodeDone, 200},          {kx::Variant::I4(64), kNodeDone, 64},
      {kx::Variant::Bstr("100"), kNodeBadArgument, 64},
  };
  for (const Set& set : sets) {
    SCOPED_TRACE(set.value.ToDebugString());
    kx::Variant value = set.value;
    EXPECT_EQ(session_->Process(kOpSet, "InputBandwidth", &value), set.result);
    EXPECT_EQ(session_->input_bandwidth_kbps(), set.now);
  }
  kx::Variant value;
  EXPECT_EQ(session_->Process(kOpExecute, "InputBandwidth", &value), kNodeUnknownCommand);
  EXPECT_EQ(session_->Process(kOpGet, "inputbandwidth", &value), kNodeUnknownCommand);
  EXPECT_EQ(session_->Process(kOpGet, "InputBandwidth ", &value), kNodeUnknownCommand);
  EXPECT_EQ(session_->Process(kOpExecute, "Property", &value), kNodeUnknownCommand);
  // "Invite" runs with op 2 only.
  EXPECT_EQ(session_->Process(kOpGet, "Invite", &value), kNodeUnknownCommand);
  // "Call" takes an array of at least [kind, name].
  EXPECT_EQ(session_->Process(kOpExecute, "Call", &value), kNodeBadArgument);
  // "UserStatus" runs with op 2 only (while logged out it sends nothing).
  kx::Variant call_id;
  call_id.SetBstr("bob-callid");
  EXPECT_EQ(session_->Process(kOpGet, "UserStatus", &call_id), kNodeUnknownCommand);
  EXPECT_EQ(session_->Process(kOpExecute, "UserStatus", &call_id), kNodeDone);
  session_.reset();
  EXPECT_EQ(StoredBandwidth(), 64);
}

// The node is reached through the root by its name.
TEST_F(SessionNodeTest, IsTheRootsChildProtocol) {
  StartSession();
  EXPECT_EQ(root_->FindChild("Protocol"), session_.get());
  kx::Variant value;
  EXPECT_EQ(root_->Process(kOpGet, "Protocol\\InputBandwidth", &value), kNodeDone);
  EXPECT_EQ(value, kx::Variant::I4(512));
}

}  // namespace
}  // namespace morvelta::testing
