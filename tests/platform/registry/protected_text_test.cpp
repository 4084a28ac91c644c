/*
 * Checks how text is sealed into registry values with a key kept in a file, and how it is read
 * back. Writing seals the text and stores it as a binary value; reading unseals it, or takes an
 * older plain string as it stands. Whatever cannot be unsealed reads as missing, with no partial
 * or wrong text. The key file is made by the first seal, so several tests look at whether it
 * exists to learn if a path through the code got that far. All files live in the fixture's
 * temporary directory.
 */
#include "platform/registry/protected_text.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/platform/registry/temp_store.h"
#include "tests/support/run_command.h"

namespace kx {
namespace {

using testing::TempStoreTest;

class ProtectedTextTest : public TempStoreTest {
 protected:
  // The base class goes first, since the store and dir_ come from it. Neither the key file nor its
  // folders exist yet; the first seal has to make them.
  void SetUp() override {
    TempStoreTest::SetUp();
    file_ = OpenFile();
    ASSERT_NE(file_, nullptr);
    key_ = MustOpen(file_, "Software\\Morvelta\\Current configuration");
    key_path_ = dir_ + "/keys/sub/user.key";
  }

  // A file that cannot be opened reads as an empty string.
  static std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
  }

  static std::string Run(const std::string& command) {
    return kx::testing::RunShell(command).output;
  }

  // Uses lstat, so a symbolic link is reported itself and not what it points to. A missing file
  // gives 0, which the tests use as the sign that no key file was made.
  static mode_t ModeOf(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
  }

  std::shared_ptr<RegistryFile> file_;
  RegKey key_;
  std::string key_path_;
};

TEST_F(ProtectedTextTest, StoredSealedAndNeverInClear) {
  const TextProtector protector(key_path_);
  ASSERT_EQ(WriteProtectedText(key_, "ProxyPassword", "secret123", protector), RegStatus::kOk);
  // Read under another spelling on purpose: value names ignore case for sealed values too.
  EXPECT_EQ(ReadProtectedText(key_, "proxypassword", protector), "secret123");

  RegValue value;
  ASSERT_EQ(key_.QueryValue("ProxyPassword", &value), RegStatus::kOk);
  EXPECT_EQ(value.type, kRegBinary);
  EXPECT_EQ(Text(value.data).substr(0, 4), "KXP1");
  // The sealed form is a 4-byte mark, a 24-byte nonce, a 16-byte authentication code and then the
  // text at its own length, here 9 bytes: 53 in all.
  EXPECT_EQ(value.data.size(), 4u + 24u + 16u + 9u);

  const std::string dump = Run("sqlite3 '" + file_->path() + "' .dump");
  // Shows that the dump really ran. Without this, a failed command would print nothing and the two
  // searches below would pass on an empty string.
  EXPECT_NE(dump.find("CREATE TABLE"), std::string::npos) << dump;
  // The dump prints stored bytes as hex blobs: look for both forms.
  EXPECT_EQ(dump.find("secret123"), std::string::npos);
  EXPECT_EQ(dump.find("736563726574313233"), std::string::npos);
  // Looks at the raw bytes of every file directly in the directory, which also covers whatever
  // SQLite keeps beside the database. The key's own folder is not entered.
  for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
    if (!entry.is_regular_file()) continue;
    EXPECT_EQ(ReadAll(entry.path()).find("secret123"), std::string::npos) << entry.path();
  }
}

TEST_F(ProtectedTextTest, LegacyPlainTextReadsAndIsSealedAtTheNextWrite) {
  const TextProtector protector(key_path_);
  ASSERT_EQ(key_.SetValue("Socks Password", kRegSz, Bytes("legacy")), RegStatus::kOk);
  EXPECT_EQ(ReadProtectedText(key_, "Socks Password", protector), "legacy");
  // Reading a legacy value needs no key file and makes none.
  EXPECT_EQ(ModeOf(key_path_), 0u);

  // Writing the same text again is enough to turn the plain string into a sealed binary value.
  ASSERT_EQ(WriteProtectedText(key_, "Socks Password", "legacy", protector), RegStatus::kOk);
  RegValue value;
  ASSERT_EQ(key_.QueryValue("Socks Password", &value), RegStatus::kOk);
  EXPECT_EQ(value.type, kRegBinary);
  EXPECT_EQ(ReadProtectedText(key_, "Socks Password", protector), "legacy");
}

TEST_F(ProtectedTextTest, AnotherKeyFileReadsAsMissing) {
  ASSERT_EQ(WriteProtectedText(key_, "Key", "secret123", TextProtector(key_path_)), RegStatus::kOk);
  const TextProtector other(dir_ + "/other/user.key");
  // Sealing once makes the second key file. The read below then fails because the keys differ, not
  // because there is no key.
  ASSERT_FALSE(other.Seal("make the other key").empty());
  EXPECT_EQ(ReadProtectedText(key_, "Key", other), std::nullopt);
}

