#pragma once

// FakeChannelFactory: the session's ChannelFactory for tests. It makes real (idle) channels
// but starts, looks at and resets them itself: it records every start with what it was
// given, reports the state the test chose, and signals a channel's done event when the test
// says so, or at once at the start when a reaction is set.
//
// Threads: any; one lock guards everything (the session thread starts channels while a test
// thread signals them).

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/session/channel_factory.h"

namespace morvelta::testing {

class FakeChannelFactory final : public ChannelFactory {
 public:
  enum class Side { kSend, kReceive };
  enum class How { kAccept, kConnect, kDirectUdp };

  struct Started {
    Side side = Side::kSend;
    How how = How::kConnect;
    std::string conference;
    std::string own_user;
    std::string other_user;
    std::string target;
    std::vector<uint8_t> tracks;
    uint32_t timeout_ms = 0;
    uint16_t udp_port = 0;
    // Set before the start.
    bool tuned = false;
    std::vector<std::string> peer_addresses;
  };

  // What a start does to its channel right away.
  enum class Reaction {
    kWait,     // nothing: the test signals
    kConnect,  // done signalled; the channel keeps its start's state
    kDrop,     // done signalled; the channel falls back to idle (the connect failed)
  };

  std::unique_ptr<SendChannel> MakeSendChannel() override;
  std::unique_ptr<ReceiveChannel> MakeReceiveChannel() override;
  bool StartAccept(StreamChannel& channel, const ChannelStart& start) override;
  bool StartConnect(StreamChannel& channel, const ChannelStart& start) override;
  bool StartDirectUdp(StreamChannel& channel, uint16_t port, std::string_view host) override;
  void SetSocketMode(StreamChannel& channel, bool tune) override;
  void SetPeerAddresses(StreamChannel& channel, std::vector<std::string> addresses) override;
  int State(const StreamChannel& channel) override;
  void Reset(StreamChannel& channel) override;
  void ResetConference(std::string_view conference) override;
  bool ConferenceConnectedFor(std::string_view conference, uint32_t ms) override;

  // What ConferenceConnectedFor answers: the conference's media have been connected this long
  // (none: they have no channel).
  void SetConnectedFor(const std::string& conference, uint32_t ms);
  // The conferences ResetConference was given, in order.
  std::vector<std::string> ConferencesReset() const;

  void SetReaction(Side side, Reaction reaction);
  // Starts of this side answer false.
  void RefuseStarts(Side side);
  // Signals the done event of the newest channel of `side` (after setting its state).
  void Signal(Side side, int state);

  std::vector<Started> Starts() const;
  int ResetCount(Side side) const;

 private:
  struct Channel {
    Side side = Side::kSend;
    int state = 0;
    kx::Event* done = nullptr;
    bool tuned = false;
    std::vector<std::string> peers;
    int resets = 0;
  };
  bool Start(StreamChannel& channel, How how, const ChannelStart& start);

  mutable std::mutex mutex_;
  std::map<const StreamChannel*, Channel> channels_;
  std::map<Side, const StreamChannel*> newest_;
  std::map<Side, Reaction> reactions_;
  std::map<Side, bool> refuse_;
  std::vector<Started> starts_;
  std::map<Side, int> resets_;
  std::map<std::string, uint32_t> connected_for_;
  std::vector<std::string> conferences_reset_;
};

}  // namespace morvelta::testing
