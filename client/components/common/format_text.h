#pragma once

// Texts with placeholders: the string table's text by id with "%s" and "%d" replaced by the
// arguments in order. A language module's text is used only when its placeholders are the
// built-in text's, in the same order; otherwise the built-in text is (a translation with
// other placeholders would take the arguments for what they are not). A placeholder without
// an argument becomes empty and "%%" stays one "%": nothing is read past the arguments.
//
// Threads: the main thread (the language module).

#include <QString>
#include <QStringList>
#include <initializer_list>

namespace brisvane {

QString FormatText(int id, const QStringList& args);

// The same with the arguments given one by one: texts and numbers.
class FormatArg {
 public:
  FormatArg(const QString& text) : text_(text) {}  // NOLINT(google-explicit-constructor)
  FormatArg(const char* text) : text_(QString::fromUtf8(text)) {}  // NOLINT
  FormatArg(int number) : text_(QString::number(number)) {}        // NOLINT
  const QString& text() const { return text_; }

 private:
  QString text_;
};
QString FormatText(int id, std::initializer_list<FormatArg> args);

// `text` with its "%s" and "%d" replaced by `args` in order (see above).
QString FillPlaceholders(const QString& text, const QStringList& args);
// The letters of the placeholders of `text` in order ("%%" is none).
QString PlaceholdersOf(const QString& text);

}  // namespace brisvane
