/*
 * Drives EndpointList against a real key store and checks two things after a call: what the list
 * reports, and which sub keys and values are stored. The fixture opens list_ on one named list, so
 * tests either fill it through AddHosts or write raw keys under kListPath to imitate stored data
 * that the API would not produce. Entries are numbered from 1 without gaps and the number is part
 * of the key name, so moving, inserting or removing means renaming keys. Several tests therefore
 * compare Hosts(), the order a caller sees, with Keys(), the names left in the store.
 */
#include "engine/core/endpoint/endpoint_list.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/core/config/config_key.h"
#include "engine/core/endpoint/endpoint_list_blob.h"
#include "platform/registry/reg_collation.h"
#include "tests/engine/core/config/config_store_fixture.h"

namespace morvelta {
namespace {

constexpr char kName[] = "DEMO:1";
constexpr char kListPath[] = "Software\\Morvelta\\Endpoints\\DEMO:1";

// Null strings and zeros stand for absent proxy fields, so a stored Direct entry has only its
// host, port and protocol values.
Endpoint Direct(const char* host, uint16_t port = 5050) {
  return Endpoint(host, port, "TCP", nullptr, 0, nullptr, nullptr, 0, nullptr, 0, nullptr, nullptr);
}

class EndpointListTest : public testing::ConfigStoreTest {
 protected:
  void SetUp() override {
    ConfigStoreTest::SetUp();
    // A fatal failure in SetUp makes the framework skip the test body, so no test runs on a list
    // that did not open.
    ASSERT_TRUE(list_.Open(kName, ConfigKey::kCurrentUser));
  }

  void AddHosts(std::initializer_list<const char*> hosts) {
    // AddConnect returns the new entry's number and 0 on failure. ASSERT leaves only this helper,
    // so the calling test still goes on after a failed add.
    for (const char* host : hosts) ASSERT_NE(list_.AddConnect(Direct(host)), 0) << host;
  }

  // Reads the entries back by number through the public getter. An entry that is null or lacks a
  // host becomes "?", so a damaged list shows up as a wrong order instead of crashing the test.
  std::vector<std::string> Hosts() const {
    std::vector<std::string> hosts;
    for (int n = 1; n <= list_.ConnectCount(); ++n) {
      std::unique_ptr<Endpoint> ep = list_.GetConnect(n);
      hosts.push_back(ep && ep->GetHost() ? ep->GetHost() : "?");
    }
    return hosts;
  }

  // The sub keys of the list as the store holds them.
  std::vector<std::string> Keys() const { return SubKeys(RawUserKey(kListPath)); }

  // Makes the store refuse to rename any key to `name`, as a disk or lock failure
  // half-way through a renumbering would.
  void FailRenamesTo(const char* name) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(hkcu_path_.c_str(), &db), SQLITE_OK);
    // SQLite keeps custom collations per connection, so this second handle has to register its
    // own.
    ASSERT_TRUE(kx::RegisterRegCollation(db));
    // The trigger is saved in the database file and so also acts on the connection that list_
    // uses. It fires on renames, not on inserts. RAISE(ABORT) undoes just the failing statement
    // and leaves an open transaction open, so earlier renames stay unless the list itself rolls
    // back.
    const std::string sql =
        "CREATE TRIGGER fail_rename BEFORE UPDATE OF name ON key WHEN NEW.name = '" +
        std::string(name) + "' BEGIN SELECT RAISE(ABORT, 'injected'); END;";
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db);
    sqlite3_close(db);
  }

  EndpointList list_;
};

using Names = std::vector<std::string>;

// Counting goes by key name alone, as these raw keys hold no values. With 1, 2 and 4 present the
// count stops at 2 and entry 4 is ignored, and connect entries do not add to the accept count.
TEST_F(EndpointListTest, CountEndsAtTheFirstMissingNumber) {
  for (const char* entry : {"ConnectTCP1", "ConnectTCP2", "ConnectTCP4"}) {
    RawUserKey(std::string(kListPath) + "\\" + entry, true);
  }
  EXPECT_EQ(list_.ConnectCount(), 2);
  EXPECT_EQ(list_.AcceptCount(), 0);
}

TEST_F(EndpointListTest, AddAndGetKeepEveryField) {
  const Endpoint ep("broker", 443, "Socks", "socks.lan", 1080, "alice", "pw1", 5, "http.lan", 3128,
                    "bob", "pw2");
  EXPECT_EQ(list_.AddConnect(Direct("a")), 1);
  EXPECT_EQ(list_.AddConnect(ep), 2);
  std::unique_ptr<Endpoint> back = list_.GetConnect(2);
  ASSERT_NE(back, nullptr);
  // Comparing whole records covers all proxy fields at once. The numbers just outside the range, 3
  // and 0, must give null.
  EXPECT_EQ(*back->record(), *ep.record());
  EXPECT_EQ(list_.GetConnect(3), nullptr);
  EXPECT_EQ(list_.GetConnect(0), nullptr);

  // Absent fields have no value at all.
  const kx::RegKey first = RawUserKey(std::string(kListPath) + "\\ConnectTCP1");
  EXPECT_EQ(ValueNames(first), (Names{"Host", "Port", "Protocol"}));
}

