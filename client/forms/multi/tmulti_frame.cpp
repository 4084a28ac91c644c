/*
 * Builds the group-conference frame and wires its widgets into the layout handler, which gets
 * pointers to them while Qt's parent-child tree owns them. The constructor makes the six header
 * panels first, then the controls inside them, passes each set to the handler's self view or to a
 * newly added participant, and hands over the core once that wiring is done. Localize runs last
 * because it uses the finished controls. On destruction the self view is restored before the
 * handler goes, and the handler, being a member, goes before the QFrame base deletes the child
 * widgets.
 */
#include "client/forms/multi/tmulti_frame.h"

#include "client/components/common/language_module.h"
#include "client/components/common/localize_forms.h"
#include "client/components/multiconf/multiconf_constants.h"
#include "client/components/skin/form_controls.h"

namespace brisvane {
namespace {

constexpr int kFrameWidth = 482;
constexpr int kFrameHeight = 362;
constexpr int kHeaderWidth = 160;
constexpr int kHeaderHeight = 180;
constexpr int kPictureWidth = 160;
constexpr int kPictureHeight = 120;
constexpr int kPictureTop = 20;
constexpr int kButtonPx = 22;
// Greater than kFrameHeight (362), so widgets placed at this top lie wholly below the frame's
// initial area.
constexpr int kHiddenRowTop = 400;

// The header panels' places, in rows of three.
constexpr int kHeaderPlaces[6][2] = {{0, 0}, {161, 0}, {322, 0}, {0, 182}, {161, 182}, {322, 182}};

}  // namespace

TMultiFrame::TMultiFrame(QWidget* owner, ICore& core, TVideoPanel* main_video_panel,
                         bool maximize_allowed)
    : QFrame(owner),
      multi_conf_(std::make_unique<TMultiConfHandler>()),
      main_video_panel_(main_video_panel) {
  setObjectName(QStringLiteral("MultiFrame"));
  resize(kFrameWidth, kFrameHeight);

  for (int i = 0; i < 6; ++i) {
    headers_[static_cast<size_t>(i)] = MakeHeader(i, kHeaderPlaces[i][0], kHeaderPlaces[i][1]);
  }

  // My own camera's panel.
  QFrame* self = headers_[0];
  QLabel* self_caption = MakeLabel(self, "SelfCaption", 2, 2, kHeaderWidth - 4, 16);
  self_video_ = new TVideoPanel(self);
  self_video_->setObjectName(QStringLiteral("SelfVideo"));
  self_video_->setGeometry(0, kPictureTop, kPictureWidth, kPictureHeight);
  // Created after the video panel with the same geometry, so Qt stacks it on top: showing the
  // picture covers the video, hiding it uncovers it.
  QLabel* self_picture =
      MakeLabel(self, "SelfPicture", 0, kPictureTop, kPictureWidth, kPictureHeight);
  self_picture->hide();
  self_screen_ = MakeToolButton(self, QStringLiteral("SelfScreenButton"), 2, 150);
  TSelfViewHandler& self_view = multi_conf_->SelfView();
  self_view.SetPanel(self_caption);
  self_view.SetVideoPanel(self_video_);
  self_view.SetPhotoImage(self_picture);
  self_view.SetScreenButton(self_screen_);

  for (int i = 0; i < kParticipants; ++i) {
    Slot& slot = slots_[static_cast<size_t>(i)];
    const QString n = QString::number(i + 1);
    // Participants are added in slot order, so slots_[i] and the i-th added item share the same
    // widgets. The reference is used only within this pass, before the next Add.
    TMultiConfParticapant& item = multi_conf_->Particapants().Add();
    if (i < kFullParticipants) {
      // Header 0 is my own, so participants are shifted by one: i = 0 uses headers_[1], named
      // HeaderPanel2, while its controls carry the suffix 1.
      QFrame* header = headers_[static_cast<size_t>(i + 1)];
      slot.caption = MakeLabel(header, "Caption", 2, 2, kHeaderWidth - 4, 16);
      slot.caption->setObjectName(QStringLiteral("Caption") + n);
      slot.video = new TVideoPanel(header);
      slot.video->setGeometry(0, kPictureTop, kPictureWidth, kPictureHeight);
      slot.picture = MakeLabel(header, "Picture", 0, kPictureTop, kPictureWidth, kPictureHeight);
      slot.picture->hide();
      slot.screen = MakeToolButton(header, QStringLiteral("ScreenButton") + n, 2, 150);
      // The three buttons stand side by side at x = 2, 24 and 46, a step of kButtonPx (22);
      // changing that size means moving these offsets too.
      slot.video_button = MakeToolButton(header, QStringLiteral("VideoButton") + n, 24, 150);
      slot.audio_button = MakeToolButton(header, QStringLiteral("AudioButton") + n, 46, 150);
      slot.slider = new QSlider(Qt::Horizontal, header);
      slot.slider->setObjectName(QStringLiteral("VolumeSlider") + n);
      slot.slider->setGeometry(67, 140, 90, 36);
      // The range comes before the value because QSlider clamps to its current range, 0 to 99 by
      // default; a value of 100 set first would end up as 99.
      slot.slider->setRange(0, 100);
      slot.slider->setTickInterval(10);
      slot.slider->setTickPosition(QSlider::TicksBelow);
      slot.slider->setValue(kFullVolumePercent);
      item.SetFullPanel(true);
      item.SetPanel(slot.caption);
      item.SetScreenButton(slot.screen);
      item.SetVideoButton(slot.video_button);
      item.SetAudioButton(slot.audio_button);
      item.SetAudioSlider(slot.slider);
    } else {
      // Participants 6 to 8 (i = 5, 6, 7) get x = 0, 160 and 320. Their widgets are children of
      // the frame itself, as no header exists for them, and the slot's other pointers stay null.
      const int x = (i - kFullParticipants) * kPictureWidth;
      slot.video = new TVideoPanel(this);
      slot.video->setGeometry(x, kHiddenRowTop, kPictureWidth, kPictureHeight);
      slot.video->hide();
      slot.picture = MakeLabel(this, "Picture", x, kHiddenRowTop, kPictureWidth, kPictureHeight);
      slot.picture->hide();
    }
    slot.video->setObjectName(QStringLiteral("VideoPanel") + n);
    slot.picture->setObjectName(QStringLiteral("Picture") + n);
    item.SetVideoPanel(slot.video);
    item.SetPhotoImage(slot.picture);
  }

  multi_conf_->SetCore(&core);
  multi_conf_->SetMaximizeAllowed(maximize_allowed);
  RegisterForm(this);
  Localize();
}

TMultiFrame::~TMultiFrame() {
  // Every participant leaves and my camera goes back to the main window.
  multi_conf_->RestoreSelfView(main_video_panel_.data());
}

QFrame* TMultiFrame::MakeHeader(int index, int x, int y) {
  auto* header = new QFrame(this);
  header->setObjectName(QStringLiteral("HeaderPanel") + QString::number(index + 1));
  header->setFrameShape(QFrame::StyledPanel);
  header->setGeometry(x, y, kHeaderWidth, kHeaderHeight);
  return header;
}

QToolButton* TMultiFrame::MakeToolButton(QWidget* parent, const QString& name, int x, int y) {
  auto* button = new QToolButton(parent);
  button->setObjectName(name);
  button->setGeometry(x, y, kButtonPx, kButtonPx);
  // Buttons start disabled, and this class never enables them.
  button->setEnabled(false);
  return button;
}

// Can be run again at any time after construction, since it only replaces texts. The null checks
// are for the last three slots, which have no buttons or slider; self_screen_ is always set by
// then.
void TMultiFrame::Localize() {
  self_screen_->setToolTip(LoadLocalizedStr(55128));
  for (const Slot& slot : slots_) {
    if (slot.slider != nullptr) slot.slider->setToolTip(LoadLocalizedStr(55125));
    if (slot.video_button != nullptr) slot.video_button->setToolTip(LoadLocalizedStr(55127));
    if (slot.audio_button != nullptr) slot.audio_button->setToolTip(LoadLocalizedStr(55126));
    if (slot.screen != nullptr) slot.screen->setToolTip(LoadLocalizedStr(55128));
  }
  multi_conf_->SelfView().UpdateCaption();
}

}  // namespace brisvane