TEST_F(ProtectedTextTest, DamagedSealsReadAsMissing) {
  const TextProtector protector(key_path_);
  const std::vector<uint8_t> good = protector.Seal("secret123");
  ASSERT_EQ(good.size(), 4u + 24u + 16u + 9u);
  struct Case {
    const char* label;
    uint32_t type;
    std::vector<uint8_t> data;
  };
  // Changes a single bit. By the layout, index 10 lies in the nonce (4 to 27), 30 in the
  // authentication code (28 to 43), and the last, 52, in the text.
  auto flipped = [&](size_t at) {
    std::vector<uint8_t> data = good;
    data[at] ^= 0x01;
    return data;
  };
  const Case cases[] = {
      {"intact", kRegBinary, good},
      {"truncated by one", kRegBinary, std::vector<uint8_t>(good.begin(), good.end() - 1)},
      {"header only", kRegBinary, std::vector<uint8_t>(good.begin(), good.begin() + 28)},
      {"empty", kRegBinary, {}},
      {"magic changed", kRegBinary, flipped(0)},
      {"nonce changed", kRegBinary, flipped(10)},
      {"mac changed", kRegBinary, flipped(30)},
      {"text changed", kRegBinary, flipped(good.size() - 1)},
      {"sealed bytes under another type", kRegDword, good},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Stores the bytes directly, past WriteProtectedText, so that the damage reaches the reader as
    // it is. The intact case goes the same way and shows that only the damage makes the others
    // fail.
    ASSERT_EQ(key_.SetValue("Key", c.type, c.data), RegStatus::kOk);
    const auto text = ReadProtectedText(key_, "Key", protector);
    if (std::string(c.label) == "intact") {
      EXPECT_EQ(text, "secret123");
    } else {
      EXPECT_EQ(text, std::nullopt);
    }
  }
  EXPECT_EQ(ReadProtectedText(key_, "absent", protector), std::nullopt);
}

TEST_F(ProtectedTextTest, KeyFileIsPrivateAndInAPrivateFolder) {
  const TextProtector protector(key_path_);
  ASSERT_FALSE(protector.Seal("x").empty());
  EXPECT_EQ(ModeOf(key_path_), 0600u);
  EXPECT_EQ(ModeOf(dir_ + "/keys/sub"), 0700u);
  // The key is exactly 32 bytes long; the next test shows that files of 16 and 33 bytes are
  // refused.
  EXPECT_EQ(std::filesystem::file_size(key_path_), 32u);
  // Nothing of the creation is left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_ + "/keys/sub"),
                          std::filesystem::directory_iterator()),
            1);
}

// Each file breaks one rule only: its mode, its length, or being a link to a file that is fit in
// itself. Sealing and unsealing must both fail, and the file must keep its contents and mode,
// since replacing a key would make everything sealed under it unreadable.
TEST_F(ProtectedTextTest, UnfitKeyFileIsNeitherUsedNorReplaced) {
  struct Case {
    const char* label;
    std::string contents;
    mode_t mode;
    bool symlink;
  };
  const Case cases[] = {
      {"readable by others", std::string(32, 'k'), 0644, false},
      {"group readable", std::string(32, 'k'), 0640, false},
      {"too short", std::string(16, 'k'), 0600, false},
      {"too long", std::string(33, 'k'), 0600, false},
      {"symbolic link", std::string(32, 'k'), 0600, true},
  };
  const TextProtector good(dir_ + "/good.key");
  const std::vector<uint8_t> sealed = good.Seal("secret123");
  ASSERT_FALSE(sealed.empty());
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string target = dir_ + "/bad" + std::to_string(n++) + ".key";
    std::ofstream(target, std::ios::binary) << c.contents;
    // Set explicitly, because the mode of a newly created file depends on the process's umask.
    ASSERT_EQ(::chmod(target.c_str(), c.mode), 0);
    std::string path = target;
    if (c.symlink) {
      path = target + ".link";
      ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
    }
    const TextProtector protector(path);
    EXPECT_TRUE(protector.Seal("x").empty());
    EXPECT_EQ(protector.Unseal(sealed), std::nullopt);
    EXPECT_EQ(ReadAll(target), c.contents);
    EXPECT_EQ(ModeOf(target), c.mode);
  }
  // The same bytes under a fit file do open: only the file's fitness was refused.
  const std::string copy = dir_ + "/copy.key";
  std::filesystem::copy_file(dir_ + "/good.key", copy);
  ASSERT_EQ(::chmod(copy.c_str(), 0600), 0);
  EXPECT_EQ(TextProtector(copy).Unseal(sealed), "secret123");
}

TEST_F(ProtectedTextTest, WriteThroughReadOnlyKeyIsRefusedWithoutMakingAKey) {
  RegKey reader = MustOpen(file_, "Software\\Morvelta\\Current configuration", true, false);
  // Access is checked before anything is sealed, so a write that is bound to fail leaves no key
  // file behind.
  EXPECT_EQ(WriteProtectedText(reader, "Key", "secret123", TextProtector(key_path_)),
            RegStatus::kAccessDenied);
  EXPECT_EQ(ModeOf(key_path_), 0u);
  RegKey closed;
  EXPECT_EQ(WriteProtectedText(closed, "Key", "x", TextProtector(key_path_)), RegStatus::kNotFound);
}

TEST_F(ProtectedTextTest, DefaultKeyPathFollowsTheEnvironment) {
  EXPECT_EQ(TextProtector::DefaultKeyPath(), dir_ + "/config/morvelta/user.key");
  ::setenv("MORVELTA_KEY_FILE", key_path_.c_str(), 1);
  // The variable takes precedence over the default place. EXPECT rather than ASSERT lets a failing
  // test still reach the line that unsets it, so later tests in this process do not inherit the
  // path.
  EXPECT_EQ(TextProtector::ForCurrentUser().key_path(), key_path_);
  ::unsetenv("MORVELTA_KEY_FILE");
}

}  // namespace
}  // namespace kx
