// The handshakes against scripted proxy replies on a loopback connection: the answer, the
// exact bytes sent, and that exactly the reply was taken off the socket.

#include <gtest/gtest.h>

#include <string>

#include "engine/net/proxy/proxy_connect.h"
#include "tests/engine/net/proxy/scripted_proxy.h"

namespace morvelta {
namespace {

using testing::Bytes;
using testing::ScriptedProxy;

enum class Kind { kSocks4, kSocks5, kHttp };

// Check puts this byte behind each reply. If it is the next one the client can read, the handshake
// took the whole reply and nothing of the tunnel.
constexpr char kTunnelByte = 'Z';
// Version 5, one method offered, and the method: 0 for no authentication, 2 for user name and
// password.
const std::string kGreetNone = Bytes({5, 1, 0});
const std::string kGreetUser = Bytes({5, 1, 2});
// 05 01 00 03 09 "localhost" 11 5b (port 4443)
const std::string kConnectLocalhost = Bytes({5, 1, 0, 3, 9}) + "localhost" + Bytes({0x11, 0x5b});
const std::string kReplyIpv4 = Bytes({5, 0, 0, 1, 127, 0, 0, 1, 0x04, 0x38});

// One scripted run. The answer is 1 for an open tunnel, 2 when the proxy wants credentials or
// refuses the ones sent, and 0 for other failures. The fields with defaults come last, so that a
// row can leave them out.
struct Case {
  const char* name;
  Kind kind;
  std::string reply;
  int answer;
  std::string sent;  // "*" when not checked
  std::string user = "";
  std::string password = "";
  std::string host = "localhost";
  // Set only in rows that expect 1; after a failed handshake the rest of the reply is not checked.
  bool reply_consumed_exactly = false;
};

// Brings the three calls to one kind of answer, so that a single table type serves them all; the
// yes or no of SOCKS 4 becomes 1 or 0.
int RunHandshake(Kind kind, TcpSocket& socket, const Case& c) {
  uint32_t budget_ms = 3000;
  switch (kind) {
    case Kind::kSocks4:
      return ConnectSocks4(socket, c.host, 4443, &budget_ms) ? 1 : 0;
    case Kind::kSocks5:
      return ConnectSocks5(socket, c.host, 4443, c.user, c.password, &budget_ms);
    case Kind::kHttp:
      return ConnectHttpProxy(socket, c.host, 4443, c.user, c.password, &budget_ms);
  }
  // Reached only by a value outside the enum; -1 equals no answer in the tables.
  return -1;
}

void Check(const Case& c) {
  SCOPED_TRACE(c.name);
  // The tunnel byte also counts towards a reply that is too short: 0, 90, 0 and 'Z' make four of
  // the eight bytes of a SOCKS 4 reply, and then the stream ends, so the handshake fails without
  // waiting for its budget to run out.
  ScriptedProxy proxy(c.reply + kTunnelByte);
  EXPECT_EQ(RunHandshake(c.kind, proxy.client(), c), c.answer);
  if (c.reply_consumed_exactly) {
    EXPECT_EQ(proxy.NextClientByte(), kTunnelByte);
  }
  if (c.sent != "*") {
    EXPECT_EQ(proxy.TakeSent(), c.sent);
  }
}

TEST(ScriptedSocks4, AnswersByTheReplyCode) {
  // Version 4, command 1, port 4443 as 0x11 0x5b (17 * 256 + 91), the address, and the zero that
  // ends an empty user ID.
  const std::string request = Bytes({4, 1, 0x11, 0x5b, 127, 0, 0, 1, 0});
  const Case cases[] = {
      {"granted", Kind::kSocks4, Bytes({0, 90, 0, 0, 0, 0, 0, 0}), 1, request, "", "", "127.0.0.1",
       true},
      {"rejected 91", Kind::kSocks4, Bytes({0, 91, 0, 0, 0, 0, 0, 0}), 0, request, "", "",
       "127.0.0.1"},
      {"short reply", Kind::kSocks4, Bytes({0, 90, 0}), 0, request, "", "", "127.0.0.1"},
  };
  for (const Case& c : cases) Check(c);
}

TEST(ScriptedSocks5, NegotiatesMethodsAndCredentials) {
  // The length of a name travels in one byte, so 255 is the longest that fits. With 256 the
  // greeting has already gone out, but nothing of the authentication message may follow it.
  const std::string user255(255, 'u');
  const std::string user256(256, 'u');
  // Small differences in the reply decide between 2 and 0. Method FF gives 2, but 0 when the
  // version before it is 4; authentication status 1 gives 2, but status 2 gives 0. A user without
  // a password still offers method 2 and sends a password length of zero.
  const Case cases[] = {
      {"no authentication", Kind::kSocks5, Bytes({5, 0}) + kReplyIpv4, 1,
       kGreetNone + kConnectLocalhost, "", "", "localhost", true},
      {"no acceptable method", Kind::kSocks5, Bytes({5, 0xFF}), 2, kGreetNone},
      {"no acceptable method, wrong version", Kind::kSocks5, Bytes({4, 0xFF}), 0, kGreetNone},
      {"credentials accepted", Kind::kSocks5, Bytes({5, 2, 1, 0}) + kReplyIpv4, 1,
       kGreetUser + Bytes({1, 2}) + "ab" + Bytes({3}) + "pwd" + kConnectLocalhost, "ab", "pwd",
       "localhost", true},
      {"credentials refused", Kind::kSocks5, Bytes({5, 2, 1, 1}), 2,
       kGreetUser + Bytes({1, 2}) + "ab" + Bytes({0}), "ab"},
      {"credentials failure status", Kind::kSocks5, Bytes({5, 2, 1, 2}), 0, "*", "ab"},
      {"user of 255", Kind::kSocks5, Bytes({5, 2, 1, 0}) + kReplyIpv4, 1, "*", user255, "p"},
      {"user of 256: nothing sent for authentication", Kind::kSocks5, Bytes({5, 2}), 0, kGreetUser,
       user256, "p"},
      {"password of 256", Kind::kSocks5, Bytes({5, 2}), 0, kGreetUser, "a", std::string(256, 'p')},
      {"connect refused", Kind::kSocks5, Bytes({5, 0, 5, 5, 0, 1, 0, 0, 0, 0, 0, 0}), 0, "*"},
      {"unknown address type", Kind::kSocks5, Bytes({5, 0, 5, 0, 0, 9, 0, 0, 0, 0, 0, 0}), 0, "*"},
      {"short connect reply", Kind::kSocks5, Bytes({5, 0, 5, 0, 0, 1, 0}), 0, "*"},
  };
  for (const Case& c : cases) Check(c);
}

TEST(ScriptedSocks5, ConsumesExactlyTheConnectReplyOfEachAddressType) {
  // The length of the reply depends on its address type: 10 bytes for IPv4, 22 for IPv6, and 7
  // plus the name for a domain, so 18 for "proxy.local". A fixed read of ten bytes would leave
  // part of the IPv6 reply in the tunnel and wait for too much after an empty domain.
  const std::string ipv6 = Bytes({5, 0, 0, 4}) + std::string(16, '\x01') + Bytes({0, 80});
  const std::string domain = Bytes({5, 0, 0, 3, 11}) + "proxy.local" + Bytes({0, 80});
  const std::string empty_domain = Bytes({5, 0, 0, 3, 0, 0, 80});
  const Case cases[] = {
      {"ipv4", Kind::kSocks5, Bytes({5, 0}) + kReplyIpv4, 1, "*", "", "", "localhost", true},
      {"ipv6", Kind::kSocks5, Bytes({5, 0}) + ipv6, 1, "*", "", "", "localhost", true},
      {"domain", Kind::kSocks5, Bytes({5, 0}) + domain, 1, "*", "", "", "localhost", true},
      {"empty domain", Kind::kSocks5, Bytes({5, 0}) + empty_domain, 1, "*", "", "", "localhost",
       true},
  };
  for (const Case& c : cases) Check(c);
}

TEST(ScriptedHttpConnect, AnswersByTheStatusCode) {
  const std::string plain = "CONNECT localhost:4443 HTTP/1.0\r\n\r\n";
  const std::string pad = "X-Pad: " + std::string(8192, 'p') + "\r\n";
  // This line is 17 bytes, and "X: " with the two closing line ends adds 7. The first header below
  // therefore holds 8192 - 17 - 7 = 8168 filler characters, and the second holds 8169.
  const std::string head = "HTTP/1.0 200 OK\r\n";
  // Exactly 8192 bytes in all, and one more.
  const std::string fits = head + "X: " + std::string(8192 - head.size() - 7, 'f') + "\r\n\r\n";
  const std::string over = head + "X: " + std::string(8192 - head.size() - 6, 'f') + "\r\n\r\n";
  // The 11-byte reply is a complete header but one byte too short to hold a status code. A user
  // without a password is still sent with the colon, as "a:", which encodes to YTo=. A user of 256
  // fails before the request, so nothing is sent.
  const Case cases[] = {
      {"407 with reason", Kind::kHttp, "HTTP/1.1 407 x\r\n\r\n", 2, plain},
      {"lower case 200", Kind::kHttp, "http/1.0 200\r\n\r\n", 1, plain, "", "", "localhost", true},
      {"tinyproxy success", Kind::kHttp,
       "HTTP/1.0 200 Connection established\r\nProxy-agent: tinyproxy/1.11.1\r\n\r\n", 1, plain, "",
       "", "localhost", true},
      {"401 is not 407", Kind::kHttp, "HTTP/1.0 401 Unauthorized\r\n\r\n", 0, plain},
      {"other status", Kind::kHttp, "HTTP/1.1 403 Forbidden\r\n\r\n", 0, plain},
      {"not HTTP", Kind::kHttp, "HTTX/1.1 200 OK\r\n\r\n", 0, plain},
      {"reply of 11 bytes", Kind::kHttp, "HTTP/1.\r\n\r\n", 0, plain},
      {"header of 8192 bytes", Kind::kHttp, fits, 1, plain, "", "", "localhost", true},
      {"header of 8193 bytes", Kind::kHttp, over, 0, plain},
      {"header far over 8192 bytes", Kind::kHttp, head + pad + "\r\n", 0, plain},
      {"Basic a:b", Kind::kHttp, "HTTP/1.0 200 OK\r\n\r\n", 1,
       "CONNECT localhost:4443 HTTP/1.0\r\nProxy-authorization: Basic YTpi\r\n\r\n", "a", "b"},
      {"Basic a:bc", Kind::kHttp, "HTTP/1.0 200 OK\r\n\r\n", 1,
       "CONNECT localhost:4443 HTTP/1.0\r\nProxy-authorization: Basic YTpiYw==\r\n\r\n", "a", "bc"},
      {"user without password", Kind::kHttp, "HTTP/1.0 407 x\r\n\r\n", 2,
       "CONNECT localhost:4443 HTTP/1.0\r\nProxy-authorization: Basic YTo=\r\n\r\n", "a"},
      {"user of 256", Kind::kHttp, "HTTP/1.0 200 OK\r\n\r\n", 0, "", std::string(256, 'u')},
  };
  for (const Case& c : cases) Check(c);
}

TEST(ScriptedHandshakes, RefuseUnsafeHostsBeforeSendingAnything) {
  struct HostCase {
    const char* name;
    std::string host;
    bool http, socks5, socks4;  // refused by each
  };
  // The length limits differ: HTTP takes at most 122 characters, the SOCKS kinds up to 255. The
  // host with a NUL needs its explicit length, as the string would otherwise end at "host" and be
  // a valid name.
  const HostCase cases[] = {
      {"CR LF", "evil\r\nX-Injected: 1", true, true, true},
      {"LF", "evil\nhost", true, true, true},
      {"blank", "evil host", true, true, true},
      {"empty", "", true, true, true},
      {"underscore", "my_host", true, true, true},
      {"colon", "host:80", true, true, true},
      {"NUL", std::string("host\0x", 6), true, true, true},
      {"non-ASCII", "h\xc3\xa9te", true, true, true},
      {"122 characters", std::string(122, 'a'), false, false, false},
      {"123 characters", std::string(123, 'a'), true, false, false},
      {"255 characters", std::string(255, 'a'), true, false, false},
      {"256 characters", std::string(256, 'a'), true, true, true},
  };
  for (const HostCase& h : cases) {
    SCOPED_TRACE(h.name);
    struct Attempt {
      Kind kind;
      bool refused;
    };
    for (const Attempt run : {Attempt{Kind::kHttp, h.http}, Attempt{Kind::kSocks5, h.socks5},
                              Attempt{Kind::kSocks4, h.socks4}}) {
      SCOPED_TRACE(static_cast<int>(run.kind));
      Case c{"", run.kind, "", 0, ""};
      c.host = h.host;
      if (run.refused) {
        // For HTTP this reply would grant the tunnel, so an answer of 0 must come from the check
        // of the host and not from the proxy.
        ScriptedProxy proxy("HTTP/1.0 200 OK\r\n\r\n");
        EXPECT_EQ(RunHandshake(run.kind, proxy.client(), c), 0);
        EXPECT_EQ(proxy.TakeSent(), "");
      } else if (run.kind != Kind::kSocks4) {
        // Accepted: the name goes out as it is. (SOCKS 4 carries an address; it looks the
        // name up first, which is not what this table is about.)
        ScriptedProxy proxy(run.kind == Kind::kHttp ? "HTTP/1.0 200 OK\r\n\r\n"
                                                    : Bytes({5, 0}) + kReplyIpv4);
        EXPECT_EQ(RunHandshake(run.kind, proxy.client(), c), 1);
        EXPECT_NE(proxy.TakeSent().find(h.host), std::string::npos);
      }
    }
  }
}

TEST(ScriptedHandshakes, PortZeroFailsBeforeSending) {
  for (Kind kind : {Kind::kSocks4, Kind::kSocks5, Kind::kHttp}) {
    SCOPED_TRACE(static_cast<int>(kind));
    // This reply grants a SOCKS 4 request, so for that kind only the port can be the reason for
    // the failure.
    ScriptedProxy proxy(Bytes({0, 90, 0, 0, 0, 0, 0, 0}));
    uint32_t budget_ms = 1000;
    // If no branch ran, -1 would fail the check instead of passing as a refusal.
    int answer = -1;
    if (kind == Kind::kSocks4) answer = ConnectSocks4(proxy.client(), "127.0.0.1", 0, &budget_ms);
    if (kind == Kind::kSocks5) answer = ConnectSocks5(proxy.client(), "a", 0, "", "", &budget_ms);
    if (kind == Kind::kHttp) answer = ConnectHttpProxy(proxy.client(), "a", 0, "", "", &budget_ms);
    EXPECT_EQ(answer, 0);
    EXPECT_EQ(proxy.TakeSent(), "");
  }
}

TEST(ScriptedHandshakes, ReadHttpHeaderLeavesTheNextByteInTheSocket) {
  const std::string header = "HTTP/1.1 200 Connection established\r\n\r\n";
  ScriptedProxy proxy(header + "Zrest");
  std::vector<uint8_t> buffer(8192);
  size_t read = 0;
  uint32_t budget_ms = 3000;
  // The same demand as in the in-memory test, here on a real socket: the bytes behind the header
  // are already waiting, and a larger read would take them along.
  ASSERT_TRUE(ReadHttpHeader(buffer, proxy.client(), &budget_ms, &read));
  EXPECT_EQ(read, header.size());
  EXPECT_EQ(proxy.NextClientByte(), 'Z');
}

TEST(ScriptedHandshakes, SilentProxyTimesOutWithinTheBudget) {
  // The proxy end stays open for sending, so the client has to wait; with the default it would see
  // the end of the stream at once.
  ScriptedProxy proxy("", false);
  uint32_t budget_ms = 200;
  EXPECT_EQ(ConnectHttpProxy(proxy.client(), "localhost", 4443, "", "", &budget_ms), 0);
  // A budget used up to 0 tells a timeout from an early error, which would also answer 0.
  EXPECT_EQ(budget_ms, 0u);
}

}  // namespace
}  // namespace morvelta
