// Direct UDP: every frame one datagram, no hello. On loopback the receiving side is checked
// against datagrams from the peer and from a stranger, and the sending side's broadcast
// connect; broadcasts are not delivered on loopback, so the broadcast path end to end runs
// between two network namespaces joined by a veth pair (root only).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine/net/socket/udp_socket.h"
#include "engine/net/stream/receive_channel.h"
#include "engine/net/stream/send_channel.h"
#include "platform/sys/unique_fd.h"
#include "tests/engine/net/stream/stream_channel_fixture.h"
#include "tests/support/run_command.h"

namespace morvelta {
namespace {

using testing::AwaitFrame;
using testing::FrameBytes;
using testing::Pattern;

// A UDP port the system just handed out and took back.
uint16_t FreeUdpPort() {
  UdpSocket probe;
  if (!probe.OpenUdp("127.0.0.1", 0, "127.0.0.1", 9)) return 0;
  return static_cast<uint16_t>(std::stoul(probe.LocalPort()));
}

bool SendDatagram(UdpSocket& socket, const std::vector<uint8_t>& bytes) {
  uint32_t budget_ms = 1000;
  return socket.Write(bytes.data(), static_cast<int>(bytes.size())) &&
         socket.WaitWrite(&budget_ms) == static_cast<int>(bytes.size());
}

class DirectUdpTest : public testing::StreamChannelTest {};

TEST_F(DirectUdpTest, ReceivingSideTakesOneFramePerDatagramFromThePeerOnly) {
  const uint16_t port = FreeUdpPort();
  ASSERT_NE(port, 0);
  ReceiveChannel channel;
  ASSERT_TRUE(channel.StartDirectUdp(port, "127.0.0.1"));
  EXPECT_EQ(channel.GetState(), 6);
  EXPECT_TRUE(channel.GetTrackTable().IsAll());

  // The peer sends from 127.0.0.1 on the same port. Its datagrams go to 127.0.0.2, which the
  // channel hears on the any-address (one to 127.0.0.1 would be the peer's own, whose binding
  // is the more specific).
  UdpSocket peer;
  ASSERT_TRUE(peer.OpenUdp("127.0.0.1", port, "127.0.0.2", port));
  UdpSocket stranger;
  ASSERT_TRUE(stranger.OpenUdp("127.0.0.3", port, "127.0.0.2", port));

  uint8_t first = 0;
  for (const size_t bytes : {0, 1, 234, 235, 469, 1200, 65499}) {
    SCOPED_TRACE(bytes);
    const std::vector<uint8_t> payload = Pattern(bytes, ++first);
    const uint8_t track = bytes == 0 ? 255 : 2;
    ASSERT_TRUE(SendDatagram(stranger, FrameBytes(Pattern(bytes, 99), 1)));
    ASSERT_TRUE(SendDatagram(peer, FrameBytes(payload, track)));
    std::vector<uint8_t> got;
    uint8_t got_track = 0;
    ASSERT_EQ(AwaitFrame(channel, got, got_track), static_cast<int>(bytes));
    EXPECT_EQ(got, payload);
    EXPECT_EQ(got_track, track);
  }
  std::vector<uint8_t> got;
  uint8_t track = 0;
  EXPECT_EQ(AwaitFrame(channel, got, track, 200), -2) << "a stranger's frame came through";

  // A datagram that carries more than its frame is damaged, and the direct channel ends.
  std::vector<uint8_t> two = FrameBytes(Pattern(10), 1);
  const std::vector<uint8_t> second = FrameBytes(Pattern(10), 1);
  two.insert(two.end(), second.begin(), second.end());
  ASSERT_TRUE(SendDatagram(peer, two));
  EXPECT_EQ(AwaitFrame(channel, got, track), -1);
  EXPECT_EQ(channel.GetState(), 0);
}

TEST_F(DirectUdpTest, SendingSideConnectsToTheBroadcastAddress) {
  const uint16_t port = FreeUdpPort();
  ASSERT_NE(port, 0);
  struct Case {
    const char* what;
    const char* own_addresses;
  };
  // With its network's prefix the own address has an interface broadcast; without, the
  // classful one is taken. On loopback both are 127.255.255.255.
  const Case cases[] = {{"interface broadcast", "127.0.0.1/8"}, {"classful", "127.0.0.1"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ::setenv(kLocalAddressesVariable, c.own_addresses, 1);
    SendChannel channel;
    ASSERT_TRUE(channel.StartDirectUdp(port, "127.0.0.9"));
    EXPECT_EQ(channel.GetPeerAddress(), "127.255.255.255");
    // SO_BROADCAST: the send is not refused.
    const std::vector<uint8_t> payload = Pattern(1200);
    uint32_t budget_ms = 100;
    EXPECT_EQ(channel.Send(payload.data(), 1200, 2, &budget_ms), 1200);
    // 65,500 bytes and the header do not fit one datagram; the channel goes on.
    const std::vector<uint8_t> largest = Pattern(65500);
    budget_ms = 100;
    EXPECT_EQ(channel.Send(largest.data(), 65500, 2, &budget_ms), -1);
    EXPECT_EQ(channel.GetState(), 6);
    budget_ms = 100;
    EXPECT_EQ(channel.Send(largest.data(), 65499, 2, &budget_ms), 65499);
  }
}

TEST_F(DirectUdpTest, RefusedWithoutAnOwnAddressOnThePeersNetwork) {
  ::setenv(kLocalAddressesVariable, "127.0.0.1", 1);
  struct Case {
    const char* what;
    uint16_t port;
    const char* peer;
  };
  const Case cases[] = {
      {"other network", 4000, "10.1.2.3"},
      {"class D peer", 4000, "224.0.0.1"},
      {"port 0", 0, "127.0.0.1"},
      {"no peer", 4000, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ReceiveChannel channel;
    EXPECT_FALSE(channel.StartDirectUdp(c.port, c.peer));
    EXPECT_EQ(channel.GetState(), 0);
  }
  SendChannel busy;
  const uint16_t port = FreeUdpPort();
  ASSERT_TRUE(busy.StartDirectUdp(port, "127.0.0.1"));
  EXPECT_FALSE(busy.StartDirectUdp(port, "127.0.0.1")) << "not idle";
}

// Two network namespaces joined by a veth pair (10.231.0.1/24 and 10.231.0.2/24), made with
// `ip` and removed at the end.
class NamespacePair {
 public:
  NamespacePair() {
    const std::string id = std::to_string(::getpid());
    a_ = "kxsa" + id;
    b_ = "kxsb" + id;
    const std::string veth_a = "kxva" + id;
    const std::string veth_b = "kxvb" + id;
    const std::string script =
        "(ip netns add " + a_ + " && ip netns add " + b_ + " && ip link add " + veth_a + " netns " +
        a_ + " type veth peer name " + veth_b + " netns " + b_ + " && ip -n " + a_ +
        " addr add 10.231.0.1/24 brd + dev " + veth_a + " && ip -n " + b_ +
        " addr add 10.231.0.2/24 brd + dev " + veth_b + " && ip -n " + a_ + " link set " + veth_a +
        " up && ip -n " + b_ + " link set " + veth_b + " up) 2>&1";
    const kx::testing::CommandResult made = kx::testing::RunShell(script);
    ready_ = made.exit_code == 0;
    error_ = made.output;
    // A link set up carries nothing until the kernel has marked it up (its queue until then
    // drops every packet), which a busy machine does a while later.
    if (ready_) {
      ready_ = WaitUp(a_, veth_a) && WaitUp(b_, veth_b);
      if (!ready_) error_ = "the veth pair did not come up";
    }
  }
  ~NamespacePair() {
    kx::testing::RunShell("ip netns del " + a_ + " 2>/dev/null; ip netns del " + b_ +
                          " 2>/dev/null");
  }
  bool ready() const { return ready_; }
  const std::string& error() const { return error_; }

  // Runs `work` on a thread of its own inside namespace `name`: the sockets it opens stay
  // there.
  static bool RunInside(const std::string& name, const std::function<void()>& work) {
    bool entered = false;
    std::thread thread([&] {
      const kx::UniqueFd ns(::open(("/var/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC));
      if (!ns || ::setns(ns.get(), CLONE_NEWNET) != 0) return;
      entered = true;
      work();
    });
    thread.join();
    return entered;
  }
  const std::string& a() const { return a_; }
  const std::string& b() const { return b_; }

 private:
  static bool WaitUp(const std::string& ns, const std::string& link) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      const kx::testing::CommandResult shown =
          kx::testing::RunShell("ip -n " + ns + " -o link show dev " + link + " 2>&1");
      if (shown.exit_code == 0 && shown.output.find(" state UP ") != std::string::npos &&
          shown.output.find(" qdisc noop ") == std::string::npos) {
        return true;
      }
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  std::string a_;
  std::string b_;
  bool ready_ = false;
  std::string error_;
};

TEST_F(DirectUdpTest, BroadcastReachesThePeerInAnotherNamespace) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make network namespaces";
  const NamespacePair pair;
  ASSERT_TRUE(pair.ready()) << pair.error();
  // The interfaces of each namespace, not the loopback list of the other tests.
  ::unsetenv(kLocalAddressesVariable);
  const uint16_t port = 40231;
  SendChannel sender;
  ReceiveChannel receiver;
  ASSERT_TRUE(NamespacePair::RunInside(
      pair.a(), [&] { EXPECT_TRUE(sender.StartDirectUdp(port, "10.231.0.2")); }));
  ASSERT_TRUE(NamespacePair::RunInside(
      pair.b(), [&] { EXPECT_TRUE(receiver.StartDirectUdp(port, "10.231.0.1")); }));
  ASSERT_EQ(sender.GetState(), 6);
  ASSERT_EQ(receiver.GetState(), 6);
  // The interface's own broadcast address, not the classful 10.255.255.255 that no host of a
  // /24 network hears.
  EXPECT_EQ(sender.GetPeerAddress(), "10.231.0.255");

  uint8_t first = 0;
  for (const size_t bytes : {0, 1, 469, 1200, 65499}) {
    SCOPED_TRACE(bytes);
    const std::vector<uint8_t> payload = Pattern(bytes, ++first);
    const uint8_t track = bytes == 0 ? 255 : 2;
    uint32_t budget_ms = 1000;
    ASSERT_EQ(sender.Send(payload.data(), static_cast<int>(bytes), track, &budget_ms),
              static_cast<int>(bytes));
    std::vector<uint8_t> got;
    uint8_t got_track = 0;
    ASSERT_EQ(AwaitFrame(receiver, got, got_track), static_cast<int>(bytes));
    EXPECT_EQ(got, payload);
    EXPECT_EQ(got_track, track);
  }
}

}  // namespace
}  // namespace morvelta
