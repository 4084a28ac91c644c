/*
 * Checks the per-user server list: listing server codes into fixed-size entries, choosing a server
 * by host and port or through a list file, and creating a default server when none is stored. Each
 * test changes the store through the engine or the fixture's writers, then reads back settings
 * texts and host:port routes. Several tests make a call that must be refused or must fail, and
 * check that the earlier state is still there.
 */
#include "engine/core/servers/server_list.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "engine/core/config/config_values.h"
#include "engine/core/endpoint/endpoint_blob.h"
#include "engine/core/endpoint/endpoint_list_blob.h"
#include "engine/core/servers/server_defaults.h"
#include "tests/engine/core/servers/server_store_fixture.h"

namespace morvelta {
namespace {

using Entries = std::vector<std::array<char, servers::kServerEntryBytes>>;
using Strings = std::vector<std::string>;

// Relative to the program's own root, unlike the full paths given to RawUserKey, which begin with
// Software\Morvelta.
constexpr char kDemoCodePath[] = "Current configuration\\Servers\\DEMO";

class ServerListTest : public testing::ServerStoreTest {
 protected:
  // GetServers into `capacity` entries; the texts of the first `result` of them.
  Strings Servers(int capacity, int* result, int* marker = nullptr) {
    // One entry is kept even for a capacity of 0 or -1, so that a test can look at entries_[0]
    // after a refused call.
    entries_.assign(static_cast<size_t>(capacity > 0 ? capacity : 1), {});
    // The filler makes bytes that GetServers did not write recognizable.
    for (auto& entry : entries_) entry.fill('\x55');
    *result = GetServers(
        capacity, reinterpret_cast<char(*)[servers::kServerEntryBytes]>(entries_.data()), marker);
    Strings texts;
    // The text is taken up to the first NUL, so this relies on GetServers terminating each entry
    // it counts.
    for (int i = 0; i < *result; ++i) texts.emplace_back(entries_[i].data());
    return texts;
  }

  std::string WriteFile(const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return path;
  }

  // Turns one endpoint into the bytes of one list file record; BuildEndpointListBlob then joins
  // such records into a file.
  static std::vector<uint8_t> RecordBlob(const Endpoint& endpoint) {
    std::vector<uint8_t> blob;
    EXPECT_TRUE(endpoint::SerializeEndpointBlob(*endpoint.record(), &blob));
    return blob;
  }

