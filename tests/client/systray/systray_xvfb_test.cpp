/*
 * Puts a real icon into the system tray of an X server, finds it by its colour in a screenshot,
 * clicks it through xdotool and checks the signals that come back. It needs the xcb platform and a
 * running tray at the top left of the screen. Both clicks go to the place the screenshot gave, so
 * the icon must be found first.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QMenu>
#include <QPixmap>
#include <QSystemTrayIcon>

#include "client/components/systray/tsys_tray.h"
#include "tests/client/x11_screen.h"

namespace brisvane {
namespace {

using testing::SameColour;
using testing::Screenshot;
using testing::SpinUntil;
using testing::Xdotool;

const QColor kIconColour(255, 0, 255);
// The tray (trayer) stands at the top left of the screen, 160 x 32.
const QRect kTrayArea(0, 0, 160, 32);

// The middle of the icon's colour inside the tray's area; null when it is not there.
QPoint FindIcon(const QImage& screen) {
  long sum_x = 0, sum_y = 0, count = 0;
  for (int y = kTrayArea.top(); y <= kTrayArea.bottom() && y < screen.height(); ++y) {
    for (int x = kTrayArea.left(); x <= kTrayArea.right() && x < screen.width(); ++x) {
      if (SameColour(screen.pixelColor(x, y), kIconColour)) {
        sum_x += x;
        sum_y += y;
        ++count;
      }
    }
  }
  // Fewer than 16 matching pixels count as no icon. The point is otherwise the mean of the
  // matches, rounded down: a solid block over x 4 to 27 gives 15.
  if (count < 16) return {};
  return QPoint(static_cast<int>(sum_x / count), static_cast<int>(sum_y / count));
}

TEST(SysTrayXvfbTest, TheIconShowsInTheTrayAndClicksRaiseItsEvents) {
  ASSERT_EQ(QGuiApplication::platformName(), "xcb");
  ASSERT_TRUE(SpinUntil([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 10000))
      << "trayer did not take the system tray";

  QPixmap pixmap(32, 32);
  pixmap.fill(kIconColour);
  // Declared before the tray, so it is still alive when the tray is destroyed.
  QMenu menu;
  menu.addAction("Quit");
  TSysTray tray;  // the desktop's own backend
  QStringList events;
  QObject::connect(&tray, &TSysTray::OnClick, [&] { events << "click"; });
  QObject::connect(&tray, &TSysTray::OnMouseDown, [&](Qt::MouseButton button, bool, QPoint) {
    events << (button == Qt::RightButton ? "down:right" : "down:other");
  });
  QObject::connect(&tray, &TSysTray::OnMouseUp, [&](Qt::MouseButton button, QPoint) {
    events << (button == Qt::LeftButton ? "up:left" : "up:other");
  });
  tray.SetIcon(QIcon(pixmap));
  tray.SetHint("Offline");
  tray.SetPopupMenu(&menu);
  tray.SetVisible(true);
  ASSERT_TRUE(tray.Shown());

  QPoint icon;
  // The condition stores the point it finds, so the clicks below use the position from the last
  // screenshot taken.
  ASSERT_TRUE(SpinUntil([&] { return !(icon = FindIcon(Screenshot())).isNull(); }, 10000))
      << "the icon's colour never showed in the tray";

  const QStringList at = {"mousemove", QString::number(icon.x()), QString::number(icon.y())};
  ASSERT_TRUE(Xdotool(at + QStringList{"click", "1"}));
  // Waits for the second event, so that the comparison sees the full list and not just "click".
  ASSERT_TRUE(SpinUntil([&] { return events.size() >= 2; }));
  EXPECT_EQ(events, (QStringList{"click", "up:left"}));

  events.clear();
  ASSERT_TRUE(Xdotool(at + QStringList{"click", "3"}));
  // Waits for both the menu and the event, without assuming which comes first.
  ASSERT_TRUE(SpinUntil([&] { return menu.isVisible() && !events.isEmpty(); }));
  EXPECT_EQ(events, QStringList{"down:right"});
  menu.hide();
}

}  // namespace
}  // namespace brisvane
