/*
 * Turns a text id and arguments into the finished string: the localized text is fetched, its
 * placeholder letters are compared with the built-in text's, and the arguments go in from left to
 * right. PlaceholdersOf and FillPlaceholders must step over "%%" alike, or texts that fill
 * differently would compare as equal.
 */
#include "client/components/common/format_text.h"

#include <string_view>

#include "client/components/common/language_module.h"

namespace brisvane {

QString PlaceholdersOf(const QString& text) {
  QString letters;
  for (qsizetype i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != u'%') continue;
    ++i;
    // Letters other than s and d count too: "%s: %x" gives "sx", while "100%% of %d" gives "d".
    if (text[i] != u'%') letters += text[i];
  }
  return letters;
}

QString FillPlaceholders(const QString& text, const QStringList& args) {
  QString out;
  out.reserve(text.size());
  qsizetype next = 0;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    if (c != u'%' || i + 1 == text.size()) {
      out += c;
      continue;
    }
    const QChar kind = text[++i];
    if (kind == u'%') {
      out += u'%';
    } else if (kind == u's' || kind == u'd') {
      // The argument goes straight to the output and is not scanned again, so a "%s" inside it
      // stays literal.
      if (next < args.size()) out += args[next];
      ++next;
    } else {
      out += c;
      out += kind;
    }
  }
  return out;
}

QString FormatText(int id, const QStringList& args) {
  QString text = LoadLocalizedStr(id);
  const std::string_view builtin_bytes = BuiltinTexts().Find(static_cast<uint32_t>(id));
  const QString builtin =
      QString::fromUtf8(builtin_bytes.data(), static_cast<qsizetype>(builtin_bytes.size()));
  if (PlaceholdersOf(text) != PlaceholdersOf(builtin)) text = builtin;
  return FillPlaceholders(text, args);
}

QString FormatText(int id, std::initializer_list<FormatArg> args) {
  QStringList list;
  for (const FormatArg& arg : args) list << arg.text();
  return FormatText(id, list);
}

}  // namespace brisvane
