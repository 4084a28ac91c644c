// The video panel and the region button in a real window on an X server: what the screen
// shows of a picture presented bottom-up from another thread, and of a round button on a
// green form.

#include <gtest/gtest.h>

#include <QApplication>
#include <QPainter>
#include <QTest>
#include <QWidget>
#include <thread>
#include <vector>

#include "client/components/videopanel/tregion_button.h"
#include "client/components/videopanel/tvideo_panel.h"
#include "tests/client/videopanel/panel_pictures.h"
#include "tests/client/x11_screen.h"

namespace brisvane::testing {
namespace {

const QColor kRed(255, 0, 0);
const QColor kBlue(0, 0, 255);
const QColor kGreen(0, 255, 0);
const QColor kGlyph(255, 255, 0);

intptr_t QuietRenderer(const KXRenderWindow*, uint32_t, uintptr_t, intptr_t, uintptr_t) {
  return 0;
}

// A green form with a 120 x 90 panel at (20, 20) and a 40 x 40 round button at (200, 20).
class Form : public QWidget {
 public:
  Form() {
    setGeometry(100, 100, 300, 200);
    setAutoFillBackground(true);
    QPalette green = palette();
    green.setColor(QPalette::Window, kGreen);
    setPalette(green);
    panel.setGeometry(20, 20, 120, 90);
    QImage glyph(40, 40, QImage::Format_RGB32);
    glyph.fill(Qt::white);
    QPainter painter(&glyph);
    painter.setPen(Qt::NoPen);
    painter.setBrush(kGlyph);
    painter.drawEllipse(2, 2, 36, 36);
    painter.end();
    button.SetGlyph(glyph);
    button.move(200, 20);
  }

  TVideoPanel panel{this};
  TRegionButton button{this};
};

TEST(VideoPanelXvfb, ThePictureStandsTheRightWayUpAndTheButtonIsRound) {
  ASSERT_EQ(QGuiApplication::platformName(), "xcb");
  Form form;
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  form.panel.SetRenderer(&QuietRenderer, 1);
  form.panel.StartVideo();

  // Bottom row first: the first rows in memory are blue, the last red.
  const KXRenderWindow record = *form.panel.RenderWindow();
  int width = 0;
  int height = 0;
  record.client_size(record.user, &width, &height);
  ASSERT_GT(width, 0);
  ASSERT_GT(height, 0);
  const std::vector<uint8_t> picture =
      BottomUp(width, height, [&](int, int y) { return y < height / 2 ? kRed : kBlue; });
  int presented = -1;
  std::thread engine(
      [&] { presented = record.present(record.user, picture.data(), width, height, width * 4); });
  engine.join();
  ASSERT_EQ(presented, 0);

  const QPoint panel_top = form.panel.mapToGlobal(QPoint(60, 5));
  const QPoint panel_bottom = form.panel.mapToGlobal(QPoint(60, 84));
  const QPoint corner = form.button.mapToGlobal(QPoint(1, 1));
  const QPoint centre = form.button.mapToGlobal(QPoint(20, 20));
  QImage screen;
  ASSERT_TRUE(SpinUntil(
      [&] {
        screen = Screenshot();
        return !screen.isNull() && SameColour(screen.pixelColor(panel_top), kRed) &&
               SameColour(screen.pixelColor(panel_bottom), kBlue);
      },
      10000));
  EXPECT_TRUE(SameColour(screen.pixelColor(panel_top), kRed));
  EXPECT_TRUE(SameColour(screen.pixelColor(panel_bottom), kBlue));
  EXPECT_TRUE(SameColour(screen.pixelColor(corner), kGreen))
      << screen.pixelColor(corner).name().toStdString();
  EXPECT_TRUE(SameColour(screen.pixelColor(centre), kGlyph))
      << screen.pixelColor(centre).name().toStdString();
}

}  // namespace
}  // namespace brisvane::testing