  Entries entries_;
};

TEST_F(ServerListTest, EmptyStoreGetsTheDefaultServer) {
  int count = 0;
  int marker = 0;
  // One server gives two entries: its code in the list, then the current code, which always takes
  // the last place.
  EXPECT_EQ(Servers(127, &count, &marker), (Strings{"DEMO", "DEMO"}));
  EXPECT_EQ(count, 2);
  // The marker is an int used as four bytes of text: D, E, F and the closing NUL, which the length
  // of 4 includes.
  EXPECT_EQ(std::memcmp(&marker, "DEF", 4), 0);
  EXPECT_EQ(Routes("DEMO:1"), (Strings{"127.0.0.1:5050"}));
  EXPECT_EQ(Records("DEMO:1")[0].protocol, "TCP");
  EXPECT_EQ(ReadText(kDemoCodePath, config::kHomeBroker), "DEMO:1");
  EXPECT_EQ(ReadText(kDemoCodePath, config::kDesk), "DEMO Server ");
  EXPECT_TRUE(
      RawUserKey("Software\\Morvelta\\Current configuration\\Servers\\DEMO\\DEMO:1").IsOpen());

  // Stored now: the second call lists it without the marker.
  marker = 0;
  EXPECT_EQ(Servers(127, &count, &marker), (Strings{"DEMO", "DEMO"}));
  EXPECT_EQ(marker, 0);
  // Still a single route: listing again must not add the default endpoint a second time.
  EXPECT_EQ(Routes("DEMO:1").size(), 1u);
}

TEST_F(ServerListTest, InstallerDefaultServerReplacesTheBuiltInId) {
  WriteText(config::kKeyCurrentConfiguration, config::kDefaultServer, "ACME:3");
  int count = 0;
  EXPECT_EQ(Servers(4, &count), (Strings{"ACME", "ACME"}));
  EXPECT_EQ(Routes("ACME:3"), (Strings{"127.0.0.1:5050"}));
  EXPECT_EQ(DefaultServerId(), "ACME:3");
  // Not an id: the built-in one.
  WriteText(config::kKeyCurrentConfiguration, config::kDefaultServer, "ACME");
  EXPECT_EQ(DefaultServerId(), servers::kDefaultServerId);
}

TEST_F(ServerListTest, CapacityBelowTwoWritesNothing) {
  for (int capacity : {-1, 0, 1}) {
    SCOPED_TRACE(capacity);
    int count = -5;
    Servers(capacity, &count);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(entries_[0][0], '\x55');
  }
  EXPECT_EQ(GetServers(5, nullptr, nullptr), 0);
  // A refused call must not create the default server either, although the store is as empty as in
  // the first test.
  EXPECT_FALSE(RawUserKey("Software\\Morvelta\\Current configuration\\Servers").IsOpen());
}

TEST_F(ServerListTest, ListsCodesUpToCapacityThenTheCurrentOne) {
  SetServer("BBBB:1", "b.example", "5050");
  SetServer("AAAA:2", "a.example", "5050");
  SetServer("CCCC:3", "c.example", "6000");
  int count = 0;
  // The codes come back in alphabetical order, not in the order they were set. The extra CCCC at
  // the end is the current server, the one set last.
  EXPECT_EQ(Servers(10, &count), (Strings{"AAAA", "BBBB", "CCCC", "CCCC"}));
  // Two entries room: one code, then the current one.
  EXPECT_EQ(Servers(2, &count), (Strings{"AAAA", "CCCC"}));
  EXPECT_EQ(entries_.size(), 2u);
}

TEST_F(ServerListTest, RefusedIdsHostsAndPortsChangeNothing) {
  struct Case {
    const char* id;
    const char* host;
    const char* port;
  };
  // The table keeps only the c_str() pointer, so this string has to live as long as the cases.
  const std::string long_host(256, 'h');
  const Case cases[] = {
      {"TEST:0", "127.0.0.1", "5050"},  {"TEST:1024", "127.0.0.1", "5050"},
      {"TEST1", "127.0.0.1", "5050"},   {nullptr, "127.0.0.1", "5050"},
      {"TEST:1", nullptr, "5050"},      {"TEST:1", "", "5050"},
      {"TEST:1", "127.0.0.1", "70000"}, {"TEST:1", "127.0.0.1", "0"},
      {"TEST:1", "127.0.0.1", "50x"},   {"TEST:1", long_host.c_str(), "5050"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.id ? c.id : "(null)") + " " + (c.port ? c.port : ""));
    SetServer(c.id, c.host, c.port);
    // Checked after each row, because a refused call may neither select a server nor create the
    // endpoint key.
    EXPECT_EQ(ReadText(config::kKeyCurrentConfiguration, config::kServer), "<missing>");
    EXPECT_FALSE(RawUserKey("Software\\Morvelta\\Endpoints").IsOpen());
  }
}

TEST_F(ServerListTest, SetServerTwiceLeavesOneEntry) {
  SetServer("TEST:1", "127.0.0.1", "6001");
  SetServer("TEST:1", "127.0.0.1", "6001");
  EXPECT_EQ(Routes("TEST:1"), (Strings{"127.0.0.1:6001"}));
  // Another host and port replace the stored route. A list file behaves differently and adds to
  // the routes already there.
  SetServer("TEST:1", "10.0.0.1", "6002");
  EXPECT_EQ(Routes("TEST:1"), (Strings{"10.0.0.1:6002"}));
  EXPECT_EQ(ReadText(config::kKeyCurrentConfiguration, config::kServer), "TEST");
}

TEST_F(ServerListTest, AFailedEntryWriteKeepsTheOldServer) {
  SetServer("OLDS:1", "old.example", "5050");
  // Set up after the first SetServer, because from here on a write of any Port value aborts. The
  // next call therefore fails while storing its entry, and must leave OLDS current with no route
  // or key for TEST.
  FailValueWrites("Port");
  SetServer("TEST:1", "new.example", "6001");
  EXPECT_EQ(ReadText(config::kKeyCurrentConfiguration, config::kServer), "OLDS");
  EXPECT_TRUE(Routes("TEST:1").empty());
  EXPECT_FALSE(RawUserKey("Software\\Morvelta\\Current configuration\\Servers\\TEST").IsOpen());
}

TEST_F(ServerListTest, SetServerKeepsAnExistingDesk) {
  WriteText("Current configuration\\Servers\\TEST", config::kDesk, "Our desk");
  SetServer("TEST:1", "127.0.0.1", "6001");
  EXPECT_EQ(ReadText("Current configuration\\Servers\\TEST", config::kDesk), "Our desk");
}

TEST_F(ServerListTest, ListFileImportSkipsInvalidAndKnownRecords) {
  Seed("TEST:1", {testing::Direct("known.example", 5050)});
  std::vector<uint8_t> damaged = RecordBlob(testing::Direct("bad.example", 5050));
  // One flipped bit spoils this record alone: bad.example must be absent from the result, while
  // b.example, which follows it, is still imported.
  damaged[0] ^= 1;  // checksum
  const std::vector<std::vector<uint8_t>> records = {
      RecordBlob(testing::Direct("known.example", 5050)),
      RecordBlob(testing::Direct("a.example", 5050)),
      damaged,
      RecordBlob(testing::Direct("b.example", 443, "HttpTnlMsq")),
      RecordBlob(testing::Direct("A.EXAMPLE", 5050, "tcp")),  // the same as a.example
      RecordBlob(testing::Direct("a.example", 5051)),
  };
  std::vector<uint8_t> file;
  ASSERT_TRUE(endpoint::BuildEndpointListBlob(records, &file));
  const std::string path = WriteFile("servers.lst", file);

  // Six records add three routes to the seeded one. The first is already stored, the third is
  // damaged, and A.EXAMPLE with tcp differs from a.example only in case. Port 5051 makes a
  // separate entry. The seeded route stays first and the new ones follow in file order.
  const Strings expected = {"known.example:5050", "a.example:5050", "b.example:443",
                            "a.example:5051"};
  // With a null port the second argument is the path of a list file, not a host name.
  SetServer("TEST:1", path.c_str(), nullptr);
  EXPECT_EQ(Routes("TEST:1"), expected);
  EXPECT_EQ(ReadText(config::kKeyCurrentConfiguration, config::kServer), "TEST");
  // The program imports the same file at every start.
  SetServer("TEST:1", path.c_str(), nullptr);
  EXPECT_EQ(Routes("TEST:1"), expected);
}

TEST_F(ServerListTest, UnreadableListFilesAddNothing) {
  std::vector<uint8_t> valid;
  ASSERT_TRUE(
      endpoint::BuildEndpointListBlob({RecordBlob(testing::Direct("x.example", 1))}, &valid));
  std::vector<uint8_t> too_big = valid;
  // One byte over the size limit, with a valid list at its start.
  too_big.resize(servers::kMaxServerListFileBytes + 1, 0);
  const std::string paths[] = {
      dir_ + "/missing.lst",
      WriteFile("empty.lst", {}),
      WriteFile("garbage.lst", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}),
      WriteFile("big.lst", too_big),
      dir_,  // a folder
  };
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    SetServer("TEST:1", path.c_str(), nullptr);
    // Checked after every path, so a route added by one file cannot be mistaken for the work of
    // another.
    EXPECT_TRUE(Routes("TEST:1").empty());
  }
  // The server itself is still chosen, as for a file that is fine.
  EXPECT_EQ(ReadText(config::kKeyCurrentConfiguration, config::kServer), "TEST");
}

TEST_F(ServerListTest, DefaultServerName) {
  // The spare bytes at the end show whether the call writes past kDefaultServerNameBytes; the
  // first of them must still be x after the long name.
  char name[servers::kDefaultServerNameBytes + 4];
  std::memset(name, 'x', sizeof name);
  // A missing default is not an error: the result is 0 and the name is empty. Only the null buffer
  // below gives -1.
  EXPECT_EQ(GetDefaultServer(name), 0);
  EXPECT_STREQ(name, "");
  WriteText(config::kKeyCurrentConfiguration, config::kDefaultServer, "ABCDEFGHIJKLMNOPQRST");
  std::memset(name, 'x', sizeof name);
  EXPECT_EQ(GetDefaultServer(name), 0);
  // The 20 stored letters are cut to the first 15 and terminated, and the result is 0 all the
  // same.
  EXPECT_STREQ(name, "ABCDEFGHIJKLMNO");
  EXPECT_EQ(name[servers::kDefaultServerNameBytes], 'x');
  EXPECT_EQ(GetDefaultServer(nullptr), -1);
}

}  // namespace
}  // namespace morvelta
