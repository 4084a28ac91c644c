// Where the log lives: the private run-time folder, never a name another user could have made.
#include "platform/sys/private_runtime_dir.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "engine/net/tlog/sanitize_file_name.h"
#include "engine/net/tlog/transport_log.h"
#include "tests/engine/net/tlog/tlog_test_folder.h"

namespace morvelta {
namespace {

namespace fs = std::filesystem;

// Sets an environment variable for the test's lifetime.
class ScopedEnv {
 public:
  // The old value is copied into a string because the text getenv returns may change once setenv
  // runs. A null value unsets the variable, which is not the same as setting it to an empty
  // string. Only the name's pointer is kept, so the name must outlive the object; the tests pass
  // literals.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = ::getenv(name)) old_ = old;
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  // A variable that was unset before is unset again, not left behind as an empty one.
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  // A copy would put the old value back a second time.
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

class PrivateRuntimeDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // With an empty path the tests would plant and remove things directly under the root
    // directory.
    ASSERT_FALSE(runtime_.path().empty());
    ASSERT_FALSE(tmp_.path().empty());
  }
  // Must match the name PrivateRuntimeDir makes: with TMPDIR at /t and effective user 1000 it is
  // /t/morvelta-1000. The path comes from tmp_, not from the environment, so it can be used before
  // TMPDIR is set.
  std::string Fallback() const { return tmp_.path() + "/morvelta-" + std::to_string(::geteuid()); }

  // Both folders are made with the fixture, before a test body points TMPDIR at tmp_.
  test::TestFolder runtime_;  // 0700, ours
  test::TestFolder tmp_;
};

TEST_F(PrivateRuntimeDirTest, RuntimeFolderUsedOnlyWhenPrivate) {
  const std::string open_folder = runtime_.path() + "/open";
  ASSERT_EQ(::mkdir(open_folder.c_str(), 0755), 0);
  // The umask can take bits from the mode given to mkdir; chmod sets exactly 0755.
  ASSERT_EQ(::chmod(open_folder.c_str(), 0755), 0);
  const std::string link = runtime_.path() + "/link";
  const std::string private_folder = runtime_.path() + "/private";
  ASSERT_EQ(::mkdir(private_folder.c_str(), 0700), 0);
  ASSERT_EQ(::symlink(private_folder.c_str(), link.c_str()), 0);

  struct Case {
    const char* what;
    // No value means the variable is unset for that case.
    std::optional<std::string> runtime;
    bool used;
  };
  const Case cases[] = {
      {"private", runtime_.path(), true},
      {"private with trailing slash", runtime_.path() + "/", true},
      {"mode 0755", open_folder, false},
      {"symlink to a private folder", link, false},
      {"relative", std::string("relative/dir"), false},
      {"missing", runtime_.path() + "/missing", false},
      {"unset", std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedEnv runtime("XDG_RUNTIME_DIR", c.runtime ? c.runtime->c_str() : nullptr);
    ScopedEnv tmp("TMPDIR", tmp_.path().c_str());
    // The trailing slash case expects the path without it. The first refused folder makes the
    // fallback, and the later cases find that one and must accept it again.
    EXPECT_EQ(kx::PrivateRuntimeDir(), c.used ? runtime_.path() : Fallback());
  }
  struct stat st {};
  // lstat does not follow a link, so the fallback itself has to be the folder.
  ASSERT_EQ(::lstat(Fallback().c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(PrivateRuntimeDirTest, FoundFallbackFolderMustBeAPrivateFolderOfOurs) {
  struct Case {
    const char* what;
    // A plain function pointer returning void, as the ASSERT macros need. A failed assertion
    // inside leaves only the lambda, not the test.
    void (*plant)(const std::string& at, const std::string& elsewhere);
  };
  const Case cases[] = {
      {"foreign mode",
       [](const std::string& at, const std::string&) {
         ASSERT_EQ(::mkdir(at.c_str(), 0700), 0);
         ASSERT_EQ(::chmod(at.c_str(), 0777), 0);
       }},
      {"symlink to a private folder",
       [](const std::string& at, const std::string& elsewhere) {
         ASSERT_EQ(::symlink(elsewhere.c_str(), at.c_str()), 0);
       }},
      {"regular file",
       [](const std::string& at, const std::string&) {
         // If open fails, close gets -1 and fails too, so one assertion covers both calls.
         ASSERT_EQ(::close(::open(at.c_str(), O_CREAT | O_WRONLY, 0600)), 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The link's target is runtime_, a folder that would pass by itself, so being a link is the
    // only ground for refusal.
    c.plant(Fallback(), runtime_.path());
    ScopedEnv runtime("XDG_RUNTIME_DIR", nullptr);
    ScopedEnv tmp("TMPDIR", tmp_.path().c_str());
    EXPECT_EQ(kx::PrivateRuntimeDir(), "");
    // The planted thing is not repaired or replaced.
    EXPECT_TRUE(fs::exists(fs::symlink_status(Fallback())));
    // Clears the name for the next case, whose mkdir or symlink would fail on an existing entry. A
    // link is removed without its target.
    fs::remove(Fallback());
  }
}

TEST_F(PrivateRuntimeDirTest, LogWithoutFolderGoesToThePrivateFolder) {
  ScopedEnv runtime("XDG_RUNTIME_DIR", runtime_.path().c_str());
  // The null folder makes the log ask for the private run-time folder, so the variable has to be
  // set before this line.
  TransportLog log("ABCD:1", TransportLog::kEngineLimitBytes, TransportLog::kEngineKeptBytes,
                   nullptr, TransportLog::kEngineExtension);
  ASSERT_TRUE(log.IsValid()) << log.last_error();
  EXPECT_EQ(log.path(), runtime_.path() + "/kx_ABCD_1.tlog");
}

TEST_F(PrivateRuntimeDirTest, LogRefusedWhenNoPrivateFolderCanBeHad) {
  const std::string planted = Fallback();
  ASSERT_EQ(::mkdir(planted.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(planted.c_str(), 0755), 0);
  ScopedEnv runtime("XDG_RUNTIME_DIR", nullptr);
  ScopedEnv tmp("TMPDIR", tmp_.path().c_str());
  TransportLog log("ABCD:1", 20000, 10000, nullptr, "tlog");
  EXPECT_FALSE(log.IsValid());
  // The refused folder must not have received a log file either.
  EXPECT_TRUE(fs::is_empty(planted));
}

// The rule works byte by byte and keeps the length: the two UTF-8 bytes of the accented letter
// give two underscores, and the five signs in "(**):1" give five. Different names can therefore
// end up the same.
TEST(SanitizeFileName, EverythingButAsciiLettersAndDigitsBecomesUnderscore) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"ABCD:1", "ABCD_1"}, {"azAZ09", "azAZ09"},     {"a.b/c\\d", "a_b_c_d"},
      {"(**):1", "_____1"}, {"caf\xc3\xa9", "caf__"}, {"", ""},
      {" \t\n-", "____"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(SanitizedFileName(c.in), c.out);
  }
}

}  // namespace
}  // namespace morvelta
