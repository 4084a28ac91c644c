#pragma once

// WidgetMagnetWindow: a top-level QWidget as a MagnetWindow. A destroyed widget reads as an
// empty, hidden window.
//
// Threads: the main thread.

#include <QPointer>
#include <QRect>
#include <QWidget>

#include "client/components/magnet/magnet_window.h"

namespace brisvane {

// QRect's right() and bottom() are inclusive; a MagnetRect's are not.
MagnetRect ToMagnetRect(const QRect& rect);
QRect ToQRect(const MagnetRect& rect);

// The MagnetWindow answers for one widget; shared by WidgetMagnetWindow and TMagnet.
MagnetRect WidgetBounds(const QWidget* widget);
MagnetRect WidgetClientArea(const QWidget* widget);
MagnetRect WidgetWorkArea(const QWidget* widget);
bool WidgetIsShown(const QWidget* widget);

class WidgetMagnetWindow : public MagnetWindow {
 public:
  explicit WidgetMagnetWindow(QWidget* widget) : widget_(widget) {}

  QWidget* widget() const { return widget_.data(); }

  MagnetRect Bounds() const override { return WidgetBounds(widget_.data()); }
  MagnetRect ClientArea() const override { return WidgetClientArea(widget_.data()); }
  MagnetRect WorkArea() const override { return WidgetWorkArea(widget_.data()); }
  bool IsShown() const override { return WidgetIsShown(widget_.data()); }
  void MoveTo(MagnetPoint top_left) override;
  const void* Identity() const override { return widget_.data(); }

 private:
  QPointer<QWidget> widget_;
};

}  // namespace brisvane
