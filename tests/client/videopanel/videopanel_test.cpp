// The video panel and the region button on the offscreen platform: the panel's black face,
// what it forwards to the renderer and when, the pictures presented into it from other
// threads, its sink's life after the panel; the button's shape.

#include <gtest/gtest.h>

#include <QApplication>
#include <QEvent>
#include <QImage>
#include <QPainter>
#include <QScreen>
#include <QWidget>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "client/components/core/tkx_core.h"
#include "client/components/videopanel/render_sink_pool.h"
#include "client/components/videopanel/tregion_button.h"
#include "client/components/videopanel/tvideo_panel.h"
#include "tests/client/support/fake_engine.h"
#include "tests/client/videopanel/panel_pictures.h"
#include "tests/client/x11_screen.h"

namespace brisvane::testing {
namespace {

// What the fake renderer procedure was handed.
struct Forwarded {
  const KXRenderWindow* window;
  uint32_t msg;
  uintptr_t wparam;
  intptr_t lparam;
  uintptr_t instance;
  // Compares member by member, the window by its address, so a message passes only when it carries
  // the panel's own record.
  friend bool operator==(const Forwarded&, const Forwarded&) = default;
};

// The renderer procedure is a plain function without a pointer to the test, so what it receives is
// kept in globals, guarded by this mutex.
std::mutex g_forwarded_mutex;
std::vector<Forwarded> g_forwarded;

intptr_t FakeRenderer(const KXRenderWindow* window, uint32_t msg, uintptr_t wparam, intptr_t lparam,
                      uintptr_t instance) {
  std::lock_guard lock(g_forwarded_mutex);
  g_forwarded.push_back({window, msg, wparam, lparam, instance});
  return 0;
}

std::vector<Forwarded> TakeForwarded() {
  // A window's move may arrive as a posted event.
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  // Locked only after the events have run: they may call FakeRenderer, which takes the same mutex,
  // and locking it twice on one thread would hang.
  std::lock_guard lock(g_forwarded_mutex);
  std::vector<Forwarded> out;
  // The swap empties the global list, so each call answers just what has arrived since the one
  // before.
  out.swap(g_forwarded);
  return out;
}

constexpr uintptr_t kInstance = 0x5eed;

bool AllBlack(const QImage& image) {
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      // The mask drops the alpha byte; red, green and blue must be zero.
      if ((image.pixel(x, y) & 0xFFFFFF) != 0) return false;
    }
  }
  return true;
}

// Green follows the row and blue the column, so a flipped or mirrored picture gives other colours.
// In 64 x 48 neither wraps: the highest values are 47 * 5 = 235 and 63 * 3 = 189. The constant red
// keeps even (0, 0) from being black, which AllBlack relies on.
QColor Pattern(int x, int y) { return QColor(0x40, (y * 5) & 0xFF, (x * 3) & 0xFF); }

class VideoPanelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The list is global, so what an earlier test left in it is dropped first.
    TakeForwarded();
    top_.setGeometry(50, 50, 400, 300);
    panel_ = new TVideoPanel(&top_);
    panel_->setGeometry(10, 10, 64, 48);
    top_.show();
    QCoreApplication::processEvents();
  }

  QWidget top_;
  TVideoPanel* panel_ = nullptr;  // owned by top_
};

TEST_F(VideoPanelTest, WithoutAnInstanceItStaysInactiveAndBlack) {
  // Each half alone is tried: a procedure without an instance, then an instance without a
  // procedure. StartVideo needs both to make the panel active.
  panel_->SetRenderer(&FakeRenderer, 0);
  panel_->StartVideo();
  EXPECT_FALSE(panel_->Active());
  panel_->SetRenderer(nullptr, kInstance);
  panel_->StartVideo();
  EXPECT_FALSE(panel_->Active());
  const std::vector<uint8_t> picture = BottomUp(64, 48, Pattern);
  // An inactive panel still answers 0 to a picture, so 0 does not mean that the picture is on
  // view.
  EXPECT_EQ(
      panel_->RenderWindow()->present(panel_->RenderWindow()->user, picture.data(), 64, 48, 64 * 4),
      0);
  EXPECT_TRUE(AllBlack(panel_->grab().toImage()));
}

