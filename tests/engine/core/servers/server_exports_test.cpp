// The server and network exports as the program meets them: through dlopen of the real
// library, on a temporary store.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "morvelta/morvelta.h"
#include "tests/engine/core/servers/server_store_fixture.h"
#include "tests/engine/lib/morvelta_library.h"

namespace morvelta {
namespace {

using testing::MorveltaLibrary;

class ServerExportsTest : public testing::ServerStoreTest {
 protected:
  const MorveltaLibrary& kx = MorveltaLibrary::Get();
  // Zeroed, so an entry that the call does not fill reads as an empty text.
  char entries[127][KX_SERVER_ENTRY_BYTES] = {};
};

TEST_F(ServerExportsTest, ProgramStartWithAndWithoutACommandLineServer) {
  // Has to stop the test, as the calls below go through functions taken from the loaded library.
  ASSERT_TRUE(kx.loaded);
  int marker = 0;
  ASSERT_EQ(kx.GetServers(nullptr, 127, entries, &marker), 2);
  EXPECT_STREQ(entries[0], "DEMO");
  EXPECT_STREQ(entries[1], "DEMO");
  // The marker is an int that carries four characters, NUL included. Comparing memory avoids any
  // dependence on byte order.
  EXPECT_EQ(std::memcmp(&marker, "DEF", 4), 0);

  kx.SetServer(nullptr, "TEST:1", "127.0.0.1", "6001");
  // 70000 is beyond the 16-bit port range. The entry count of 3 below and the single server code
  // show that the earlier entry for TEST:1 still stands.
  kx.SetServer(nullptr, "TEST:1", "127.0.0.1", "70000");  // refused
  marker = 0;
  ASSERT_EQ(kx.GetServers(nullptr, 127, entries, &marker), 3);
  EXPECT_STREQ(entries[0], "DEMO");
  // The list gives the code without its number, so TEST:1 appears as TEST.
  EXPECT_STREQ(entries[1], "TEST");
  EXPECT_STREQ(entries[2], "TEST");
  EXPECT_EQ(marker, 0);
  // Room for one entry is too little for the three there are, and the answer is 0 and not a
  // shortened list.
  EXPECT_EQ(kx.GetServers(nullptr, 1, entries, &marker), 0);

  uint16_t port = 0;
  EXPECT_EQ(kx.SetManualPort(&port, 0), 0);
  EXPECT_EQ(port, 5050);
  port = 6001;
  EXPECT_EQ(kx.SetManualPort(&port, 2), 0);
  // The first call made 6001 the current port, so the same request now answers 4.
  EXPECT_EQ(kx.SetManualPort(&port, 2), 4);
  port = 0;
  EXPECT_EQ(kx.SetManualPort(&port, 2), 3);
  EXPECT_EQ(kx.SetManualPort(nullptr, 0), 1);

  // Starts non-empty so that the empty result proves the export wrote to the buffer.
  char name[KX_DEFAULT_SERVER_BYTES] = "x";
  EXPECT_EQ(kx.GetDefaultServer(nullptr, name), 0);
  EXPECT_STREQ(name, "");
  EXPECT_EQ(kx.GetDefaultServer(nullptr, nullptr), -1);
}

TEST_F(ServerExportsTest, ProxyAndNetworkSettings) {
  ASSERT_TRUE(kx.loaded);
  int type = 0;
  char host[KX_PROXY_TEXT_BYTES] = "proxy.lan";
  uint16_t port = 3128;
  char user[KX_PROXY_TEXT_BYTES] = "alice";
  char password[KX_PROXY_TEXT_BYTES] = "Vx9-export-secret";
  const KXProxySet set{&type, host, &port, user, password};
  EXPECT_EQ(kx.SetProxySet(&set), 0);
  // The set holds a pointer to type, so this changes what the next call sees without building a
  // new set.
  type = 3;
  EXPECT_EQ(kx.SetProxySet(&set), 1);

  int type_out = 9;
  char host_out[KX_PROXY_TEXT_BYTES] = "";
  uint16_t port_out = 0;
  char user_out[KX_PROXY_TEXT_BYTES] = "";
  char password_out[KX_PROXY_TEXT_BYTES] = "";
  const KXProxySet get{&type_out, host_out, &port_out, user_out, password_out};
  kx.GetProxySet(&get);
  // Still 0: the refused type 3 did not replace the stored one.
  EXPECT_EQ(type_out, 0);
  EXPECT_STREQ(host_out, "proxy.lan");
  EXPECT_EQ(port_out, 3128);
  EXPECT_STREQ(user_out, "alice");
  EXPECT_STREQ(password_out, "Vx9-export-secret");
  EXPECT_FALSE(DumpHolds("Vx9-export-secret"));

  EXPECT_EQ(kx.SetNetType(-1), 0);
  EXPECT_EQ(kx.SetNetType(2), -1);
  EXPECT_EQ(kx.SetNetType(-1), 2);
  // The same export reads and writes: -1 asks for the stored mode, and the first such call stores
  // and returns 0. Setting mode back to -1 before the last call makes sure the 1 comes from the
  // store.
  int mode = -1;
  kx.SetProxyNetMode(&mode);
  EXPECT_EQ(mode, 0);
  mode = 1;
  kx.SetProxyNetMode(&mode);
  mode = -1;
  kx.SetProxyNetMode(&mode);
  EXPECT_EQ(mode, 1);
}

TEST_F(ServerExportsTest, ProxyDialog) {
  ASSERT_TRUE(kx.loaded);
  // A lambda without captures converts to the plain function pointer that the struct needs.
  const KXWindow window{[](void*, uint32_t, uintptr_t, intptr_t) {}, nullptr};
  EXPECT_EQ(kx.SetProxyDialog(&window), &window);
  EXPECT_NE(kx.ProxyDialogEnd(2), 0);
  // Clears the window before the local one goes out of scope, since the library stays loaded and
  // would otherwise be left with its address.
  EXPECT_EQ(kx.SetProxyDialog(nullptr), nullptr);
}

}  // namespace
}  // namespace morvelta
