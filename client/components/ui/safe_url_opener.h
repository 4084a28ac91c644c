#pragma once

// SafeUrlOpener: the one way the program opens an address that came from outside (a server
// property, a language file): only an absolute http or https URL with a host and no control
// characters, handed to the desktop (QDesktopServices::openUrl), never through a shell.
// Anything else is refused and logged without its query (which may carry a user's data).
// A local file of the program's own opens by its absolute path as a file: URL.
//
// Threads: the main thread.

#include <QString>
#include <QUrl>
#include <functional>
#include <optional>

namespace brisvane {

class SafeUrlOpener {
 public:
  using Opener = std::function<bool(const QUrl&)>;

  // With no opener given, the desktop's.
  explicit SafeUrlOpener(Opener opener = nullptr);

  // The URL as it will be opened; nullopt when refused.
  static std::optional<QUrl> Check(const QString& text);
  // The text to log for an address: without its query, fragment and user information.
  static QString Loggable(const QString& text);

  bool Open(const QString& text);
  // An existing regular file by its absolute path.
  bool OpenLocalFile(const QString& path);

 private:
  Opener opener_;
};

}  // namespace brisvane
