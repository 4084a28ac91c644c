#include <gtest/gtest.h>

#include <QApplication>
#include <QScreen>
#include <QTest>

#include "tests/client/magnet/test_form.h"
#include "tests/client/x11_screen.h"

namespace brisvane {
namespace {

using testing::SameColour;
using testing::Screenshot;
using testing::SpinUntil;
using testing::Xdotool;

const QColor kFixedColour(0, 0, 255);
const QColor kDraggedColour(255, 0, 0);

// Two real windows on the X server; xdotool drags the red one by its caption until its left
// edge is 10 px right of the blue one's right edge (300), then lets go.
class MagnetXvfbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    fixed_.show();
    dragged_.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&fixed_));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dragged_));
    ASSERT_TRUE(SpinUntil([&] { return dragged_.pos() == QPoint(520, 100); }));
  }

  // Drags from the caption's grip by -210 px; with `ctrl`, Ctrl is held throughout.
  void Drag(bool ctrl) {
    const QPoint grip = dragged_.caption.mapToGlobal(dragged_.Grip());
    const QString y = QString::number(grip.y());
    QStringList steps = {"mousemove", QString::number(grip.x()), y, "mousedown", "1"};
    for (int dx : {-50, -120, -180, -210}) {
      steps << "mousemove" << QString::number(grip.x() + dx) << y;
    }
    steps << "mouseup"
          << "1";
    if (ctrl) steps = QStringList{"keydown", "ctrl"} + steps + QStringList{"keyup", "ctrl"};
    ASSERT_TRUE(Xdotool(steps));
  }

  // The colours along the row through the middle of both windows, from x 290 to 319.
  QList<QColor> Row() {
    const QImage screen = Screenshot();
    QList<QColor> row;
    if (screen.isNull()) return row;
    for (int x = 290; x < 320; ++x) row << screen.pixelColor(x, 175);
    return row;
  }

  TestForm fixed_{kFixedColour, QRect(100, 100, 200, 150)};
  TestForm dragged_{kDraggedColour, QRect(520, 100, 200, 150)};
};

TEST_F(MagnetXvfbTest, ADraggedWindowSnapsRightOntoTheOthersEdge) {
  Drag(false);
  ASSERT_TRUE(SpinUntil([&] { return dragged_.pos() == QPoint(300, 100); }))
      << "at " << dragged_.pos().x() << "," << dragged_.pos().y();
  // The screen shows blue up to x 299 and red from x 300: no background between.
  QList<QColor> row;
  ASSERT_TRUE(SpinUntil(
      [&] {
        row = Row();
        return row.size() == 30 && SameColour(row[9], kFixedColour) &&
               SameColour(row[10], kDraggedColour);
      },
      5000));
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(SameColour(row[i], kFixedColour)) << 290 + i;
  for (int i = 10; i < 30; ++i) EXPECT_TRUE(SameColour(row[i], kDraggedColour)) << 290 + i;
}

TEST_F(MagnetXvfbTest, WithCtrlHeldTheBackgroundStaysBetween) {
  Drag(true);
  ASSERT_TRUE(SpinUntil([&] { return dragged_.pos() == QPoint(310, 100); }))
      << "at " << dragged_.pos().x() << "," << dragged_.pos().y();
  QList<QColor> row;
  ASSERT_TRUE(SpinUntil(
      [&] {
        row = Row();
        return row.size() == 30 && SameColour(row[20], kDraggedColour);
      },
      5000));
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(SameColour(row[i], kFixedColour)) << 290 + i;
  for (int i = 10; i < 20; ++i) {
    EXPECT_FALSE(SameColour(row[i], kFixedColour) || SameColour(row[i], kDraggedColour))
        << "background expected at x " << 290 + i;
  }
  for (int i = 20; i < 30; ++i) EXPECT_TRUE(SameColour(row[i], kDraggedColour)) << 290 + i;
}

}  // namespace
}  // namespace brisvane
