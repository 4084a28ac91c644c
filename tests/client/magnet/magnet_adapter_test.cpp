/*
 * Drives TMagnet on real Qt windows, to check that mouse, show and resize events reach the
 * snapping and clustering logic and that its answers move the window. Forms are placed at fixed
 * screen positions, dragged by synthetic mouse events on their caption, and then asked for their
 * position and cluster state. The magnets share one process-wide registry and one main form, so
 * what a test sets there must not outlast it.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QScreen>
#include <QTest>
#include <stdexcept>
#include <string>

#include "client/components/magnet/magnet_registry.h"
#include "client/components/magnet/tmagnet.h"
#include "tests/client/magnet/test_form.h"

namespace brisvane {
namespace {

// A drag on the form's caption with QTest mouse events: press at the grip, move the pointer
// by each offset in turn (from the press), release at the last.
void DragCaption(TestForm& form, std::initializer_list<QPoint> offsets,
                 Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  const QPoint grip = form.Grip();
  // Taken in global coordinates before anything moves, because the caption travels with the form
  // and its local coordinates shift during the drag.
  const QPoint press = form.caption.mapToGlobal(grip);
  QTest::mousePress(&form.caption, Qt::LeftButton, modifiers, grip);
  QPoint at = press;
  for (const QPoint& offset : offsets) {
    at = press + offset;
    // Mapped anew for each step. With offsets -100 and then -210, a form that has followed the
    // first step sees the second at grip - 110, not grip - 210.
    QTest::mouseEvent(QTest::MouseMove, &form.caption, Qt::NoButton, modifiers,
                      form.caption.mapFromGlobal(at));
    // Lets the form's move take effect before the next position is mapped.
    QCoreApplication::processEvents();
  }
  QTest::mouseRelease(&form.caption, Qt::LeftButton, modifiers, form.caption.mapFromGlobal(at));
  QCoreApplication::processEvents();
}

class MagnetAdapterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(
        QGuiApplication::primaryScreen()->availableGeometry().contains(QRect(0, 0, 800, 600)))
        << "the positions below need a work area from (0, 0) of at least 800 x 600";
  }
  // The main form is static, so it is cleared here to keep one test's choice out of the next.
  void TearDown() override { TMagnet::SetMainForm(nullptr); }

  // Waits for exposure because showing a window completes through the event loop. The return type
  // is void, as the ASSERT macros require in a helper.
  static void Show(TestForm& form) {
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  }
};

TEST_F(MagnetAdapterTest, ACaptionDragSnapsToTheNeighboursEdgeUnlessCtrlIsHeld) {
  TestForm fixed(Qt::blue, QRect(100, 100, 200, 150));
  TestForm dragged(Qt::red, QRect(520, 100, 200, 150));
  Show(fixed);
  Show(dragged);

  // The left edge ends 10 px right of the fixed window's right edge (300).
  DragCaption(dragged, {{-100, 0}, {-210, 0}});
  EXPECT_EQ(dragged.pos(), QPoint(300, 100));
  EXPECT_TRUE(dragged.magnet.Clustered());

  // Puts the form back so that the second drag follows the same path and differs only in Ctrl; 520
  // - 210 then stays at 310.
  dragged.move(520, 100);
  DragCaption(dragged, {{-100, 0}, {-210, 0}}, Qt::ControlModifier);
  EXPECT_EQ(dragged.pos(), QPoint(310, 100));
  EXPECT_FALSE(dragged.magnet.Clustered());
}

TEST_F(MagnetAdapterTest, TheMainWindowCarriesASnappedNeighbourAlong) {
  TestForm main(Qt::blue, QRect(100, 100, 200, 150));
  TMagnet::SetMainForm(&main);
  main.magnet.SetMoveCluster(true);
  TestForm neighbour(Qt::red, QRect(520, 100, 200, 150));
  Show(main);
  Show(neighbour);

  // Ends at 310, 10 px from the main window's right edge, so the neighbour snaps to 300 and joins.
  DragCaption(neighbour, {{-210, 0}});
  ASSERT_EQ(neighbour.pos(), QPoint(300, 100));

  // Offsets count from the press and do not add up: the main window moves by (40, 60) in total,
  // and the neighbour goes from (300, 100) to (340, 160).
  DragCaption(main, {{20, 30}, {40, 60}});
  EXPECT_EQ(main.pos(), QPoint(140, 160));
  EXPECT_EQ(neighbour.pos(), QPoint(340, 160));
}

TEST_F(MagnetAdapterTest, AnInactiveMagnetsCaptionStillDragsWithoutSnapping) {
  TestForm fixed(Qt::blue, QRect(100, 100, 200, 150));
  TestForm dragged(Qt::red, QRect(520, 100, 200, 150));
  dragged.magnet.SetActive(false);
  Show(fixed);
  Show(dragged);
  // The drop point is 10 px from the fixed window's edge, where an active magnet would have pulled
  // it to 300.
  DragCaption(dragged, {{-210, 0}});
  EXPECT_EQ(dragged.pos(), QPoint(310, 100));
}

TEST_F(MagnetAdapterTest, ShowingSnapsToTheWorkArea) {
  // Starts 6 px from the work area's left edge and far from its top, so only x changes.
  TestForm form(Qt::green, QRect(6, 300, 100, 100));
  Show(form);
  EXPECT_EQ(form.pos(), QPoint(0, 300));
}

TEST_F(MagnetAdapterTest, AResizeOutsideADragSnapsAndJoins) {
  TestForm fixed(Qt::blue, QRect(100, 100, 200, 150));
  TestForm resized(Qt::red, QRect(305, 100, 80, 150));
  resized.magnet.SetActive(false);  // so that showing does not snap it first
  Show(fixed);
  Show(resized);
  // Activating must not snap by itself; the two checks below pin that down before the resize.
  resized.magnet.SetActive(true);
  ASSERT_EQ(resized.pos(), QPoint(305, 100));
  ASSERT_FALSE(resized.magnet.Clustered());

  resized.resize(100, 150);
  // The size change is handled through the event loop, so the snap from 305 to 300 is waited for.
  ASSERT_TRUE(QTest::qWaitFor([&] { return resized.pos() == QPoint(300, 100); }, 2000))
      << "at " << resized.pos().x() << "," << resized.pos().y();
  EXPECT_TRUE(resized.magnet.Clustered());
  EXPECT_TRUE(fixed.magnet.Clustered());
}

TEST_F(MagnetAdapterTest, TheOwnerMustBeATopLevelWindowWithOneMagnet) {
  TestForm form(Qt::blue, QRect(100, 100, 200, 150));
  QObject not_a_widget;
  struct Case {
    const char* name;
    QObject* owner;
    std::string error;
  };
  const Case cases[] = {
      {"no owner", nullptr, "TMagnet.Owner must be a TForm"},
      {"not a widget", &not_a_widget, "TMagnet.Owner must be a TForm"},
      {"a child widget", &form.caption, "TMagnet.Owner must be a TForm"},
      {"a second magnet", &form, "TMagnet can occur only once in a TForm"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      TMagnet magnet(c.owner);
      ADD_FAILURE() << "no error";
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(e.what(), c.error);
    }
  }
  // A constructor that threw must not leave a child behind: the form keeps just the magnet it came
  // with, and its caption has none.
  EXPECT_EQ(form.findChildren<TMagnet*>().size(), 1);
  EXPECT_TRUE(form.caption.findChildren<TMagnet*>().isEmpty());
}

TEST_F(MagnetAdapterTest, InMainFormIsDroppedOnTheMainWindowsMagnet) {
  TestForm main(Qt::blue, QRect(100, 100, 200, 150));
  TestForm other(Qt::red, QRect(400, 100, 200, 150));
  const TSnapOptions all = soInScreen | soMagnet | soInMainForm;
  main.magnet.SetSnapOptions(all);
  other.magnet.SetSnapOptions(all);
  TMagnet::SetMainForm(&main);
  EXPECT_EQ(TMagnet::MainForm(), &main);
  EXPECT_EQ(main.magnet.SnapOptions(), soInScreen | soMagnet);
  // The option is dropped both when a form becomes the main one and when it is set again
  // afterwards.
  main.magnet.SetSnapOptions(all);
  EXPECT_EQ(main.magnet.SnapOptions(), soInScreen | soMagnet);
  EXPECT_EQ(other.magnet.SnapOptions(), all);
}

TEST_F(MagnetAdapterTest, AFormTakesItsMagnetOutOfTheActiveListWhenDestroyed) {
  // Counted relative to the start, since the registry belongs to the whole process and need not be
  // empty. The form is never shown, so its magnet must be active from construction.
  const std::size_t before = MagnetRegistry::Process().Active().size();
  {
    TestForm form(Qt::blue, QRect(100, 100, 200, 150));
    EXPECT_EQ(MagnetRegistry::Process().Active().size(), before + 1);
  }
  EXPECT_EQ(MagnetRegistry::Process().Active().size(), before);
}

}  // namespace
}  // namespace brisvane
