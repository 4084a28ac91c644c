// The transport log: trimming at start, handing out and emptying, removal when empty, the file
// name, and refusing files that were planted in its place.
#include "engine/net/tlog/transport_log.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/engine/net/tlog/tlog_test_folder.h"

namespace morvelta {
namespace {

namespace fs = std::filesystem;

// Each test puts a file, or something posing as one, at the log's path, opens a TransportLog there
// and compares what is left on disk with what was planted. Contents come from a repeatable byte
// pattern, so a tail cut at the wrong offset shows up as a difference. Trimming happens when the
// log is opened and deletion of an empty file when it is destroyed, so the tests close the log
// with an inner scope before they check the result. The folder belongs to the fixture and goes
// away with it.
std::vector<uint8_t> Pattern(size_t bytes) {
  std::vector<uint8_t> out(bytes);
  // The first bytes are 0, 131, 6, 137, 12. The product alone would repeat every 256 bytes; adding
  // i / 251 shifts the sequence, so a tail that is off by 256 bytes does not compare equal.
  for (size_t i = 0; i < bytes; ++i) out[i] = static_cast<uint8_t>((i * 131 + i / 251) & 0xFF);
  return out;
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  // Replaces whatever the file held. The stream closes on return, so the bytes are in the file
  // before a log opens it.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint8_t> ReadFile(const std::string& path) {
  // A file that cannot be opened reads as empty, so comparing with non-empty contents also proves
  // that the file exists.
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

class TransportLogTest : public ::testing::Test {
 protected:
  // An empty folder path would turn LogPath() into a file directly under the root directory.
  void SetUp() override { ASSERT_FALSE(folder_.path().empty()); }

  // The default is the file name that Open()'s default endpoint name leads to. The two have to
  // change together, or the tests would plant files where the log does not look.
  std::string LogPath(const char* file = "kx_ABCD_1.tlog") const {
    return folder_.path() + "/" + file;
  }
  // The log is built directly in the caller's variable, so no temporary is destroyed on the way,
  // which could delete the empty file.
  TransportLog Open(const char* name = "ABCD:1") const {
    return TransportLog(name, TransportLog::kEngineLimitBytes, TransportLog::kEngineKeptBytes,
                        folder_.path().c_str(), TransportLog::kEngineExtension);
  }

  test::TestFolder folder_;
};

TEST_F(TransportLogTest, FileFoundAtStartIsTrimmedToTheKeptTail) {
  struct Case {
    size_t found_bytes;
    size_t left_bytes;  // the last ones of what was found
  };
  // The limit is 20000 bytes and the kept part 10000. Exactly 20000 is still left alone, while one
  // byte more cuts the file down to 10000, not back to the limit.
  for (const Case& c : {Case{25000, 10000}, Case{20001, 10000}, Case{20000, 20000}, Case{10, 10}}) {
    SCOPED_TRACE(c.found_bytes);
    const std::vector<uint8_t> found = Pattern(c.found_bytes);
    WriteFile(LogPath(), found);
    {
      TransportLog log = Open();
      ASSERT_TRUE(log.IsValid()) << log.last_error();
    }
    const std::vector<uint8_t> left = ReadFile(LogPath());
    // For 25000 bytes found, the expected part starts at offset 15000; for 20001, at 10001.
    EXPECT_EQ(left, std::vector<uint8_t>(found.end() - static_cast<ptrdiff_t>(c.left_bytes),
                                         found.end()));
  }
}

TEST_F(TransportLogTest, EmptyFileIsDeletedAtDestructionAndNonEmptyKept) {
  {
    TransportLog log = Open();
    ASSERT_TRUE(log.IsValid());
    EXPECT_EQ(log.path(), LogPath());
    struct stat st {};
    // The file exists on disk as soon as the log is open, before anything is written to it.
    ASSERT_EQ(::stat(LogPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  EXPECT_FALSE(fs::exists(LogPath()));

  WriteFile(LogPath(), Pattern(5));
  { TransportLog log = Open(); }
  EXPECT_EQ(ReadFile(LogPath()), Pattern(5));
}

TEST_F(TransportLogTest, TakeContentHandsOutTheWholeFileAndEmptiesIt) {
  WriteFile(LogPath(), Pattern(25000));
  TransportLog log = Open();
  ASSERT_TRUE(log.IsValid());
  // Lines written while the log is open are taken too (read from the start, not the position).
  {
    // A second stream appends behind the log's back. Its scope ends before TakeContent, so the
    // four bytes have been flushed to the file.
    std::ofstream more(LogPath(), std::ios::binary | std::ios::app);
    more << "tail";
  }
  const std::vector<uint8_t> found = Pattern(25000);
  // Opening has already trimmed 25000 bytes to the last 10000; with the four appended ones 10004
  // are expected.
  std::vector<uint8_t> expected(found.end() - 10000, found.end());
  expected.insert(expected.end(), {'t', 'a', 'i', 'l'});

  MessageContainer container;
  EXPECT_EQ(log.TakeContent(container), expected.size());
  uint32_t length = 0;
  const uint8_t* data = container.GetBinary("tlog", length);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(data, data + length), expected);
  EXPECT_EQ(fs::file_size(LogPath()), 0u);

  // Nothing left: nothing added.
  MessageContainer second;
  EXPECT_EQ(log.TakeContent(second), 0u);
  EXPECT_EQ(second.Count(), 0u);
  // Taking the content empties the file but does not close the log.
  EXPECT_TRUE(log.IsValid());
}

TEST_F(TransportLogTest, FileNameFromEndpointNameAndFolder) {
  struct Case {
    const char* name;
    bool trailing_slash;
    const char* file;
  };
  // Every character that is not an ASCII letter or digit becomes an underscore, so "../x/y" turns
  // into "___x_y" and cannot lead out of the folder. The trailing slash must not be doubled in the
  // path.
  const Case cases[] = {
      {"ABCD:1", false, "kx_ABCD_1.tlog"},
      {"ABCD:1", true, "kx_ABCD_1.tlog"},
      {"(**):123456789", false, "kx______123456789.tlog"},
      {"../x/y", false, "kx____x_y.tlog"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = folder_.path() + (c.trailing_slash ? "/" : "");
    TransportLog log(c.name, 20000, 10000, folder.c_str(), "tlog");
    ASSERT_TRUE(log.IsValid()) << log.last_error();
    EXPECT_EQ(log.path(), folder_.path() + "/" + c.file);
    EXPECT_TRUE(fs::exists(log.path()));
  }
}

TEST_F(TransportLogTest, ArgumentsOutOfRangeOpenNothing) {
  struct Case {
    const char* what;
    const char* name;
    size_t limit;
    size_t kept;
    std::string folder;
    const char* extension;
  };
  const Case cases[] = {
      {"kept equal to the limit", "A", 100, 100, folder_.path(), "tlog"},
      {"no name", nullptr, 100, 10, folder_.path(), "tlog"},
      {"empty name", "", 100, 10, folder_.path(), "tlog"},
      {"no extension", "A", 100, 10, folder_.path(), nullptr},
      {"folder of 512 characters", "A", 100, 10, folder_.path() + std::string(512, '/'), "tlog"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TransportLog log(c.name, c.limit, c.kept, c.folder.c_str(), c.extension);
    EXPECT_FALSE(log.IsValid());
    // An error must be set even where the arguments were refused before any file was touched.
    EXPECT_NE(log.last_error(), 0);
    MessageContainer container;
    EXPECT_EQ(log.TakeContent(container), 0u);
  }
  EXPECT_TRUE(fs::is_empty(folder_.path()));
}

// Another user (or a stray program) placing something at the log's name must not make the
// engine truncate, hand out or delete a file it points to.
TEST_F(TransportLogTest, PlantedFilesAreRefusedAndLeftUntouched) {
  const std::string target = folder_.path() + "/victim";
  // Longer than the 20000-byte limit, so a log that opened the target through the link would trim
  // it and the comparison below would fail.
  const std::vector<uint8_t> precious = Pattern(30000);
  struct Case {
    const char* what;
    void (*plant)(const std::string& target, const std::string& at);
    int error;
  };
  const Case cases[] = {
      {"symlink",
       [](const std::string& t, const std::string& at) {
         ASSERT_EQ(::symlink(t.c_str(), at.c_str()), 0);
       },
       ELOOP},
      {"hard link",
       [](const std::string& t, const std::string& at) {
         ASSERT_EQ(::link(t.c_str(), at.c_str()), 0);
       },
       EMLINK},
      {"folder",
       [](const std::string&, const std::string& at) { ASSERT_EQ(::mkdir(at.c_str(), 0700), 0); },
       EISDIR},
      {"fifo",
       [](const std::string&, const std::string& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); },
       EINVAL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Written afresh for each case, and before planting, because the hard link needs an existing
    // target.
    WriteFile(target, precious);
    c.plant(target, LogPath());
    {
      TransportLog log = Open();
      EXPECT_FALSE(log.IsValid());
      EXPECT_EQ(log.last_error(), c.error);
      MessageContainer container;
      EXPECT_EQ(log.TakeContent(container), 0u);
    }
    EXPECT_EQ(ReadFile(target), precious);
    // symlink_status looks at the planted entry itself, not at what a link points to.
    EXPECT_TRUE(fs::exists(fs::symlink_status(LogPath())));
    // Frees the name for the next case. For both kinds of link the target stays.
    fs::remove(LogPath());
  }
}

TEST_F(TransportLogTest, FileOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file away";
  WriteFile(LogPath(), Pattern(30000));
  // Root may open the file whatever its owner and mode, so the refusal has to come from the log's
  // own look at the owner.
  ASSERT_EQ(::chown(LogPath().c_str(), 65534, 65534), 0);
  {
    TransportLog log = Open();
    EXPECT_FALSE(log.IsValid());
    EXPECT_EQ(log.last_error(), EPERM);
  }
  EXPECT_EQ(ReadFile(LogPath()), Pattern(30000));
}

}  // namespace
}  // namespace morvelta
