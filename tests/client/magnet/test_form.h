#pragma once

// A frameless top-level window of one colour with a caption strip along its top and an
// active magnet, as the program's skinned forms have.

#include <QColor>
#include <QPalette>
#include <QRect>
#include <QWidget>

#include "client/components/magnet/tmagnet.h"

namespace brisvane {

class TestForm : public QWidget {
 public:
  static constexpr int kCaptionHeight = 24;

  TestForm(QColor colour, QRect geometry) : QWidget(nullptr, Qt::FramelessWindowHint) {
    setGeometry(geometry);
    QPalette palette;
    palette.setColor(QPalette::Window, colour);
    setPalette(palette);
    setAutoFillBackground(true);
    caption.setGeometry(0, 0, geometry.width(), kCaptionHeight);
    magnet.AttachCaption(&caption);
    magnet.SetActive(true);
  }

  // Where a drag on the caption starts, in its own coordinates.
  QPoint Grip() const { return QPoint(width() / 2, kCaptionHeight / 2); }

  QWidget caption{this};
  TMagnet magnet{this};
};

}  // namespace brisvane
