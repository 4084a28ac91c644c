/*
 * Shows modal message boxes and translates Qt's button values into the kResult numbers the forms
 * compare. Both questions and notices go through IncCallMessage, which blocks in a nested event
 * loop until the box is answered.
 */
#include "client/components/ui/widget_ui.h"

#include <QGuiApplication>
#include <QMessageBox>

namespace brisvane {
namespace {

QMessageBox::Icon IconOf(TMessageKind kind) {
  switch (kind) {
    case mkError:
      return QMessageBox::Critical;
    case mkInformation:
      return QMessageBox::Information;
    case mkConfirmation:
      return QMessageBox::Question;
    case mkWarning:
      break;
  }
  // Reached by mkWarning and by a value outside the enumeration; leaving out a default case lets
  // the compiler point out a newly added kind.
  return QMessageBox::Warning;
}

QMessageBox::StandardButtons ButtonsOf(TMessageButtons buttons) {
  switch (buttons) {
    case mbYesNo:
      return QMessageBox::Yes | QMessageBox::No;
    case mbOKCancel:
      return QMessageBox::Ok | QMessageBox::Cancel;
    case mbOK:
      break;
  }
  return QMessageBox::Ok;
}

}  // namespace

int WidgetUi::IncCallMessage(TMessageKind kind, const QString& text, TMessageButtons buttons,
                             const QString& caption) {
  QMessageBox box(IconOf(kind),
                  caption.isEmpty() ? QGuiApplication::applicationDisplayName() : caption, text,
                  ButtonsOf(buttons), parent_.data());
  box.setObjectName(QStringLiteral("IncCallMessage"));
  // Qt's default is to detect rich text, which would render markup found in a display name or
  // server text.
  box.setTextFormat(Qt::PlainText);
  // Qt finds no escape button by itself in a Yes/No box, so Escape and the close button would do
  // nothing. Here they answer No (7), while in an OK/Cancel box they give Cancel, which becomes 2.
  if (buttons == mbYesNo) box.setEscapeButton(QMessageBox::No);
  switch (box.exec()) {
    case QMessageBox::Ok:
      return kResultOk;
    case QMessageBox::Yes:
      return kResultYes;
    case QMessageBox::No:
      return kResultNo;
    default:
      return kResultClosed;
  }
}

int WidgetUi::ConfirmAction(const QString& text, const std::string& /*setting*/) {
  return IncCallMessage(mkConfirmation, text, mbYesNo);
}

}  // namespace brisvane
