/*
 * Tests the small helpers for hexadecimal numbers, text cutting, variant arrays, file lists and
 * the version and path of the running program. Most are tables of inputs with the expected answer,
 * run in a loop with the case named in the trace. The file list tests work on a private user data
 * folder, while the test that also writes to the program's folder goes on only when
 * RunsInProgramCopy answers true. The long path test starts a separate probe program and reads its
 * output.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <filesystem>
#include <string>

#include "client/components/common/data_folders.h"
#include "client/components/common/module_info.h"
#include "client/components/common/text_utils.h"
#include "platform/variant/variant.h"
#include "tests/client/common/data_home.h"
#include "tests/client/common/program_copy.h"
#include "tests/support/run_command.h"

namespace brisvane {
namespace {

TEST(HexToIntTest, ReadsSixteenBitsOfUpperOrLowerCaseHex) {
  struct Case {
    const char* text;
    uint16_t value;
  };
  // One trailing h or H is dropped and the low sixteen bits are kept: 7d6h is 7 * 256 + 13 * 16 +
  // 6 = 2006, and abcdef keeps CDEF. Any other character that is not a hex digit makes the whole
  // answer 0, including a blank, a sign or an 0x prefix.
  const Case cases[] = {
      {"07D6", 2006}, {"7d6h", 2006}, {"7D6H", 2006},     {"12G4", 0}, {"1FFFF", 65535},
      {"", 0},        {"H", 0},       {"h", 0},           {"HH", 0},   {"FFFF", 65535},
      {"10000", 0},   {"0", 0},       {"abcdef", 0xCDEF}, {" 1", 0},   {"0x10", 0},
      {"-1", 0},      {"1H2", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(HexToInt(QString::fromUtf8(c.text)), c.value);
  }
}

TEST(CutAtDelimiterTest, KeepsBeforeTheLastOrAfterTheFirstDelimiter) {
  struct Case {
    const char* name;
    QString text;
    QString mode;
    QString expected;
  };
  // Modes 1 and 0 cut at the last delimiter and keep what is before it; any other mode cuts at the
  // first and keeps what follows. Without a delimiter the text stays whole in either case.
  const Case cases[] = {
      {"mode 1", "12.05.2006", "1", "12.05"},
      {"mode 0", "12.05.2006", "0", "12.05"},
      {"mode x", "12.05.2006", "x", "05.2006"},
      {"empty mode", "12.05.2006", "", "05.2006"},
      {"mode 10 is another mode", "12.05.2006", "10", "05.2006"},
      {"empty text", "", "1", ""},
      {"no delimiter, mode 1", "2006", "1", "2006"},
      {"no delimiter, mode x", "2006", "x", "2006"},
      {"delimiter last, mode 1", "a.b.", "1", "a.b"},
      {"delimiter last, mode x", "a.", "x", ""},
      {"delimiter first, mode 1", ".abc", "1", ""},
      {"trailing NUL dropped", QString("a.bc") + QChar(u'\0'), "x", "bc"},
      {"trailing NUL without delimiter", QString("abc") + QChar(u'\0'), "1", "abc"},
      {"only one NUL dropped", QString("a.b") + QChar(u'\0') + QChar(u'\0'), "x",
       QString("b") + QChar(u'\0')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CutAtDelimiter(c.text, u'.', c.mode), c.expected);
  }
}

TEST(VariantToStringsTest, AppendsEachElementOfAnArrayAndNothingElse) {
  QStringList list = {"kept"};
  VariantToStrings(
      kx::Variant::Array({kx::Variant::I4(5), kx::Variant::Bstr("text"), kx::Variant::Bool(true),
                          kx::Variant(), kx::Variant::Array({kx::Variant::I4(1)}),
                          kx::Variant::Bstr("\xC3\xA4")}),
      list);
  // True becomes -1, the variant form of true. The empty variant and the nested array each still
  // take a place, as an empty string, so positions match those of the array.
  EXPECT_EQ(list, (QStringList{"kept", "5", "text", "-1", "", "", QString::fromUtf8("\xC3\xA4")}));

  for (const kx::Variant& value : {kx::Variant::Bstr("a"), kx::Variant::I4(3), kx::Variant()}) {
    VariantToStrings(value, list);
  }
  // The kept text plus six elements; the three values that are not arrays added nothing.
  EXPECT_EQ(list.size(), 7);
}

class ListFilesTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(home_.ok()); }

  DataHome home_;
  const QString sub_ = UniqueName("skin");
};

TEST_F(ListFilesTest, ListsBareNamesUserFolderFirstEachByNameOnce) {
  // The files in the program's folder go next to a copy of this program.
  if (!RunsInProgramCopy()) return;
  // The extension matches in either case, as a.KX1 shows, but only as the whole last part: the
  // last three names must not be listed.
  for (const char* name : {"b.kx1", "a.KX1", "shared.kx1", "c.kx10", "d.kx1.bak", "kx1"}) {
    ASSERT_TRUE(DataHome::Write(home_.User(), sub_ + "/" + name, "x"));
  }
  // A folder whose name matches must not be listed either.
  ASSERT_TRUE(QDir().mkpath(home_.User() + "/" + sub_ + "/folder.kx1"));
  for (const char* name : {"shared.kx1", "z.kx1", "B.kx1"}) {
    ASSERT_TRUE(DataHome::Write(home_.Program(), sub_ + "/" + name, "x"));
  }

  QStringList list = {"stale"};
  ListFiles(list, sub_, "kx1");
  // The stale text is gone because the list is replaced. Names are compared with case, so B.kx1 is
  // listed beside b.kx1, while shared.kx1 appears once, among the user's files.
  EXPECT_EQ(list, (QStringList{"a.KX1", "b.kx1", "shared.kx1", "B.kx1", "z.kx1"}));

  ListFiles(list, sub_ + "-missing", "kx1");
  EXPECT_TRUE(list.isEmpty());
}

TEST_F(ListFilesTest, AnEmptySubFolderListsTheDataFoldersThemselves) {
  // The process number makes the extension unlikely to match anything in the program's own folder,
  // which is searched too.
  const QString extension = UniqueName("kxq").remove('-');
  ASSERT_TRUE(DataHome::Write(home_.User(), "top." + extension, "x"));
  QStringList list;
  ListFiles(list, "", extension);
  EXPECT_EQ(list, QStringList{"top." + extension});
}

TEST(ModuleInfoTest, TheRunningProgramHasTheBuildsVersionAndOtherFilesNone) {
  // The project version with missing parts as 0.
  QStringList parts = QString(KX_PROJECT_VERSION).split('.');
  while (parts.size() < 4) parts << "0";
  const QString program = QCoreApplication::applicationFilePath();
  EXPECT_EQ(GetFileVersionString(program), parts.join('.'));
  EXPECT_EQ(GetFileVersionString("/bin/sh"), "");
  EXPECT_EQ(GetFileVersionString(""), "");
  EXPECT_EQ(GetFileVersionString("/nonexistent/program"), "");
  EXPECT_EQ(GetModulePath(), program);
}

TEST(ModuleInfoTest, TheModulePathOfAProgramUnderA300CharacterPathIsWhole) {
  kx::testing::TempDir base("module-path");
  ASSERT_FALSE(base.path().empty());
  // Folder names of 100 characters stay within the usual limit of 255 bytes for one name while the
  // whole path grows past 300.
  std::filesystem::path folder = base.path();
  while (folder.string().size() < 300) folder /= std::string(100, 'd');
  std::filesystem::create_directories(folder);
  const std::filesystem::path copy = folder / "module path probe";
  std::filesystem::copy_file(KX_MODULE_PATH_PROBE, copy);
  ASSERT_GT(copy.string().size(), 300u);

  // The quotes keep the blanks in the file name together; error output is dropped so that only the
  // probe's own lines are read.
  const kx::testing::CommandResult result =
      kx::testing::RunShell("'" + copy.string() + "' 2>/dev/null");
  ASSERT_EQ(result.exit_code, 0);
  const QStringList lines = QString::fromStdString(result.output).split('\n');
  // Must stop the test here, since both lines are indexed below.
  ASSERT_GE(lines.size(), 2);
  EXPECT_EQ(lines[0].toStdString(), copy.string());
  EXPECT_FALSE(lines[1].isEmpty()) << "the copy knows itself as the program";
}

}  // namespace
}  // namespace brisvane
