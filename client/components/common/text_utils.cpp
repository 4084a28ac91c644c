/*
 * Parses and cuts short texts, and flattens a variant array into a string list. The functions
 * share no state and answer unusable input with a fallback value, not an error.
 */
#include "client/components/common/text_utils.h"

#include <string>

namespace brisvane {

uint16_t HexToInt(const QString& text) {
  QStringView digits(text);
  if (!digits.isEmpty() && (digits.back() == u'H' || digits.back() == u'h')) digits.chop(1);
  uint16_t value = 0;
  for (const QChar c : digits) {
    const char16_t u = c.unicode();
    unsigned digit;
    if (u >= u'0' && u <= u'9') {
      digit = u - u'0';
    } else if (u >= u'A' && u <= u'F') {
      digit = u - u'A' + 10;
    } else if (u >= u'a' && u <= u'f') {
      digit = u - u'a' + 10;
    } else {
      return 0;
    }
    // The cast keeps the low 16 bits: "1F4H" gives 0x1F4 (500), "12345" gives 0x2345.
    value = static_cast<uint16_t>((value << 4) | digit);
  }
  return value;
}

QString CutAtDelimiter(const QString& text, QChar delimiter, const QString& mode) {
  QString part;
  // With delimiter '.', "a.b.c" gives "a.b" in mode "0" and "b.c" in mode "2".
  if (mode == u"0" || mode == u"1") {
    const qsizetype at = text.lastIndexOf(delimiter);
    part = at < 0 ? text : text.left(at);
  } else {
    const qsizetype at = text.indexOf(delimiter);
    part = at < 0 ? text : text.mid(at + 1);
  }
  if (part.endsWith(QChar(u'\0'))) part.chop(1);
  return part;
}

void VariantToStrings(const kx::Variant& value, QStringList& list) {
  if (!value.IsArrayOfVariants()) return;
  for (const kx::Variant& element : value.array()) {
    std::string text;
    if (!element.ToString(&text)) text.clear();
    list << QString::fromStdString(text);
  }
}

}  // namespace brisvane
