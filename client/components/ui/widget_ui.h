#pragma once

// WidgetUi: the program's IUi. Message boxes are skinned QMessageBoxes over the window given
// (the main window), their text plain; the confirmation is a Yes/No box (its "do not ask me
// again" comes with the confirmation dialog; until then every question is asked, and no
// setting ever turns a No into a Yes). Addresses open through SafeUrlOpener.
//
// Threads: the main thread.

#include <QPointer>
#include <QString>
#include <QWidget>
#include <string>

#include "client/components/ui/iui.h"
#include "client/components/ui/safe_url_opener.h"

namespace brisvane {

class WidgetUi : public IUi {
 public:
  explicit WidgetUi(SafeUrlOpener opener = SafeUrlOpener()) : opener_(std::move(opener)) {}

  // The window the boxes belong to; null for none.
  void SetParent(QWidget* parent) { parent_ = parent; }

  int IncCallMessage(TMessageKind kind, const QString& text, TMessageButtons buttons,
                     const QString& caption = QString()) override;
  int ConfirmAction(const QString& text, const std::string& setting) override;
  bool OpenUrl(const QString& url) override { return opener_.Open(url); }
  bool OpenLocalFile(const QString& path) override { return opener_.OpenLocalFile(path); }

 private:
  QPointer<QWidget> parent_;
  SafeUrlOpener opener_;
};

}  // namespace brisvane