// Entries before the moved one shift back by one: moving 3 turns A,B,C into C,A,B, then moving 2
// gives A,C,B. Number 1 is refused too, since it is already in front, and a refused call must not
// change the order.
TEST_F(EndpointListTest, MoveToFront) {
  AddHosts({"A", "B", "C"});
  EXPECT_TRUE(list_.MoveConnectToFront(3));
  EXPECT_EQ(Hosts(), (Names{"C", "A", "B"}));
  EXPECT_TRUE(list_.MoveConnectToFront(2));
  EXPECT_EQ(Hosts(), (Names{"A", "C", "B"}));
  for (int n : {-1, 0, 1, 4}) EXPECT_FALSE(list_.MoveConnectToFront(n)) << n;
  EXPECT_EQ(Hosts(), (Names{"A", "C", "B"}));
  EXPECT_EQ(Keys(), (Names{"ConnectTCP1", "ConnectTCP2", "ConnectTCP3"}));
}

// Later entries close the gap, so after the first removal B is number 1 and C number 2. In the
// refused calls, 2 was valid a moment ago but is now past the end.
TEST_F(EndpointListTest, Remove) {
  AddHosts({"A", "B", "C"});
  EXPECT_TRUE(list_.RemoveConnect(1));
  EXPECT_EQ(Hosts(), (Names{"B", "C"}));
  EXPECT_TRUE(list_.RemoveConnect(2));
  EXPECT_EQ(Hosts(), (Names{"B"}));
  for (int n : {0, 2, -1}) EXPECT_FALSE(list_.RemoveConnect(n)) << n;
  EXPECT_EQ(Keys(), (Names{"ConnectTCP1"}));
}

TEST_F(EndpointListTest, SetReplacesInRangeAndAppendsWithMinusOne) {
  AddHosts({"A", "B", "C"});
  const Endpoint proxied("B2", 80, "HttpTnl", nullptr, 0, nullptr, nullptr, 0, "p", 8080, nullptr,
                         nullptr);
  EXPECT_TRUE(list_.SetConnect(2, proxied));
  EXPECT_FALSE(list_.SetConnect(5, Direct("X")));
  EXPECT_FALSE(list_.SetConnect(0, Direct("X")));
  // The number is in range here; the default-constructed endpoint is what gets refused.
  EXPECT_FALSE(list_.SetConnect(1, Endpoint()));
  EXPECT_TRUE(list_.SetConnect(-1, Direct("D")));
  EXPECT_EQ(Hosts(), (Names{"A", "B2", "C", "D"}));
  // Replacing drops the old values, not only overwrites them.
  EXPECT_TRUE(list_.SetConnect(2, Direct("B3")));
  EXPECT_EQ(list_.GetConnect(2)->GetHttpProxy(), nullptr);
  EXPECT_EQ(list_.GetConnect(2)->GetHttpProxyPort(), 0);
}

TEST_F(EndpointListTest, AddFirstPutsTheNewEntryInFront) {
  AddHosts({"A", "B"});
  EXPECT_TRUE(list_.AddConnectFirst(Direct("N")));
  EXPECT_EQ(Hosts(), (Names{"N", "A", "B"}));
  // With nothing to shift, inserting in front has to work as a plain add.
  EndpointList empty("other", ConfigKey::kCurrentUser);
  EXPECT_TRUE(empty.AddConnectFirst(Direct("only")));
  EXPECT_EQ(empty.ConnectCount(), 1);
}

// Checks that a renumbering is all or nothing. After each refused call both the order and the key
// names must be as before; a key left under a temporary name would show in Keys(). Removing entry
// 3 succeeds because nothing follows it that needs a new number.
TEST_F(EndpointListTest, FailureHalfWayThroughRenumberingKeepsTheOldList) {
  AddHosts({"A", "B", "C"});
  FailRenamesTo("ConnectTCP1");
  // Both fail only at their last rename, after every earlier step succeeded.
  EXPECT_FALSE(list_.MoveConnectToFront(3));
  EXPECT_EQ(Hosts(), (Names{"A", "B", "C"}));
  EXPECT_FALSE(list_.RemoveConnect(1));
  EXPECT_EQ(Hosts(), (Names{"A", "B", "C"}));
  EXPECT_FALSE(list_.AddConnectFirst(Direct("N")));
  EXPECT_EQ(Hosts(), (Names{"A", "B", "C"}));
  EXPECT_EQ(Keys(), (Names{"ConnectTCP1", "ConnectTCP2", "ConnectTCP3"}));
  // Steps that do not rename to the refused name still work.
  EXPECT_TRUE(list_.RemoveConnect(3));
  EXPECT_EQ(Hosts(), (Names{"A", "B"}));
}

