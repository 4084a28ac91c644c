/*
 * Filters addresses before they reach the desktop's opener. Open passes on the QUrl that Check
 * parsed, not the raw text, so what was examined is what opens. A refusal is logged through
 * Loggable and answered with false; otherwise the opener's own answer is returned.
 */
#include "client/components/ui/safe_url_opener.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QRegularExpression>
#include <QtGlobal>

#include "client/components/ui/ui_constants.h"

namespace brisvane {
namespace {

bool HasControlCharacter(const QString& text) {
  for (const QChar c : text) {
    if (c.category() == QChar::Other_Control || c == QChar(0x7F)) return true;
  }
  return false;
}

}  // namespace

SafeUrlOpener::SafeUrlOpener(Opener opener)
    : opener_(opener ? std::move(opener) : Opener(&QDesktopServices::openUrl)) {}

std::optional<QUrl> SafeUrlOpener::Check(const QString& text) {
  // The length, in UTF-16 units, is tested first, so overlong text is neither scanned nor parsed.
  if (text.isEmpty() || text.size() > kMaxUrlChars || HasControlCharacter(text)) {
    return std::nullopt;
  }
  const QUrl url(text, QUrl::StrictMode);
  if (!url.isValid() || url.isRelative()) return std::nullopt;
  const QString scheme = url.scheme().toLower();
  if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) return std::nullopt;
  if (url.host().isEmpty()) return std::nullopt;
  return url;
}

QString SafeUrlOpener::Loggable(const QString& text) {
  // Parsed in Qt's default tolerant mode, unlike Check, so a text refused there can still be valid
  // here and lose its query as a proper URL. The length cut comes after that removal.
  const QUrl url(text);
  if (!url.isValid()) {
    // Up to the first character that could start a query or carry data.
    QString cut = text.left(kMaxLoggedUrlChars);
    const qsizetype stop = cut.indexOf(QRegularExpression(QStringLiteral("[?#@\\x00-\\x1f]")));
    if (stop >= 0) cut.truncate(stop);
    return cut;
  }
  return url.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo)
      .toString()
      .left(kMaxLoggedUrlChars);
}

bool SafeUrlOpener::Open(const QString& text) {
  const std::optional<QUrl> url = Check(text);
  if (!url) {
    qWarning("SafeUrlOpener: refused to open \"%s\"", qPrintable(Loggable(text)));
    return false;
  }
  return opener_(*url);
}

bool SafeUrlOpener::OpenLocalFile(const QString& path) {
  const QFileInfo file(path);
  if (path.isEmpty() || !file.isAbsolute() || !file.isFile() || HasControlCharacter(path)) {
    qWarning("SafeUrlOpener: no such file \"%s\"", qPrintable(path.left(kMaxLoggedUrlChars)));
    return false;
  }
  // fromLocalFile takes the path literally, so a "?" or "#" in a file name stays part of the path
  // instead of starting a query or fragment.
  return opener_(QUrl::fromLocalFile(file.absoluteFilePath()));
}

}  // namespace brisvane
