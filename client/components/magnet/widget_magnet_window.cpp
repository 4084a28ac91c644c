/*
 * Converts between Qt's rectangles and the magnet's, and answers the magnet's questions about a
 * widget, with empty or hidden answers for null.
 */
#include "client/components/magnet/widget_magnet_window.h"

#include <QGuiApplication>
#include <QScreen>

namespace brisvane {

// The far edges come from the size: x 10 and width 100 give a right edge of 110, where
// QRect::right() would say 109.
MagnetRect ToMagnetRect(const QRect& rect) {
  return {rect.x(), rect.y(), rect.x() + rect.width(), rect.y() + rect.height()};
}

QRect ToQRect(const MagnetRect& rect) {
  return QRect(rect.left, rect.top, rect.width(), rect.height());
}

MagnetRect WidgetBounds(const QWidget* widget) {
  return widget ? ToMagnetRect(widget->frameGeometry()) : MagnetRect{};
}

MagnetRect WidgetClientArea(const QWidget* widget) {
  return widget ? ToMagnetRect(widget->geometry()) : MagnetRect{};
}

MagnetRect WidgetWorkArea(const QWidget* widget) {
  const QScreen* screen = widget ? widget->screen() : QGuiApplication::primaryScreen();
  // Without a widget the primary screen is used; with no screen at all the area is empty.
  if (screen == nullptr) return {};
  const QRect area = screen->availableGeometry();
  return ToMagnetRect(area.isEmpty() ? screen->geometry() : area);
}

bool WidgetIsShown(const QWidget* widget) {
  return widget != nullptr && widget->isVisible() && !widget->isMinimized();
}

void WidgetMagnetWindow::MoveTo(MagnetPoint top_left) {
  if (widget_) widget_->move(top_left.x, top_left.y);
}

}  // namespace brisvane