TEST_F(EndpointListTest, RemoveAllAndDeleteAll) {
  AddHosts({"A", "B"});
  EXPECT_EQ(list_.AddAccept(AcceptEndpoint("0.0.0.0", 5050, "TCP")), 1);
  // Written raw to show that RemoveAllAccept also clears UDP entries, which have a count of their
  // own.
  RawUserKey(std::string(kListPath) + "\\AcceptUDP1", true);
  EXPECT_EQ(list_.AcceptUdpCount(), 1);
  EXPECT_TRUE(list_.RemoveAllConnect());
  EXPECT_EQ(list_.ConnectCount(), 0);
  EXPECT_EQ(list_.AcceptCount(), 1);
  EXPECT_TRUE(list_.RemoveAllAccept());
  EXPECT_EQ(list_.AcceptCount(), 0);
  EXPECT_EQ(list_.AcceptUdpCount(), 0);

  AddHosts({"A"});
  EXPECT_TRUE(EndpointList::DeleteServerEndpoints(kName, ConfigKey::kCurrentUser));
  // RawUserKey is called without its create flag here, so a key that is not open means the whole
  // list key is gone, not just its entries.
  EXPECT_FALSE(RawUserKey(kListPath).IsOpen());
  EXPECT_FALSE(EndpointList::DeleteServerEndpoints("", ConfigKey::kCurrentUser));
}

// Port 0 is a valid stored value for an accept entry, unlike in an imported connect entry, where
// it causes a skip.
TEST_F(EndpointListTest, AcceptEntries) {
  EXPECT_EQ(list_.AddAccept(AcceptEndpoint("0.0.0.0", 0, "TCP")), 1);
  EXPECT_EQ(list_.AddAccept(AcceptEndpoint("10.1.1.1", 7000, "TCP")), 2);
  std::unique_ptr<AcceptEndpoint> second = list_.GetAccept(2);
  ASSERT_NE(second, nullptr);
  EXPECT_STREQ(second->GetHost(), "10.1.1.1");
  EXPECT_EQ(second->GetPort(), 7000);
  EXPECT_EQ(list_.GetAccept(1)->GetPort(), 0);
  EXPECT_EQ(list_.GetAccept(3), nullptr);
}

TEST_F(EndpointListTest, PasswordsAreStoredProtected) {
  const Endpoint ep("h", 1, "Socks", "s", 1080, "u", "socks-Pa55word", 5, "p", 8080, "v",
                    "http-Pa55word");
  ASSERT_EQ(list_.AddConnect(ep), 1);
  const std::string dump = Sqlite3(".dump");
  // Finding the value's name first proves that the dump really contains the entry; otherwise the
  // searches below would pass on an empty dump.
  EXPECT_NE(dump.find("Socks Password"), std::string::npos);
  for (const std::string secret : {"socks-Pa55word", "http-Pa55word"}) {
    std::string hex;
    // The unsigned type keeps c >> 4 within 0 to 15 for any byte. For example 's' is 0x73 and adds
    // "73".
    for (unsigned char c : secret) {
      static const char kDigits[] = "0123456789abcdef";
      hex += kDigits[c >> 4];
      hex += kDigits[c & 15];
    }
    EXPECT_EQ(dump.find(secret), std::string::npos) << secret;
    // sqlite3 writes blobs as X'..' in either case.
    std::string upper = hex;
    for (char& c : upper) c = static_cast<char>(std::toupper(c));
    EXPECT_EQ(dump.find(hex), std::string::npos);
    EXPECT_EQ(dump.find(upper), std::string::npos);
  }
  std::unique_ptr<Endpoint> back = list_.GetConnect(1);
  EXPECT_STREQ(back->GetSocksPassword(), "socks-Pa55word");
  EXPECT_STREQ(back->GetHttpProxyPassword(), "http-Pa55word");
}

