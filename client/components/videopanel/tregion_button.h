#pragma once

// TRegionButton: a button shaped like its glyph. The colour of the glyph's pixel (0, 0) is
// transparent; the button's mask is the union of one-pixel-high rectangles, one per run of
// pixels of any other colour, so clicks outside the shape go to what lies below. A glyph
// without such a pixel leaves the whole rectangle.
//
// Threads: the main thread.

#include <QAbstractButton>
#include <QImage>
#include <QRegion>

namespace brisvane {

class TRegionButton : public QAbstractButton {
  Q_OBJECT

 public:
  explicit TRegionButton(QWidget* parent = nullptr);

  const QImage& Glyph() const { return glyph_; }
  // Copies the image, takes its size and shapes the button.
  void SetGlyph(const QImage& glyph);

  // The runs of `glyph` that differ from its pixel (0, 0); empty when there are none.
  static QRegion ShapeOf(const QImage& glyph);

  QSize sizeHint() const override { return glyph_.size(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool event(QEvent* event) override;

 private:
  QImage glyph_;
};

}  // namespace brisvane
