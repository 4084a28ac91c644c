// The machine identity from a machine-id file, its fallback, and the variable that names
// another file.

#include "engine/session/machine_identity.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "engine/core/util/md5.h"
#include "tests/engine/session/session_vector_files.h"

namespace morvelta {
namespace {

// Checks three routes to an identity: from a string in memory, from a file path, and from the file
// an environment variable names. Each test works in a fresh temporary folder, and TearDown deletes
// it and unsets the variable, so neither reaches a later test in the process. Expected values come
// from reference rows, the fallback digest or another of the routes.
class MachineIdentityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "kxid-XXXXXX").string();
    // mkdtemp overwrites the X characters in place, so it needs the writable buffer, and the
    // folder's real name is in pattern only afterwards.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    ::unsetenv("MORVELTA_MACHINE_ID_FILE");
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  // The stream closes when the function returns, so the bytes are on disk before the caller opens
  // the path.
  std::string WriteFile(const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string path = dir_ + "/" + name;
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    return path;
  }

  static std::string Fallback() {
    char hex[kMd5HexBytes];
    Md5Hex("RegisterEndpoint", hex, sizeof hex);
    return hex;
  }

  std::string dir_;
};

TEST_F(MachineIdentityTest, FromTheReferenceCases) {
  const auto rows = test::ReadFields(test::SessionVectorDir() + "machine_identity.cases");
  // Stops here on a missing or short file; otherwise the loop could run zero times and pass.
  ASSERT_GE(rows.size(), 5u) << "missing machine_identity.cases";
  for (const auto& row : rows) {
    ASSERT_EQ(row.size(), 3u);
    SCOPED_TRACE(row[0]);
    const std::vector<uint8_t> bytes = test::DashOrHexBytes(row[1]);
    EXPECT_EQ(MachineIdentityOf(std::string(bytes.begin(), bytes.end())), row[2]);
    // The row's name doubles as the file name, so it must be valid as one.
    EXPECT_EQ(MachineIdentityFromFile(WriteFile(row[0], bytes).c_str()), row[2]);
  }
}

TEST_F(MachineIdentityTest, UnreadableIdsFallBack) {
  // The literal pins the digest itself, since the checks below only compare against Fallback().
  EXPECT_EQ(Fallback(), "B97DAC51DC7986FF32303A91BD91005A");
  EXPECT_EQ(MachineIdentityFromFile((dir_ + "/missing").c_str()), Fallback());
  EXPECT_EQ(MachineIdentityFromFile(dir_.c_str()), Fallback());  // a folder
  EXPECT_EQ(MachineIdentityFromFile(""), Fallback());
  EXPECT_EQ(MachineIdentityFromFile(nullptr), Fallback());
  EXPECT_EQ(MachineIdentityOf(""), Fallback());
}

TEST_F(MachineIdentityTest, OnlyTheFirstKilobyteIsRead) {
  const std::string id = "0123456789abcdef0123456789abcdef";
  std::vector<uint8_t> bytes(id.begin(), id.end());
  bytes.push_back('\n');
  // 33 bytes of id and newline grow to 1 MiB of filler, which must not alter the identity.
  bytes.resize(1 << 20, 'x');
  EXPECT_EQ(MachineIdentityFromFile(WriteFile("long", bytes).c_str()), MachineIdentityOf(id));
}

TEST_F(MachineIdentityTest, TheVariableNamesAnotherFile) {
  const std::string id = "00000000000000000000000000000001\n";
  const std::string path = WriteFile("id", std::vector<uint8_t>(id.begin(), id.end()));
  ::setenv("MORVELTA_MACHINE_ID_FILE", path.c_str(), 1);
  EXPECT_EQ(BuildMachineIdentity(), MachineIdentityOf(id));
  ::setenv("MORVELTA_MACHINE_ID_FILE", (dir_ + "/missing").c_str(), 1);
  EXPECT_EQ(BuildMachineIdentity(), Fallback());

  // Empty means the system's own file, whatever it holds here.
  ::setenv("MORVELTA_MACHINE_ID_FILE", "", 1);
  const std::string system = BuildMachineIdentity();
  // Holds with or without that file, because both sides then give the fallback.
  EXPECT_EQ(system, MachineIdentityFromFile("/etc/machine-id"));
  ASSERT_EQ(system.size(), 32u);
  for (const char c : system) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) << c;
}

}  // namespace
}  // namespace morvelta
