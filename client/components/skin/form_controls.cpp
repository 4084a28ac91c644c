/*
 * Creates named controls at fixed positions and centres windows. A new control belongs to the
 * parent passed in, which deletes it.
 */
#include "client/components/skin/form_controls.h"

#include <QGuiApplication>
#include <QScreen>

namespace brisvane {

QLabel* MakeLabel(QWidget* parent, const char* name, int x, int y, int width, int height) {
  auto* label = new QLabel(parent);
  label->setObjectName(QString::fromLatin1(name));
  label->setTextFormat(Qt::PlainText);
  const int w = width > 0 ? width : label->sizeHint().width();
  // A missing height becomes one text line plus 2 pixels: a font height of 13 gives 15.
  const int h = height > 0 ? height : label->fontMetrics().height() + 2;
  label->setGeometry(x, y, w, h);
  return label;
}

QPushButton* MakeButton(QWidget* parent, const char* name, const QRect& place) {
  auto* button = new QPushButton(parent);
  button->setObjectName(QString::fromLatin1(name));
  button->setGeometry(place);
  return button;
}

void CentreOn(QWidget* window, const QWidget* over) {
  QRect area;
  if (over != nullptr && over->isVisible()) {
    area = over->frameGeometry();
  } else {
    const QScreen* screen = window->screen();
    if (screen == nullptr) screen = QGuiApplication::primaryScreen();
    // With no screen at all the window stays where it is.
    if (screen == nullptr) return;
    area = screen->geometry();
  }
  const QSize size = window->frameGeometry().size();
  // A window 200 wide over an area that starts at x 100 and is 500 wide lands at 100 + 300 / 2 =
  // 250.
  window->move(area.x() + (area.width() - size.width()) / 2,
               area.y() + (area.height() - size.height()) / 2);
}

}  // namespace brisvane
