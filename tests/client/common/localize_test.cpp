/*
 * Tests the path of a translated text: parsing a language file, loading it from the user's or the
 * program's folder, looking up an id with the built-in table as fallback, and filling
 * placeholders. It also covers calling Localize on registered forms and reading raw resources. The
 * lookups go through the global LanguageModule, which their fixture clears after each test so that
 * no translation leaks into the next. The form tests record their calls through the global
 * g_calls. The forms declare Q_OBJECT in this source file, so the moc output has to be included at
 * its end.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QWidget>
#include <memory>
#include <stdexcept>
#include <string>

#include "client/components/common/common_constants.h"
#include "client/components/common/format_text.h"
#include "client/components/common/language_module.h"
#include "client/components/common/language_table.h"
#include "client/components/common/localize_forms.h"
#include "client/components/common/resource_access.h"
#include "tests/client/common/data_home.h"
#include "tests/client/common/program_copy.h"

namespace brisvane {
namespace {

// ---- The language-file format -------------------------------------------------------------

// `head`, then comment lines of 100 bytes, cut to exactly `total` bytes.
std::string Padded(const std::string& head, std::size_t total) {
  // The head must not be longer than the total, or the cut below would remove part of it.
  std::string bytes = head;
  while (bytes.size() < total) bytes += "#" + std::string(98, 'x') + "\n";
  // The cut falls inside a comment line, and a shortened comment is still valid, so the size is
  // the only thing such a file can be refused for.
  bytes.resize(total);
  return bytes;
}

TEST(LanguageTableTest, ReadsTextsVerbatimAndSkipsCommentsAndEmptyLines) {
  // Only the first equals sign splits a line, so the text of 7 keeps its second one and its number
  // sign. Blanks at the end of a text stay, a CR before the line feed is dropped, and the last
  // line needs no line feed.
  const auto table = LanguageTable::Parse(
      "KXLANG 1\r\n"
      "# a comment\n"
      "\n"
      "54882=Version\\nmismatch  \r\n"
      "54883=\n"
      "7=a=b#c\n"
      "00012=leading zeros\n"
      "65535=last");
  ASSERT_TRUE(table);
  EXPECT_EQ(table->size(), 5u);
  EXPECT_EQ(table->Find(54882), "Version\\nmismatch  ") << "backslash pairs stay as written";
  EXPECT_TRUE(table->Contains(54883));
  // Find gives an empty string both for an empty text and for an absent id, as the last check
  // shows; only Contains tells the two apart.
  EXPECT_EQ(table->Find(54883), "");
  EXPECT_EQ(table->Find(7), "a=b#c");
  EXPECT_EQ(table->Find(12), "leading zeros");
  EXPECT_EQ(table->Find(65535), "last");
  EXPECT_EQ(table->Find(1), "");
}

TEST(LanguageTableTest, RefusesAWholeFileForOneFault) {
  const std::string ok = "KXLANG 1\n1=one\n";
  struct Case {
    const char* name;
    std::string bytes;
  };
  // Most cases put one fault behind lines that are valid on their own, so a refusal can only come
  // from that fault. The long line is the two bytes of the id and equals sign plus the limit less
  // one, which is one byte over the limit.
  const Case cases[] = {
      {"empty", ""},
      {"another signature", "KXLANG 2\n1=one\n"},
      {"signature in lower case", "kxlang 1\n1=one\n"},
      {"byte order mark", "\xEF\xBB\xBFKXLANG 1\n1=one\n"},
      {"signature with a trailing blank", "KXLANG 1 \n1=one\n"},
      {"no equals sign", ok + "hello\n"},
      {"no id", ok + "=text\n"},
      {"id 0", ok + "0=text\n"},
      {"id 65536", ok + "65536=text\n"},
      {"negative id", ok + "-1=text\n"},
      {"blank before the id", ok + " 2=text\n"},
      {"blank after the id", ok + "2 =text\n"},
      {"hexadecimal id", ok + "0x2=text\n"},
      {"a repeated id", ok + "2=two\n1=again\n"},
      {"a repeated id written otherwise", ok + "01=again\n"},
      {"a lone continuation byte", ok + "2=\x80\n"},
      {"an overlong slash", ok + "2=\xC0\xAF\n"},
      {"a surrogate", ok + "2=\xED\xA0\x80\n"},
      {"above U+10FFFF", ok + "2=\xF4\x90\x80\x80\n"},
      {"a sequence cut at the end", ok + "2=\xE2\x82"},
      {"1 MiB + 1 byte", Padded(ok, kMaxLanguageFileBytes + 1)},
      {"a line over 32 KiB", ok + "2=" + std::string(kMaxLanguageLineBytes - 1, 'x') + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(LanguageTable::Parse(c.bytes));
  }
}

TEST(LanguageTableTest, TakesFilesAndLinesRightAtTheLimits) {
  const std::string head = "KXLANG 1\n";
  // Two bytes of id and equals sign plus the rest make exactly the limit.
  const std::string line = "2=" + std::string(kMaxLanguageLineBytes - 2, 'y');
  EXPECT_TRUE(LanguageTable::Parse(head + line + "\r\n")) << "32 KiB, its CR not counted";
  EXPECT_TRUE(LanguageTable::Parse(Padded(head, kMaxLanguageFileBytes))) << "exactly 1 MiB";
  EXPECT_TRUE(LanguageTable::Parse("KXLANG 1")) << "a file of no texts";
  // Valid sequences of three and four bytes, the counterpart of the damaged ones refused above.
  EXPECT_TRUE(LanguageTable::Parse("KXLANG 1\n2=\xE2\x82\xAC \xF0\x9D\x84\x9E\n"));
}

TEST(LanguageTableTest, TheBuiltInTableIsWellFormed) {
  EXPECT_GT(BuiltinTexts().size(), 0u);
  // The lookup tests below expect this same text as their fallback.
  EXPECT_EQ(BuiltinTexts().Find(54882), "Incompatible library version !");
  EXPECT_EQ(BuiltinTexts().Find(54933), "Offline");
}

// ---- Lookups ------------------------------------------------------------------------------

class LocalizedStrTest : public ::testing::Test {
 protected:
  // The module is global and would otherwise still answer in the next test.
  void TearDown() override { LanguageModule.reset(); }

  // Gives null when the text does not parse, so callers assert the result before they use it.
  static LanguageModuleHandle Module(const std::string& bytes) {
    auto table = LanguageTable::Parse(bytes);
    return table ? std::make_shared<const LanguageTable>(std::move(*table)) : nullptr;
  }
};

TEST_F(LocalizedStrTest, TheModuleAnswersFirstAndTheBuiltInTableFillsItsGaps) {
  const QString builtin = "Incompatible library version !";
  EXPECT_EQ(LoadLocalizedStr(54882), builtin) << "no module";

  struct Case {
    const char* name;
    std::string module;
    QString expected;
  };
  // An empty text in the module counts as a gap, just like a missing id, so a translation cannot
  // blank out a built-in text.
  const Case cases[] = {
      {"lacks the id", "KXLANG 1\n54933=Hors ligne\n", builtin},
      {"holds it empty", "KXLANG 1\n54882=\n", builtin},
      {"holds it", "KXLANG 1\n54882=Version incompatible\n", "Version incompatible"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LanguageModule = Module(c.module);
    // Without this, a module that failed to parse would still pass the cases that expect the
    // built-in text.
    ASSERT_TRUE(LanguageModule);
    EXPECT_EQ(LoadLocalizedStr(54882), c.expected);
  }
  LanguageModule = Module("KXLANG 1\n54933=Hors ligne\n");
  EXPECT_EQ(LoadLocalizedStr(54933), "Hors ligne");
  // Id 55816 is in neither table. It and the ids out of range below give an empty string, whereas
  // LoadModuleString throws for 0 and negative ids.
  EXPECT_EQ(LoadLocalizedStr(54816 + 1000), "") << "no text anywhere";
  EXPECT_EQ(LoadLocalizedStr(0), "") << "never throws";
  EXPECT_EQ(LoadLocalizedStr(-3), "");
}

TEST_F(LocalizedStrTest, FormatTextFillsPlaceholdersInOrderAndNeverPastItsArguments) {
  struct Case {
    const char* name;
    std::string module;  // empty: none
    int id;
    QStringList args;
    QString expected;
  };
  // A module's text is used only when its placeholders have the same kinds in the same order as
  // the built-in text; otherwise the built-in text is filled instead. Arguments are put in as they
  // are and not scanned again, so one that holds %s stays visible.
  const Case cases[] = {
      {"two texts",
       "",
       54881,
       {"BrisvanePro", "https://x"},
       "Your BrisvanePro version is no longer supported. Please visit https://x for the "
       "information on current versions."},
      {"a number", "", 55133, {"3"}, "You have 3  missed calls !"},
      {"missing arguments become empty",
       "",
       54881,
       {"A"},
       "Your A version is no longer supported. Please visit  for the information on current "
       "versions."},
      {"extra arguments are not used", "", 55133, {"2", "x"}, "You have 2  missed calls !"},
      {"the module's text with the same placeholders",
       "KXLANG 1\n55133=%d appels manqu\xc3\xa9s\n",
       55133,
       {"4"},
       "4 appels manqu\u00e9s"},
      {"the module's text with other placeholders falls back",
       "KXLANG 1\n55133=%s et %s %n\n",
       55133,
       {"4"},
       "You have 4  missed calls !"},
      {"placeholders in another order fall back",
       "KXLANG 1\n54881=%s %d\n",
       54881,
       {"a", "b"},
       "Your a version is no longer supported. Please visit b for the information on current "
       "versions."},
      {"an argument holding a placeholder stays as it is",
       "",
       55133,
       {"%s"},
       "You have %s  missed calls !"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LanguageModule = c.module.empty() ? nullptr : Module(c.module);
    // A module that did not parse would also lead to the built-in text, and the fallback cases
    // would pass for the wrong reason.
    if (!c.module.empty()) {
      ASSERT_TRUE(LanguageModule);
    }
    EXPECT_EQ(FormatText(c.id, c.args), c.expected);
  }
  LanguageModule.reset();
  EXPECT_EQ(FormatText(55133, {5}), "You have 5  missed calls !");
  // The doubled percent sign becomes one, %s takes the argument, and the lone sign at the end
  // stays.
  EXPECT_EQ(FillPlaceholders("100%% of %s%", {"x"}), "100% of x%");
  // The kinds are listed in order and the doubled percent sign is not one of them: %s, %% and %d
  // give sd.
  EXPECT_EQ(PlaceholdersOf("%s%%%d"), "sd");
}

TEST_F(LocalizedStrTest, LoadModuleStringRefusesBadIdsFirstThenANilModule) {
  const LanguageModuleHandle module = Module("KXLANG 1\n1=one\n");
  struct Case {
    const char* name;
    LanguageModuleHandle module;
    int id;
    std::string error;
  };
  // The first case is wrong in both ways and must report the id, which fixes the order of the two
  // checks.
  const Case cases[] = {
      {"id 0, nil module", nullptr, 0, "String ID must be more than 0."},
      {"negative id", module, -1, "String ID must be more than 0."},
      {"nil module", nullptr, 1, "Invalid module handle"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      LoadModuleString(c.module, c.id);
      // Reached only when nothing was thrown. An exception of another type is not caught here and
      // fails the test by itself.
      ADD_FAILURE() << "no error";
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(e.what(), c.error);
    }
  }
  EXPECT_EQ(LoadModuleString(module, 1), "one");
  // An id the module lacks, even one above 65535, is no error and gives an empty string.
  EXPECT_EQ(LoadModuleString(module, 2), "");
  EXPECT_EQ(LoadModuleString(module, 70000), "");
}

// ---- Language files on disk ---------------------------------------------------------------

class LanguageModuleTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(home_.ok()); }

  // A language file in the user's folder ("user") or the program's ("program"; only in a copy
  // of this program, see RunsInProgramCopy).
  void Put(const QString& where, const QString& name, const QByteArray& bytes) {
    const bool program = where == "program";
    // A failed assertion ends only this helper; the calling test goes on.
    ASSERT_TRUE(!program || InProgramCopy()) << "never into the build tree";
    ASSERT_TRUE(DataHome::Write(program ? home_.Program() : home_.User(), "lang/" + name, bytes));
  }

  DataHome home_;
};

TEST_F(LanguageModuleTest, NamesMustBePlainLn0BaseNames) {
  Put("user", "good.ln0", "KXLANG 1\n1=one\n");
  // Proves that the file exists and loads, so the refusals below that point at it come from the
  // form of the name. From the lang folder, ../lang/good.ln0 would lead to this very file.
  ASSERT_TRUE(LoadLanguageModule("good.ln0"));
  for (const char* name : {"", "good", "good.LN0", ".ln0", "lang/good.ln0", "../lang/good.ln0",
                           "/good.ln0", ".", "..", "good\n.ln0", "missing.ln0"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(LoadLanguageModule(QString::fromUtf8(name)));
  }
}

TEST_F(LanguageModuleTest, AFileOutOfFormGivesNoModule) {
  struct Case {
    const char* name;
    QByteArray bytes;
  };
  const Case cases[] = {
      {"bad signature", "KXLANG 9\n1=one\n"},
      {"malformed line", "KXLANG 1\none\n"},
      {"repeated id", "KXLANG 1\n1=one\n1=uno\n"},
      {"invalid UTF-8", "KXLANG 1\n1=\xFF\n"},
      {"1 MiB + 1 byte",
       QByteArray::fromStdString(Padded("KXLANG 1\n1=one\n", kMaxLanguageFileBytes + 1))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Opening for writing empties the file first, so each case replaces the one before under the
    // same name.
    Put("user", "broken.ln0", c.bytes);
    EXPECT_FALSE(LoadLanguageModule("broken.ln0"));
  }
  ASSERT_TRUE(QDir().mkpath(home_.User() + "/lang/folder.ln0"));
  EXPECT_FALSE(LoadLanguageModule("folder.ln0")) << "not a regular file";
}

TEST_F(LanguageModuleTest, TheUsersFileWinsOverTheProgramFolders) {
  if (!RunsInProgramCopy()) return;
  const QString name = UniqueName("pick") + ".ln0";
  Put("program", name, "KXLANG 1\n1=program\n");
  // Loaded before the user's file exists. The second load of the same name must then give the
  // user's text, so the answer may not be remembered from the first.
  LanguageModuleHandle module = LoadLanguageModule(name);
  ASSERT_TRUE(module);
  EXPECT_EQ(module->Find(1), "program");

  Put("user", name, "KXLANG 1\n1=user\n");
  module = LoadLanguageModule(name);
  ASSERT_TRUE(module);
  EXPECT_EQ(module->Find(1), "user");

  // The first file found is the one: a broken download does not fall back silently.
  Put("user", name, "KXLANG 1\nbroken\n");
  EXPECT_FALSE(LoadLanguageModule(name));
}

// ---- Form localisation --------------------------------------------------------------------

QStringList* g_calls = nullptr;

// Offers Localize as a slot. Registering in the constructor makes the order of creation the order
// of the calls. Localize writes through g_calls, which must point to a list before it runs.
class LocalizedForm : public QWidget {
  Q_OBJECT

 public:
  explicit LocalizedForm(const QString& name) : name_(name) { RegisterForm(this); }

 public slots:
  void Localize() { g_calls->append(name_); }

 private:
  QString name_;
};

// Offers Localize as an invokable method that is not a slot, which must be found as well.
class InvokableForm : public QWidget {
  Q_OBJECT

 public:
  explicit InvokableForm(const QString& name) : name_(name) { RegisterForm(this); }
  Q_INVOKABLE void Localize() { g_calls->append(name_); }

 private:
  QString name_;
};

// Registered like the others but must be passed over; a call would only emit the signal.
class PlainForm : public QWidget {
  Q_OBJECT

 public:
  PlainForm() { RegisterForm(this); }

 signals:
  void Localize();  // a signal of that name is not a method to call
};

TEST(LocalizeFormsTest, CallsLocalizeOnRegisteredFormsInCreationOrder) {
  QStringList calls;
  // Points at a local list, so it is set back to null at the end, before the list goes away.
  g_calls = &calls;
  auto first = std::make_unique<InvokableForm>("first");
  PlainForm plain;
  auto second = std::make_unique<LocalizedForm>("second");
  auto third = std::make_unique<LocalizedForm>("third");
  RegisterForm(first.get());  // a second registration changes nothing

  // The lookup goes by method name and answers with an invalid method, not an error, when there is
  // none to call.
  EXPECT_TRUE(FindLocalizeMethod("Localize", first.get()).isValid());
  EXPECT_FALSE(FindLocalizeMethod("Localize", &plain).isValid());
  EXPECT_FALSE(FindLocalizeMethod("Missing", second.get()).isValid());

  LocalizeForms();
  // The plain form, created between the first and second, leaves no trace, and the repeated
  // registration of the first does not call it twice.
  EXPECT_EQ(calls, (QStringList{"first", "second", "third"}));

  calls.clear();
  // A destroyed form must drop out of the registry by itself; the next call would otherwise reach
  // a deleted object.
  second.reset();
  LocalizeForms();
  EXPECT_EQ(calls, (QStringList{"first", "third"}));
  g_calls = nullptr;
}

// ---- Raw-data resources -------------------------------------------------------------------

TEST(ResourceTest, TextStopsAtTheFirstZeroByteAndStreamsGiveEveryByte) {
  EXPECT_EQ(GetResourceText("greeting"), "Hello, world");
  std::unique_ptr<QIODevice> stream;
  ASSERT_TRUE(GetResourceStream("greeting", &stream));
  ASSERT_TRUE(stream);
  EXPECT_FALSE(stream->isWritable());
  // The length is given because the data has a zero byte inside: 12 bytes of greeting, the zero
  // and 4 more make 17. Without it the expected array would end at the zero.
  EXPECT_EQ(stream->readAll(), QByteArray("Hello, world\0tail", 17));

  for (const char* name : {"missing", "", "../strings/builtin.kxlang", "rcdata/greeting"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(GetResourceStream(name, &stream));
    // The stream still holds the one opened above on the first pass, so a failed call has to clear
    // it.
    EXPECT_FALSE(stream);
    EXPECT_EQ(GetResourceText(name), "");
  }
}

}  // namespace
}  // namespace brisvane

#include "localize_test.moc"
