#pragma once

// WipedText: a NUL-terminated UTF-8 copy of a secret (a login or proxy password) for one call
// into the engine, overwritten when it goes.
//
// Threads: a plain value.

#include <string.h>

#include <QByteArray>
#include <QString>
#include <string_view>
#include <vector>

#include "client/components/core/buffer_text.h"

namespace brisvane {

class WipedText {
 public:
  // With `buffer_bytes`, a buffer of exactly that size, the text cut to fit on a character
  // boundary; without, one just large enough.
  explicit WipedText(const QString& text, size_t buffer_bytes = 0) {
    QByteArray utf8 = text.toUtf8();
    const std::string_view view(utf8.constData(), static_cast<size_t>(utf8.size()));
    bytes_.assign(buffer_bytes != 0 ? buffer_bytes : view.size() + 1, '\0');
    CopyToBuffer(view, bytes_.data(), bytes_.size());
    explicit_bzero(utf8.data(), static_cast<size_t>(utf8.size()));
  }
  ~WipedText() { explicit_bzero(bytes_.data(), bytes_.size()); }
  WipedText(const WipedText&) = delete;
  WipedText& operator=(const WipedText&) = delete;

  char* data() { return bytes_.data(); }
  size_t size() const { return bytes_.size(); }

 private:
  std::vector<char> bytes_;
};

}  // namespace brisvane