// A password stored as a text value is returned as it stands. The entry has no port or protocol,
// yet it still reads, and the missing HTTP password comes back as null.
TEST_F(EndpointListTest, LegacyPlainPasswordStillReads) {
  kx::RegKey entry = RawUserKey(std::string(kListPath) + "\\ConnectTCP1", true);
  const std::string plain = "old-plain";
  ASSERT_EQ(entry.SetValue("Host", kx::kRegSz, Bytes("h")), kx::RegStatus::kOk);
  ASSERT_EQ(entry.SetValue("Socks Password", kx::kRegSz, Bytes(plain)), kx::RegStatus::kOk);
  std::unique_ptr<Endpoint> back = list_.GetConnect(1);
  ASSERT_NE(back, nullptr);
  EXPECT_STREQ(back->GetSocksPassword(), "old-plain");
  EXPECT_EQ(back->GetHttpProxyPassword(), nullptr);
}

// Oversized numbers must become 0, not be cut to the field's width: 70000 would wrap to port 4464
// and 261 to version 5. A port stored as text is still converted, and an entry without a host is
// still returned.
TEST_F(EndpointListTest, StoredNumbersOutOfRangeReadAsAbsent) {
  kx::RegKey entry = RawUserKey(std::string(kListPath) + "\\ConnectTCP1", true);
  const uint8_t big_port[] = {0x70, 0x11, 0x01, 0x00};  // 70000
  const uint8_t version[] = {0x05, 0x01, 0x00, 0x00};   // 261
  ASSERT_EQ(entry.SetValue("Port", kx::kRegDword, big_port), kx::RegStatus::kOk);
  ASSERT_EQ(entry.SetValue("Socks Version", kx::kRegDword, version), kx::RegStatus::kOk);
  ASSERT_EQ(entry.SetValue("Socks Port", kx::kRegSz, Bytes("1080")), kx::RegStatus::kOk);
  std::unique_ptr<Endpoint> back = list_.GetConnect(1);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->GetPort(), 0);
  EXPECT_EQ(back->GetSocksVersion(), 0);
  EXPECT_EQ(back->GetSocksPort(), 1080);
}

TEST_F(EndpointListTest, ImportAppendsToWhatIsStored) {
  AddHosts({"A"});
  std::vector<uint8_t> first, second, blob;
  ASSERT_TRUE(Direct("B").Serialize(&first));
  ASSERT_TRUE(Direct("C", 0).Serialize(&second));  // port 0: skipped
  // The blob holds B, C, B. C is skipped without failing the import, and the repeated B is stored
  // twice, so duplicates are kept.
  ASSERT_TRUE(endpoint::BuildEndpointListBlob({first, second, first}, &blob));
  EXPECT_TRUE(EndpointList::ImportEndpointList(1, blob, kName, ConfigKey::kCurrentUser));
  EXPECT_EQ(Hosts(), (Names{"A", "B", "B"}));
  EXPECT_FALSE(EndpointList::ImportEndpointList(1, blob, "bad\\name", ConfigKey::kCurrentUser));
  EXPECT_FALSE(list_.ImportBlob(1, std::span<const uint8_t>(blob).first(12)));
}

// A name may have 1 to 255 characters, without backslashes or line breaks; a colon is allowed.
// Open and the constructor must agree on each case.
TEST(EndpointListName, RefusedNames) {
  struct Case {
    std::string name;
    bool valid;
  } cases[] = {
      {"", false},
      {std::string(256, 'n'), false},
      {std::string(300, 'n'), false},
      {"a\\b", false},
      {"\\", false},
      {"line\nbreak", false},
      {std::string(255, 'n'), true},
      {"temp:temp", true},
      {"DEMO:1", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.substr(0, 20));
    EndpointList list;
    EXPECT_EQ(list.Open(c.name.c_str(), ConfigKey::kCurrentUser), c.valid);
    EXPECT_EQ(list.IsValid(), c.valid);
    EXPECT_EQ(EndpointList(c.name.c_str(), ConfigKey::kCurrentUser).IsValid(), c.valid);
  }
  // A list that failed to open stays usable as an empty one: it counts 0, adds nothing and returns
  // null.
  EndpointList list;
  EXPECT_FALSE(list.Open(nullptr, ConfigKey::kCurrentUser));
  EXPECT_EQ(list.ConnectCount(), 0);
  EXPECT_EQ(list.AddConnect(Direct("h")), 0);
  EXPECT_EQ(list.GetConnect(1), nullptr);
}

// If list_ kept its old key after the failed Open, B would land in the first list. A separate
// EndpointList confirms that it still holds one entry.
TEST_F(EndpointListTest, ReOpenWithARefusedNameForgetsTheOldOne) {
  AddHosts({"A"});
  EXPECT_FALSE(list_.Open("x\\y", ConfigKey::kCurrentUser));
  EXPECT_EQ(list_.AddConnect(Direct("B")), 0);
  EXPECT_EQ(EndpointList(kName, ConfigKey::kCurrentUser).ConnectCount(), 1);
}

}  // namespace
}  // namespace morvelta
