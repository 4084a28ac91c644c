/*
 * Drives a TSysTray through a recording backend and checks, call by call, what reaches the
 * notification area and which signals come back. The fixture hands the fake to the tray but keeps
 * its record, so a test reads the calls, tool tip, icon and menu there and plays the user by
 * calling the stored handler. The tray's signals are written as short strings into one list, which
 * makes their order part of the comparison. Switching the record's available flag in mid-test
 * plays a desktop whose tray is missing or starts later.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPixmap>
#include <memory>

#include "client/components/systray/tsys_tray.h"
#include "tests/client/systray/fake_tray_backend.h"

namespace brisvane {
namespace {

QIcon SolidIcon(QColor colour) {
  QPixmap pixmap(16, 16);
  pixmap.fill(colour);
  return QIcon(pixmap);
}

// One pixel near the middle is enough, since SolidIcon fills the whole pixmap with one colour.
// QIcon has no equality operator, so icons are told apart by what they paint.
QColor IconColour(const QIcon& icon) { return icon.pixmap(16, 16).toImage().pixelColor(8, 8); }

QString ButtonName(Qt::MouseButton button) {
  switch (button) {
    case Qt::LeftButton:
      return "left";
    case Qt::RightButton:
      return "right";
    case Qt::MiddleButton:
      return "middle";
    default:
      return "other";
  }
}

class SysTrayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tray_ = std::make_unique<TSysTray>(nullptr, std::make_unique<FakeTrayBackend>(&record_));
    QObject::connect(tray_.get(), &TSysTray::OnClick, [this] { events_ << "click"; });
    QObject::connect(tray_.get(), &TSysTray::OnDblClick, [this] { events_ << "dblclick"; });
    QObject::connect(tray_.get(), &TSysTray::OnMouseDown,
                     [this](Qt::MouseButton button, bool double_click, QPoint) {
                       // The position is left out of the string; a left press with the double flag
                       // reads "down:left:double".
                       events_ << "down:" + ButtonName(button) + (double_click ? ":double" : "");
                     });
    QObject::connect(tray_.get(), &TSysTray::OnMouseUp, [this](Qt::MouseButton button, QPoint) {
      events_ << "up:" + ButtonName(button);
    });
  }

  void Activate(QSystemTrayIcon::ActivationReason reason) {
    // The assertion leaves this helper only: with no handler the test is marked failed, but its
    // body goes on.
    ASSERT_TRUE(record_.handler);
    record_.handler(reason);
  }

  // Declared before tray_ and so destroyed after it: a shown tray still writes "hide" into this
  // record while it is being destroyed.
  FakeTrayBackend::Record record_;
  std::unique_ptr<TSysTray> tray_;
  QStringList events_;
};

TEST_F(SysTrayTest, VisibleTwiceShowsOnceAndFalseHides) {
  // Set while the icon is hidden, so the tool tip must have reached the backend by the time the
  // icon is shown.
  tray_->SetHint("Offline");
  tray_->SetVisible(true);
  tray_->SetVisible(true);
  EXPECT_EQ(record_.calls.count("show"), 1);
  EXPECT_EQ(record_.tool_tip, "Offline");
  EXPECT_TRUE(tray_->Shown());

  tray_->SetVisible(false);
  tray_->SetVisible(false);
  EXPECT_EQ(record_.calls.count("hide"), 1);
  EXPECT_FALSE(tray_->Shown());
}

TEST_F(SysTrayTest, TheSameHintCallsNothing) {
  tray_->SetVisible(true);
  tray_->SetHint("Connected");
  // Counted after the first hint, so the calls made by showing the icon do not matter: the repeat
  // must add none and a new text exactly one.
  const qsizetype calls = record_.calls.size();
  tray_->SetHint("Connected");
  EXPECT_EQ(record_.calls.size(), calls);
  tray_->SetHint("Offline");
  EXPECT_EQ(record_.calls.size(), calls + 1);
  EXPECT_EQ(record_.calls.last(), "tooltip:Offline");
}

TEST_F(SysTrayTest, HintsAreCutTo63CharactersNeverInsideOne) {
  const QString clef = QString::fromUtf8("\xF0\x9D\x84\x9E");  // U+1D11E, two UTF-16 units
  struct Case {
    const char* name;
    QString hint;
    QString expected;
  };
  // The limit counts code points, not UTF-16 units. In "pair at the cut", 62 letters and the clef
  // are 63 characters but 64 units, so a cut after 63 units would leave half a surrogate pair. In
  // "only pairs", 140 units become 126, which is 63 whole clefs.
  const Case cases[] = {
      {"short", "Online", "Online"},
      {"70 ascii", QString(70, u'a'), QString(63, u'a')},
      {"63 exactly", QString(63, u'b'), QString(63, u'b')},
      {"pair at the cut", QString(62, u'c') + clef + "tail", QString(62, u'c') + clef},
      {"only pairs", clef.repeated(70), clef.repeated(63)},
      {"umlauts", QString::fromUtf8("\xC3\xA4").repeated(64),
       QString::fromUtf8("\xC3\xA4").repeated(63)},
  };
  tray_->SetVisible(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tray_->SetHint(c.hint);
    EXPECT_EQ(tray_->Hint(), c.expected);
    EXPECT_EQ(record_.tool_tip, c.expected);
    EXPECT_EQ(tray_->Hint().toUcs4().size(), std::min<qsizetype>(c.hint.toUcs4().size(), 63));
  }
  // A cut hint equal to the stored one changes nothing.
  tray_->SetHint(QString(63, u'x'));
  // The next hint has 67 characters and is cut to the 63 already stored. The comparison therefore
  // has to follow the cut; comparing the uncut text would send the same tool tip again.
  const qsizetype calls = record_.calls.size();
  tray_->SetHint(QString(63, u'x') + "more");
  EXPECT_EQ(record_.calls.size(), calls);
}

TEST_F(SysTrayTest, AnEmptyIconShowsTheApplicationsIcon) {
  // The application's icon belongs to the whole process, so it is put back at the end for the
  // tests that follow.
  const QIcon saved = QApplication::windowIcon();
  QApplication::setWindowIcon(SolidIcon(Qt::red));
  tray_->SetVisible(true);
  EXPECT_EQ(IconColour(record_.icon), QColor(Qt::red));

  tray_->SetIcon(SolidIcon(Qt::blue));
  EXPECT_EQ(record_.calls.last(), "icon");
  EXPECT_EQ(IconColour(record_.icon), QColor(Qt::blue));

  // The fallback must also work after an icon of its own was set, not just at the start.
  tray_->SetIcon(QIcon());
  EXPECT_EQ(IconColour(record_.icon), QColor(Qt::red));
  QApplication::setWindowIcon(saved);
}

TEST_F(SysTrayTest, ADeletedMenuReadsNilAndAContextClickOnlyRaisesMouseDown) {
  auto menu = std::make_unique<QMenu>();
  tray_->SetPopupMenu(menu.get());
  tray_->SetVisible(true);
  EXPECT_EQ(record_.menu, menu.get());
  // The menu goes without any call to the tray, which must not hand out the old pointer
  // afterwards. The record's own pointer is a QPointer and turns null by itself.
  menu.reset();
  EXPECT_EQ(tray_->PopupMenu(), nullptr);
  EXPECT_EQ(record_.menu, nullptr);

  Activate(QSystemTrayIcon::Context);
  EXPECT_EQ(events_, QStringList{"down:right"});
}

TEST_F(SysTrayTest, ActivationsMapToEventsInOrder) {
  struct Case {
    const char* name;
    QSystemTrayIcon::ActivationReason reason;
    QStringList events;
  };
  // Only the middle click gives a matching down and up. A left click has no down, and a double
  // click and a context click have no up. Unknown raises nothing.
  const Case cases[] = {
      {"left click", QSystemTrayIcon::Trigger, {"click", "up:left"}},
      {"double click", QSystemTrayIcon::DoubleClick, {"dblclick", "down:left:double"}},
      {"middle click", QSystemTrayIcon::MiddleClick, {"down:middle", "up:middle"}},
      {"context click", QSystemTrayIcon::Context, {"down:right"}},
      {"unknown", QSystemTrayIcon::Unknown, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    events_.clear();
    Activate(c.reason);
    EXPECT_EQ(events_, c.events);
  }
}

TEST_F(SysTrayTest, WithNoTrayNothingReachesTheBackendAndVisibleIsStored) {
  record_.available = false;
  tray_->SetVisible(true);
  tray_->SetHint("Offline");
  tray_->SetIcon(SolidIcon(Qt::green));
  tray_->SetPopupMenu(nullptr);
  EXPECT_TRUE(tray_->Visible());
  EXPECT_FALSE(tray_->Shown());
  tray_->SetVisible(false);
  EXPECT_FALSE(tray_->Visible());
  // Covers the hide as well: SetVisible(false) must not send one for an icon that was never shown.
  // Setting the handler is not written to calls, so it does not disturb this check.
  EXPECT_TRUE(record_.calls.isEmpty()) << record_.calls.join(", ").toStdString();

  // A tray that appeared later is asked for the next time the icon becomes visible.
  record_.available = true;
  // Showing has to pass on the hint and icon that were stored while there was no tray.
  tray_->SetVisible(true);
  EXPECT_EQ(record_.calls.count("show"), 1);
  EXPECT_EQ(record_.tool_tip, "Offline");
  EXPECT_EQ(IconColour(record_.icon), QColor(Qt::green));
}

TEST_F(SysTrayTest, TrayAvailableAsksNowAndShowsAWantedIconATrayStartedSinceCanTake) {
  record_.available = false;
  EXPECT_FALSE(tray_->TrayAvailable());
  tray_->SetHint("Online");
  tray_->SetVisible(true);
  EXPECT_FALSE(tray_->TrayAvailable());
  EXPECT_FALSE(tray_->Shown());

  record_.available = true;
  // The question has a side effect: the icon is wanted but not shown, so this call shows it with
  // the stored hint. The second call below finds it shown, and the count stays at 1.
  EXPECT_TRUE(tray_->TrayAvailable());
  EXPECT_TRUE(tray_->Shown());
  EXPECT_EQ(record_.calls.count("show"), 1);
  EXPECT_EQ(record_.tool_tip, "Online");
  EXPECT_TRUE(tray_->TrayAvailable());
  EXPECT_EQ(record_.calls.count("show"), 1) << "an icon shown already is not shown again";

  // A hidden icon stays hidden.
  tray_->SetVisible(false);
  EXPECT_TRUE(tray_->TrayAvailable());
  EXPECT_FALSE(tray_->Shown());
}

TEST_F(SysTrayTest, DestroyingAShownTrayHidesIt) {
  tray_->SetVisible(true);
  tray_.reset();
  // The record outlives the tray, so it can be read here. The handler's removal adds no line to
  // calls, which leaves "hide" as the last one.
  EXPECT_EQ(record_.calls.last(), "hide");
  EXPECT_FALSE(record_.handler) << "no activation may reach a destroyed tray";
}

}  // namespace
}  // namespace brisvane