TEST_F(VideoPanelTest, ForwardsItsWindowMessagesWithItsOwnRecordOnlyWhileActive) {
  panel_->SetRenderer(&FakeRenderer, kInstance);
  const KXRenderWindow* record = panel_->RenderWindow();
  // Inactive: nothing reaches the renderer.
  panel_->resize(80, 60);
  panel_->move(12, 14);
  top_.move(70, 80);
  QEvent screen_change(QEvent::ScreenChangeInternal);
  QCoreApplication::sendEvent(panel_, &screen_change);
  EXPECT_TRUE(TakeForwarded().empty());

  panel_->StartVideo();
  ASSERT_TRUE(panel_->Active());
  struct Case {
    const char* what;
    std::function<void()> act;
    Forwarded expected;
  };
  const QSize screen = panel_->screen()->size();
  // The position or size is packed with x or width in the low 16 bits and y or height above them:
  // 160 | 120 << 16 is 7864480. The window's move carries the window's own position, not the
  // panel's. The cases run on one panel in turn, and each sets a value that differs from the
  // current one, since an unchanged geometry would raise no event.
  const Case cases[] = {
      {"resize",
       [&] { panel_->resize(160, 120); },
       {record, KX_WM_SIZE, 0, 160 | 120 << 16, kInstance}},
      {"the panel's move",
       [&] { panel_->move(20, 30); },
       {record, KX_WM_MOVE, 0, 20 | 30 << 16, kInstance}},
      {"the window's move",
       [&] { top_.move(90, 100); },
       {record, KX_WM_MOVE, 0, 90 | 100 << 16, kInstance}},
      {"a screen change",
       [&] { QCoreApplication::sendEvent(panel_, &screen_change); },
       {record, KX_WM_DISPLAYCHANGE, 32,
        static_cast<intptr_t>(screen.width() | screen.height() << 16), kInstance}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.act();
    // Compared as a whole list, so a message sent twice fails just as a missing one does.
    EXPECT_EQ(TakeForwarded(), std::vector<Forwarded>{c.expected});
  }
  // Shown again: the renderer redraws.
  panel_->hide();
  panel_->show();
  const std::vector<Forwarded> shown = TakeForwarded();
  ASSERT_FALSE(shown.empty());
  // Just the last message is checked, which leaves room for others sent while the panel is shown.
  EXPECT_EQ(shown.back().msg, static_cast<uint32_t>(KX_WM_NCPAINT));

  panel_->StopVideo();
  panel_->resize(64, 48);
  top_.move(60, 60);
  EXPECT_TRUE(TakeForwarded().empty());
}

TEST_F(VideoPanelTest, APicturePresentedFromAnotherThreadShowsTheRightWayUp) {
  panel_->SetRenderer(&FakeRenderer, kInstance);
  panel_->StartVideo();
  const KXRenderWindow record = *panel_->RenderWindow();  // as the engine keeps it
  int width = 0;
  int height = 0;
  record.client_size(record.user, &width, &height);
  EXPECT_EQ(width, 64);
  EXPECT_EQ(height, 48);
  const std::vector<uint8_t> picture = BottomUp(64, 48, Pattern);
  std::vector<int> results;
  std::thread engine([&] {
    results.push_back(record.present(record.user, picture.data(), 64, 48, 64 * 4));
    // Three calls that must be refused: a stride of 255 bytes for rows that need 256, a picture
    // 9000 pixels wide even though its 72000-byte buffer holds it, and a null picture.
    results.push_back(record.present(record.user, picture.data(), 64, 48, 64 * 4 - 1));
    std::vector<uint8_t> wide(9000 * 4 * 2);
    results.push_back(record.present(record.user, wide.data(), 9000, 2, 9000 * 4));
    results.push_back(record.present(record.user, nullptr, 64, 48, 64 * 4));
  });
  // The thread writes results, so they are read only after the join.
  engine.join();
  EXPECT_EQ(results, (std::vector<int>{0, 1, 1, 1}));
  // The wake-up comes through the event loop; the picture is the first one's.
  QImage shown;
  ASSERT_TRUE(SpinUntil(
      [&] {
        shown = panel_->grab().toImage();
        return !AllBlack(shown);
      },
      5000));
  // Samples 7 rows by 8 columns. Row 0 alone would reveal a picture upside down: its green would
  // be 235 instead of 0.
  for (int y = 0; y < 48; y += 7) {
    for (int x = 0; x < 64; x += 9) {
      EXPECT_EQ(shown.pixelColor(x, y), Pattern(x, y)) << x << "," << y;
    }
  }
  // Stopped: black again.
  panel_->StopVideo();
  EXPECT_TRUE(AllBlack(panel_->grab().toImage()));
}

TEST_F(VideoPanelTest, ADestroyedPanelsSinkAnswersOneUntilTheEngineReleasedHookFreesIt) {
  FakeEngine engine;
  TApplicationInfo info;
  info.AppName = "videopanel-test";
  TKXCore core(engine);
  core.SetApplicationInfo(&info);
  // Hooked up before the core starts; the core.Stop() at the end is what must then free the sink.
  RenderSinkPool::FreeWhenEngineReleased(core);
  core.Start("", "", "", "");
  ASSERT_TRUE(core.Started());
  // The pool is shared by the whole process. Sinks left by earlier tests are freed here, so that
  // the count of 1 below is this panel's alone.
  RenderSinkPool::Instance().FreeDetached();

  panel_->SetRenderer(&FakeRenderer, kInstance);
  panel_->StartVideo();
  // A copy, because the thread goes on using the record after the panel is deleted.
  const KXRenderWindow record = *panel_->RenderWindow();
  const std::vector<uint8_t> picture = BottomUp(64, 48, Pattern);
  std::atomic<bool> stop{false};
  std::atomic<int> last{-1};
  std::atomic<int> shown{0};
  std::thread presenter([&] {
    while (!stop.load()) {
      const int result = record.present(record.user, picture.data(), 64, 48, 64 * 4);
      if (result == 0) shown.fetch_add(1);
      last.store(result);
      int w = -1;
      int h = -1;
      // Called in each round too, so that the size query also runs while the panel is being
      // deleted and afterwards.
      record.client_size(record.user, &w, &h);
      std::this_thread::yield();
    }
  });
  // Deleting only after a first accepted picture makes sure the thread is presenting by then.
  ASSERT_TRUE(SpinUntil([&] { return shown.load() > 0; }));
  // The deletion also takes the panel off top_'s list of children, so top_ does not delete it a
  // second time.
  delete panel_;
  panel_ = nullptr;
  // The window the panel watched goes on without it.
  top_.move(120, 130);
  top_.resize(300, 200);
  QCoreApplication::processEvents();
  EXPECT_EQ(top_.pos(), QPoint(120, 130));
  ASSERT_TRUE(SpinUntil([&] { return last.load() == 1; }));
  // The thread raises shown before it stores last, so once last reads 1 the earlier accepted
  // pictures are already counted. Any later rise would mean that the detached sink took a picture.
  const int after = shown.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(last.load(), 1);
  EXPECT_EQ(shown.load(), after);
  EXPECT_TRUE(TakeForwarded().empty());
  stop.store(true);
  // The thread must have ended before core.Stop(), which lets the pool free the sink that the
  // thread calls into.
  presenter.join();

  EXPECT_EQ(RenderSinkPool::Instance().detached_count(), 1u);
  core.Stop();
  EXPECT_EQ(RenderSinkPool::Instance().detached_count(), 0u);
}

// A round shape of `inner` on `border`, which also fills the glyph's corners.
QImage RoundGlyph(QColor border, QColor inner, int side) {
  QImage glyph(side, side, QImage::Format_RGB32);
  glyph.fill(border);
  QPainter painter(&glyph);
  painter.setPen(Qt::NoPen);
  painter.setBrush(inner);
  // For a side of 24 the circle is 16 wide and starts at 4, so the corners keep the border colour.
  // A QPainter does not antialias unless asked, so no blended colours appear at the edge.
  painter.drawEllipse(4, 4, side - 8, side - 8);
  return glyph;
}

TEST(RegionButton, TheMaskIsTheShapeThatDiffersFromTheCornerPixel) {
  QWidget form;
  TRegionButton button(&form);
  const QImage glyph = RoundGlyph(Qt::green, Qt::magenta, 24);
  button.SetGlyph(glyph);
  EXPECT_EQ(button.size(), QSize(24, 24));
  const QRegion mask = button.mask();
  ASSERT_FALSE(mask.isEmpty());
  for (int y = 0; y < 24; ++y) {
    for (int x = 0; x < 24; ++x) {
      EXPECT_EQ(mask.contains(QPoint(x, y)), glyph.pixel(x, y) != glyph.pixel(0, 0))
          << x << "," << y;
    }
  }
  EXPECT_FALSE(mask.contains(QPoint(0, 0)));
  EXPECT_TRUE(mask.contains(QPoint(12, 12)));

  // One colour: no shape, the whole rectangle.
  QImage plain(16, 10, QImage::Format_RGB32);
  plain.fill(Qt::blue);
  // The same button is used again, so its size must follow the new glyph and the round mask of the
  // first one must go.
  button.SetGlyph(plain);
  EXPECT_EQ(button.size(), QSize(16, 10));
  EXPECT_TRUE(button.mask().isEmpty());
  // The button still shows its glyph.
  EXPECT_EQ(button.grab().toImage().pixelColor(8, 5), QColor(Qt::blue));
}

}  // namespace
}  // namespace brisvane::testing
