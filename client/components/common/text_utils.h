#pragma once

// Small text helpers: hexadecimal fields of the history's time stamps, cutting at a
// delimiter, and the texts of a variant list.
//
// Threads: any.

#include <QChar>
#include <QString>
#include <QStringList>
#include <cstdint>

#include "platform/variant/variant.h"

namespace brisvane {

// Upper-cases the text, drops one trailing "H" and reads the rest as hexadecimal into 16 bits
// (higher digits shift out). Any other character, and an empty text, give 0.
uint16_t HexToInt(const QString& text);

// Mode "0" or "1": the part before the last delimiter; any other mode: the part after the
// first. Without the delimiter: the whole text. Then one trailing NUL character is dropped.
QString CutAtDelimiter(const QString& text, QChar delimiter, const QString& mode);

// When `value` is an array of variants, appends each element's text (kx::Variant::ToString;
// "" for an element that has none, such as a nested array, so that positions keep their
// meaning) in index order. Any other value adds nothing.
void VariantToStrings(const kx::Variant& value, QStringList& list);

}  // namespace brisvane
