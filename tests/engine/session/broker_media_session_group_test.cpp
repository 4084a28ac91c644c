// The receivers' view of a group conference through the session's media side: a new
// participant's stream handed over wrapped, its filter and name; a second take finds nothing.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/session/broker_media_session.h"
#include "tests/engine/session/group_fixture.h"

namespace morvelta::testing {
namespace {

TEST_F(GroupTest, TheMediaSideHandsOverAParticipantsStreamWrapped) {
  BrokerMediaSession media(*session_);
  Joined();
  const int32_t bob = NewParticipant("bob", 7);

  std::string name;
  std::unique_ptr<MediaChannel> channel;
  uint32_t filter = 0;
  EXPECT_EQ(media.GetReceiverState(bob + 100, &name, &channel, &filter), kReceiverUnknown);
  EXPECT_EQ(channel, nullptr);
  EXPECT_EQ(media.GetReceiverState(bob, &name, nullptr, &filter), kReceiverUnknown);

  EXPECT_EQ(media.GetReceiverState(bob, &name, &channel, &filter), kReceiverOpened);
  EXPECT_NE(channel, nullptr);
  EXPECT_EQ(name, "bob");
  EXPECT_EQ(filter, 7u);
  filter = 0;
  EXPECT_TRUE(media.GetParticipantStatus("bob", &filter));
  EXPECT_EQ(filter, 7u);

  std::unique_ptr<MediaChannel> again;
  EXPECT_EQ(media.GetReceiverState(bob, &name, &again, &filter), kReceiverNothing);
  EXPECT_EQ(again, nullptr);
  EXPECT_NE(media.ConnectReceiver("", 3), 0);
}

}  // namespace
}  // namespace morvelta::testing
