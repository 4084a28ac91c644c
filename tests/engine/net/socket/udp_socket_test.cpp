// Datagram sockets on loopback: one datagram serves several reads.

#include "engine/net/socket/udp_socket.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cstring>
#include <memory>
#include <numeric>
#include <vector>

#include "loopback_pair.h"

namespace morvelta {
namespace {

struct UdpPair {
  UdpSocket a;
  UdpSocket b;
};

// Two datagram sockets on 127.0.0.1 connected to each other.
std::unique_ptr<UdpPair> MakeUdpPair() {
  auto pair = std::make_unique<UdpPair>();
  // Port numbers: let the system choose a's, then aim b at it and a back at b.
  UdpSocket probe;
  if (!probe.OpenUdp("127.0.0.1", 0, "127.0.0.1", 9)) return nullptr;
  const uint16_t a_port = testing::PortOf(probe);
  probe.Close();
  if (!pair->b.OpenUdp("127.0.0.1", 0, "127.0.0.1", a_port)) return nullptr;
  if (!pair->a.OpenUdp("127.0.0.1", a_port, "127.0.0.1", testing::PortOf(pair->b))) {
    return nullptr;
  }
  return pair;
}

std::vector<uint8_t> Bytes(size_t size, uint8_t first) {
  std::vector<uint8_t> bytes(size);
  std::iota(bytes.begin(), bytes.end(), first);
  return bytes;
}

bool SendDatagram(Socket& socket, const std::vector<uint8_t>& bytes) {
  uint32_t budget = 2000;
  return socket.Write(bytes.data(), static_cast<int>(bytes.size())) &&
         socket.WaitWrite(&budget) == static_cast<int>(bytes.size());
}

TEST(UdpSocket, DatagramReadAsHeaderThenPayloadNeedsOneReceive) {
  auto pair = MakeUdpPair();
  ASSERT_TRUE(pair);
  const std::vector<uint8_t> first = Bytes(20, 0);
  const std::vector<uint8_t> second = Bytes(20, 100);
  ASSERT_TRUE(SendDatagram(pair->a, first));
  ASSERT_TRUE(SendDatagram(pair->a, second));

  uint8_t header[8];
  uint32_t budget = 2000;
  ASSERT_TRUE(pair->b.StartReadInto(header, 8));
  EXPECT_FALSE(pair->b.GetReadEvent().signalled_now);
  ASSERT_EQ(pair->b.WaitRead(&budget, nullptr, false), 8);
  EXPECT_EQ(std::memcmp(header, first.data(), 8), 0);

  // The rest comes from the datagram already received: ready at once, served with budget 0,
  // and not taken from the second datagram.
  ASSERT_TRUE(pair->b.StartReadOwn(12));
  EXPECT_TRUE(pair->b.GetReadEvent().signalled_now);
  std::unique_ptr<uint8_t[]> payload;
  uint32_t none = 0;
  ASSERT_EQ(pair->b.WaitRead(&none, &payload, false), 12);
  EXPECT_EQ(std::memcmp(payload.get(), first.data() + 8, 12), 0);

  uint8_t whole[20];
  ASSERT_TRUE(pair->b.StartReadInto(whole, 20));
  EXPECT_FALSE(pair->b.GetReadEvent().signalled_now);
  ASSERT_EQ(pair->b.WaitRead(&budget, nullptr, false), 20);
  EXPECT_EQ(std::memcmp(whole, second.data(), 20), 0);
}

TEST(UdpSocket, ShortDatagramFailsUnlessPartialIsAllowed) {
  auto pair = MakeUdpPair();
  ASSERT_TRUE(pair);
  const std::vector<uint8_t> shorter = Bytes(6, 1);
  uint8_t into[10];
  uint32_t budget = 2000;

  ASSERT_TRUE(SendDatagram(pair->a, shorter));
  ASSERT_TRUE(pair->b.StartReadInto(into, 10));
  EXPECT_EQ(pair->b.WaitRead(&budget, nullptr, false), -1);
  EXPECT_FALSE(pair->b.IsReading());

  ASSERT_TRUE(SendDatagram(pair->a, shorter));
  ASSERT_TRUE(pair->b.StartReadInto(into, 10));
  EXPECT_EQ(pair->b.WaitRead(&budget, nullptr, true), 6);
  EXPECT_EQ(std::memcmp(into, shorter.data(), 6), 0);

  uint32_t none = 0;
  ASSERT_TRUE(pair->b.StartReadInto(into, 10));
  EXPECT_EQ(pair->b.WaitRead(&none, nullptr, true), -2);
}

TEST(UdpSocket, GatheredFrameTravelsAsOneDatagram) {
  auto pair = MakeUdpPair();
  ASSERT_TRUE(pair);
  const std::vector<uint8_t> header = Bytes(8, 10);
  const std::vector<uint8_t> payload = Bytes(30, 50);
  const WritePiece pieces[] = {{8, header.data()}, {30, payload.data()}};
  ASSERT_TRUE(pair->a.GatherWrite(pieces));
  uint32_t budget = 2000;
  ASSERT_EQ(pair->a.WaitWrite(&budget), 38);

  uint8_t got[64];
  ASSERT_TRUE(pair->b.StartReadInto(got, 64));
  ASSERT_EQ(pair->b.WaitRead(&budget, nullptr, true), 38);
  EXPECT_EQ(std::memcmp(got, header.data(), 8), 0);
  EXPECT_EQ(std::memcmp(got + 8, payload.data(), 30), 0);
}

TEST(UdpSocket, UnreceivedEarlierDatagramDoesNotFailTheRead) {
  auto pair = MakeUdpPair();
  ASSERT_TRUE(pair);
  // A datagram to a port nobody holds comes back as "port unreachable" on the next recv.
  UdpSocket lonely;
  UdpSocket gone;
  ASSERT_TRUE(gone.OpenUdp("127.0.0.1", 0, "127.0.0.1", 9));
  const uint16_t gone_port = testing::PortOf(gone);
  gone.Close();
  ASSERT_TRUE(lonely.OpenUdp("127.0.0.1", 0, "127.0.0.1", gone_port));
  ASSERT_TRUE(SendDatagram(lonely, Bytes(4, 0)));

  // Whatever the error, a later datagram to the same socket is still read.
  UdpSocket sender;
  ASSERT_TRUE(sender.OpenUdp("127.0.0.1", gone_port, "127.0.0.1", testing::PortOf(lonely)));
  ASSERT_TRUE(SendDatagram(sender, Bytes(4, 40)));
  uint8_t got[4];
  uint32_t budget = 2000;
  ASSERT_TRUE(lonely.StartReadInto(got, 4));
  EXPECT_EQ(lonely.WaitRead(&budget, nullptr, false), 4);
  EXPECT_EQ(got[0], 40);
}

TEST(UdpSocket, ConnectsToABroadcastAddress) {
  // Without SO_BROADCAST the connect fails with EACCES.
  UdpSocket socket;
  ASSERT_TRUE(socket.OpenUdp("127.0.0.1", 0, "127.255.255.255", 9)) << socket.LastWriteError();
  EXPECT_EQ(socket.PeerAddress(), "127.255.255.255");
  int broadcast = 0;
  socklen_t size = sizeof broadcast;
  ASSERT_EQ(::getsockopt(socket.GetHandle(), SOL_SOCKET, SO_BROADCAST, &broadcast, &size), 0);
  EXPECT_NE(broadcast, 0);
  EXPECT_TRUE(SendDatagram(socket, Bytes(8, 0)));
}

TEST(UdpSocket, AnyAddressFormSharesThePortAndFiltersBySource) {
  UdpSocket probe;
  ASSERT_TRUE(probe.OpenUdp("127.0.0.1", 0, "127.0.0.1", 9));
  const uint16_t port = testing::PortOf(probe);
  probe.Close();

  // The receiving side on the any-address, the sending side of the same host on an own
  // address and the same port. (Sent to 127.0.0.2: a datagram to the sender's own address and
  // port would be the sender's, whose binding is the more specific one.)
  UdpSocket receiver;
  ASSERT_TRUE(receiver.OpenUdpOnAnyAddress(port, "127.0.0.1", port));
  EXPECT_EQ(receiver.BoundAddress(), "0.0.0.0");
  UdpSocket sender;
  ASSERT_TRUE(sender.OpenUdp("127.0.0.1", port, "127.0.0.2", port));
  UdpSocket stranger;
  ASSERT_TRUE(stranger.OpenUdp("127.0.0.3", port, "127.0.0.2", port));

  ASSERT_TRUE(SendDatagram(stranger, Bytes(4, 90)));
  ASSERT_TRUE(SendDatagram(sender, Bytes(4, 40)));
  uint8_t got[4];
  uint32_t budget = 2000;
  ASSERT_TRUE(receiver.StartReadInto(got, 4));
  ASSERT_EQ(receiver.WaitRead(&budget, nullptr, false), 4);
  EXPECT_EQ(got[0], 40);
  uint32_t none = 0;
  ASSERT_TRUE(receiver.StartReadInto(got, 4));
  EXPECT_EQ(receiver.WaitRead(&none, nullptr, false), -2);
}

TEST(UdpSocket, KindsDoNotMix) {
  UdpSocket udp;
  EXPECT_FALSE(udp.CreateTcp());
  EXPECT_TRUE(udp.CreateUdp());
  EXPECT_EQ(udp.GetKind(), kSocketKindUdp);
  EXPECT_FALSE(udp.Listen("127.0.0.1", 0, 0, false));
  TcpSocket tcp;
  EXPECT_FALSE(tcp.OpenUdp("127.0.0.1", 0, "127.0.0.1", 9));
  EXPECT_FALSE(tcp.OpenUdpOnAnyAddress(0, "127.0.0.1", 9));
}

}  // namespace
}  // namespace morvelta
