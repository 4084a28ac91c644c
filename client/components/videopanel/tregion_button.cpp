#include "client/components/videopanel/tregion_button.h"

#include <QEvent>
#include <QPainter>
#include <QRect>
#include <vector>

namespace brisvane {

TRegionButton::TRegionButton(QWidget* parent) : QAbstractButton(parent) {}

QRegion TRegionButton::ShapeOf(const QImage& glyph) {
  if (glyph.width() <= 0 || glyph.height() <= 0) return QRegion();
  const QImage pixels = glyph.convertToFormat(QImage::Format_ARGB32);
  const QRgb transparent = pixels.pixel(0, 0);
  // Rows top-down, runs left to right, no two touching in a row: the banded order QRegion
  // takes as it is.
  std::vector<QRect> runs;
  for (int y = 0; y < pixels.height(); ++y) {
    const auto* row = reinterpret_cast<const QRgb*>(pixels.constScanLine(y));
    int x = 0;
    while (x < pixels.width()) {
      if (row[x] == transparent) {
        ++x;
        continue;
      }
      const int start = x;
      while (x < pixels.width() && row[x] != transparent) ++x;
      runs.emplace_back(start, y, x - start, 1);
    }
  }
  QRegion shape;
  if (!runs.empty()) shape.setRects(runs.data(), static_cast<int>(runs.size()));
  return shape;
}

void TRegionButton::SetGlyph(const QImage& glyph) {
  glyph_ = glyph.copy();
  resize(glyph_.size());
  const QRegion shape = ShapeOf(glyph_);
  if (shape.isEmpty()) {
    clearMask();
  } else {
    setMask(shape);
  }
  update();
}

void TRegionButton::paintEvent(QPaintEvent* /*event*/) {
  if (glyph_.isNull()) return;
  QPainter painter(this);
  painter.drawImage(QPoint(0, 0), glyph_);
}

bool TRegionButton::event(QEvent* event) {
  // A move or resize repaints the whole shape.
  if (event->type() == QEvent::Move || event->type() == QEvent::Resize) update();
  return QAbstractButton::event(event);
}

}  // namespace brisvane
