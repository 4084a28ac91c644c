/*
 * Writes small registry stores, dumps them as text and reads that text back, to show that the dump
 * is readable, loses nothing and that a failed import changes nothing. Every test starts with a
 * fresh temporary folder and fills its stores through Set. Dump gives the text that is compared,
 * either with a literal or with another dump. An import takes two steps: ParseImport turns text
 * into a list of keys, and ApplyImport writes that list to a store.
 */
#include "tools/kxreg/reg_dump.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "tools/kxreg/reg_import.h"

namespace kxreg {
namespace {

class RegDumpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "kxreg-dump-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    ::setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
    ::setenv("MORVELTA_HKCU_DB", (dir_ + "/hkcu.sqlite").c_str(), 1);
    // The variables already point into the temporary folder here, so the reset registry starts
    // from those paths and not from the user's own.
    kx::Registry::Reset();
  }
  void TearDown() override {
    // The registry is reset before its folder is removed, so the files are let go first.
    kx::Registry::Reset();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  std::shared_ptr<kx::RegistryFile> NewStore(const std::string& name) {
    auto file = kx::RegistryFile::Open(dir_ + "/" + name, true);
    EXPECT_NE(file, nullptr);
    return file;
  }

  // Creates the key if it is missing, parents included. It returns void because ASSERT_EQ leaves
  // the function with a plain return.
  static void Set(const std::shared_ptr<kx::RegistryFile>& file, std::string_view path,
                  std::string_view name, uint32_t type, std::vector<uint8_t> data) {
    kx::RegKey key;
    ASSERT_EQ(kx::RegKey::Open(file, path, false, true, &key), kx::RegStatus::kOk);
    ASSERT_EQ(key.SetValue(name, type, data), kx::RegStatus::kOk);
  }

  // Opens the key for reading only and without creating it, so a mistyped path fails here instead
  // of giving an empty dump. The empty default path is the root, hence the whole store.
  static std::string Dump(const std::shared_ptr<kx::RegistryFile>& file,
                          std::string_view path = "") {
    kx::RegKey key;
    EXPECT_EQ(kx::RegKey::Open(file, path, true, false, &key), kx::RegStatus::kOk);
    std::string out;
    EXPECT_EQ(DumpTree(key, &out), kx::RegStatus::kOk);
    return out;
  }

  // Copies just the characters, with no closing NUL, which is how text is stored here.
  static std::vector<uint8_t> Bytes(std::string_view text) {
    return std::vector<uint8_t>(text.begin(), text.end());
  }

  std::string dir_;
};

TEST_F(RegDumpTest, FixtureStoreDumpsReadably) {
  auto file = NewStore("fixture.sqlite");
  // Dword data is little-endian: the bytes 5, 0, 0, 0 are dumped as 00000005.
  Set(file, "Software\\Morvelta\\Client", "FontSize", kx::kRegDword, {5, 0, 0, 0});
  Set(file, "Software\\Morvelta\\Client", "SkinName", kx::kRegSz, Bytes("Blue \"night\""));
  Set(file, "Software\\Morvelta\\Client", "NetworkTest", kx::kRegBinary, {1, 2, 0xff});
  Set(file, "Software\\Morvelta\\Client\\b", "", kx::kRegExpandSz, Bytes("$HOME\\x"));
  Set(file, "Software\\Morvelta\\Client\\A", "List", kx::kRegMultiSz, {'a', 0, 0});
  // A key without values still gets its heading. Subkeys are sorted, so A comes before b although
  // b was written first, while values keep their written order. A type without a word of its own
  // is dumped as hex with its number, here 7.
  EXPECT_EQ(Dump(file, "Software\\Morvelta"),
            "[Software\\Morvelta]\n"
            "\n"
            "[Software\\Morvelta\\Client]\n"
            "\"FontSize\"=dword:00000005\n"
            "\"SkinName\"=sz:\"Blue \\\"night\\\"\"\n"
            "\"NetworkTest\"=hex:01,02,ff\n"
            "\n"
            "[Software\\Morvelta\\Client\\A]\n"
            "\"List\"=hex(7):61,00,00\n"
            "\n"
            "[Software\\Morvelta\\Client\\b]\n"
            "@=expand_sz:\"$HOME\\\\x\"\n"
            "\n");
}

TEST_F(RegDumpTest, DumpThenImportGivesTheSameStore) {
  auto source = NewStore("source.sqlite");
  // Holds each byte from 1 to 255, so quotes, backslashes, control characters and invalid UTF-8
  // all have to survive. NUL gets its own value below, built with an explicit length because the
  // literal would otherwise end at it.
  std::string every_byte;
  for (int b = 1; b < 256; ++b) every_byte.push_back(static_cast<char>(b));
  Set(source, "", "root value", kx::kRegSz, Bytes("at the root"));
  Set(source, "Software\\Morvelta\\Client", "zeta", kx::kRegSz, Bytes(every_byte));
  Set(source, "Software\\Morvelta\\Client", "alpha", kx::kRegSz, Bytes(std::string("a\0b", 3)));
  Set(source, "Software\\Morvelta\\Client", "", kx::kRegDword, {0xff, 0xff, 0xff, 0xff});
  // Two bytes are too few for a dword, yet the data must come back with its type and length as
  // they were.
  Set(source, "Software\\Morvelta\\Client", "short dword", kx::kRegDword, {1, 2});
  Set(source, "Software\\Morvelta\\Client", "empty", kx::kRegBinary, {});
  Set(source, "Software\\Morvelta\\Client", "name \"quoted\" \\ \t", kx::kRegNone, {0});
  Set(source, "Software\\Morvelta\\Servers\\_x", "Key", kx::kRegBinary,
      std::vector<uint8_t>(300, 0xAB));
  Set(source, "Software\\Morvelta\\Servers\\a1", "é", kx::kRegExpandSz, Bytes("日本"));
  // A key with no values exists in the dump only as a heading, and the brackets in its name must
  // not end that heading early.
  kx::RegKey empty;
  ASSERT_EQ(kx::RegKey::Open(source, "Software\\Empty key ] [", false, true, &empty),
            kx::RegStatus::kOk);

  const std::string text = Dump(source);
  std::vector<ImportKey> keys;
  ImportError error;
  ASSERT_TRUE(ParseImport(text, &keys, &error)) << error.line << ": " << error.message;
  auto copy = NewStore("copy.sqlite");
  ASSERT_EQ(ApplyImport(copy, keys, &error), kx::RegStatus::kOk) << error.message;
  // Equal dumps mean that the keys, names, types and data agree, and the order of values too:
  // "zeta" was written before "alpha".
  EXPECT_EQ(Dump(copy), text);
}

TEST_F(RegDumpTest, ImportIsAllOrNothing) {
  auto file = NewStore("store.sqlite");
  Set(file, "keep", "v", kx::kRegSz, Bytes("before"));
  const std::string before = Dump(file);

  std::vector<ImportKey> keys;
  ImportError error;
  ASSERT_TRUE(
      ParseImport("[keep]\n\"v\"=sz:\"after\"\n[new\\key]\n\"w\"=dword:1\n", &keys, &error));
  // Refused half-way by a read-only handle on the same file: the first key's change must
  // not survive either.
  auto read_only = kx::RegistryFile::Open(dir_ + "/store.sqlite", false);
  ASSERT_NE(read_only, nullptr);
  EXPECT_EQ(ApplyImport(read_only, keys, &error), kx::RegStatus::kAccessDenied);
  EXPECT_EQ(error.line, 1u);

  // This key follows two that could be written, so the import fails late. The line numbers are
  // made up: the error must give the value's 10, not the key's 9.
  keys.push_back(ImportKey{"late", 9, {ImportValue{{std::string(16384, 'n'), 1, {}}, 10}}});
  EXPECT_EQ(ApplyImport(file, keys, &error), kx::RegStatus::kInvalidName);
  EXPECT_EQ(error.line, 10u);
  EXPECT_EQ(Dump(file), before);
}

}  // namespace
}  // namespace kxreg
