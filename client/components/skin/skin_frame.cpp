/*
 * Turns a plain widget into a skinned form with its own caption bar, buttons and client area. The
 * setters for client size, border and icons store their value and call Arrange, which recomputes
 * the whole layout and then resizes the form around it. Button clicks are only passed on as
 * signals, leaving the action to whoever listens. Mouse presses come in through eventFilter, which
 * starts a system resize or move.
 */
#include "client/components/skin/skin_frame.h"

#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QWindow>
#include <algorithm>

#include "client/components/magnet/tmagnet.h"
#include "client/components/skin/skin_constants.h"

namespace brisvane {

SkinFrame::SkinFrame(QWidget* form, TMagnet* magnet) : QObject(form), form_(form) {
  setObjectName(QStringLiteral("SkinFrame"));
  form_->setWindowFlag(Qt::FramelessWindowHint, true);
  form_->setProperty("skinForm", true);

  caption_bar_ = new QWidget(form_);
  caption_bar_->setObjectName(QStringLiteral("skinCaption"));
  caption_bar_->setAttribute(Qt::WA_StyledBackground, true);
  auto* title = new QLabel(caption_bar_);
  title->setObjectName(QStringLiteral("skinTitle"));
  title->setTextFormat(Qt::PlainText);
  // Presses on the title text fall through to the caption bar, so the form can be dragged by its
  // title.
  title->setAttribute(Qt::WA_TransparentForMouseEvents, true);
  title_ = title;
  min_button_ = MakeButton("skinMin", QStringLiteral("_"));
  max_button_ = MakeButton("skinMax", QStringLiteral("\u25a1"));
  restore_button_ = MakeButton("skinRestore", QStringLiteral("\u2750"));
  close_button_ = MakeButton("skinClose", QStringLiteral("\u00d7"));
  connect(min_button_, &QToolButton::clicked, this, &SkinFrame::MinimizeClicked);
  connect(max_button_, &QToolButton::clicked, this, &SkinFrame::MaximizeClicked);
  connect(restore_button_, &QToolButton::clicked, this, &SkinFrame::RestoreClicked);
  connect(close_button_, &QToolButton::clicked, this, &SkinFrame::CloseClicked);

  client_ = new QWidget(form_);
  client_->setObjectName(QStringLiteral("skinClient"));

  if (magnet != nullptr) {
    // With a magnet the caption bar is handed to it, and this frame's own filter, which starts the
    // system move, is not installed there.
    magnet->AttachCaption(caption_bar_);
  } else {
    caption_bar_->installEventFilter(this);
  }
  form_->installEventFilter(this);
  form_->setMouseTracking(true);
  Arrange();
}

QToolButton* SkinFrame::MakeButton(const char* name, const QString& glyph) {
  auto* button = new QToolButton(caption_bar_);
  button->setObjectName(QString::fromLatin1(name));
  button->setText(glyph);
  button->setFocusPolicy(Qt::NoFocus);
  button->setAutoRaise(true);
  return button;
}

// A 300 x 200 client needs 306 x 226: 3 pixels of border on every side plus the 20 pixel caption.
// Without a border both sizes are equal.
QSize SkinFrame::FrameSizeFor(QSize client) const {
  if (!border_visible_) return client;
  return {client.width() + 2 * kSkinBorderPx, client.height() + 2 * kSkinBorderPx + kSkinCaptionPx};
}

void SkinFrame::SetClientSize(QSize size) {
  client_size_ = size;
  Arrange();
}

void SkinFrame::SetCaption(const QString& caption) {
  caption_ = caption;
  static_cast<QLabel*>(title_)->setText(caption);
  form_->setWindowTitle(caption);
}

void SkinFrame::SetMaximizeIcon(bool on) {
  maximize_icon_ = on;
  Arrange();
}

void SkinFrame::SetMinimizeIcon(bool on) {
  minimize_icon_ = on;
  Arrange();
}

void SkinFrame::SetRestoreIcon(bool on) {
  restore_icon_ = on;
  Arrange();
}

void SkinFrame::SetBorderVisible(bool on) {
  border_visible_ = on;
  Arrange();
}

void SkinFrame::SetConstraints(QSize minimum, QSize maximum) {
  minimum_ = minimum;
  maximum_ = maximum;
  RestoreConstraints();
}

void SkinFrame::ClearConstraints() {
  form_->setMinimumSize(0, 0);
  form_->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
}

void SkinFrame::RestoreConstraints() {
  form_->setMinimumSize(minimum_);
  form_->setMaximumSize(maximum_);
}

void SkinFrame::Arrange() {
  const QSize outer = FrameSizeFor(client_size_);
  const int border = border_visible_ ? kSkinBorderPx : 0;
  const int caption = border_visible_ ? kSkinCaptionPx : 0;
  caption_bar_->setVisible(border_visible_);
  caption_bar_->setGeometry(border, border, client_size_.width(), caption);
  client_->setGeometry(border, border + caption, client_size_.width(), client_size_.height());

  // The caption's buttons from the right: close, maximise or restore, minimise.
  const int top = (kSkinCaptionPx - kSkinCaptionButtonPx) / 2;
  // Placement runs leftwards: with a client 200 wide, right starts at 198, the close button sits
  // at 182 and the next shown button at 164. Hidden buttons use up no room.
  int right = client_size_.width() - 2;
  const auto place = [&](QToolButton* button, bool shown) {
    button->setVisible(shown);
    if (!shown) return;
    right -= kSkinCaptionButtonPx;
    button->setGeometry(right, top, kSkinCaptionButtonPx, kSkinCaptionButtonPx);
    right -= 2;
  };
  place(close_button_, true);
  place(restore_button_, restore_icon_);
  // Restore takes the place of maximise, so the two never show together.
  place(max_button_, maximize_icon_ && !restore_icon_);
  place(min_button_, minimize_icon_);
  title_->setGeometry(4, 0, std::max(0, right - 4), kSkinCaptionPx);

  if (form_->size() != outer) {
    // Qt clamps a resize to the minimum and maximum, so the limits are lifted for it; otherwise a
    // fixed-size form would keep its old size.
    ClearConstraints();
    form_->resize(outer);
    RestoreConstraints();
  }
}

Qt::Edges SkinFrame::EdgesAt(QPoint position) const {
  Qt::Edges edges;
  // A form whose minimum equals its maximum cannot be resized, so it offers no edges.
  if (!border_visible_ || form_->minimumSize() == form_->maximumSize()) return edges;
  if (position.x() < kSkinBorderPx) edges |= Qt::LeftEdge;
  // At 306 wide, x from 303 on counts as the right edge; in a corner two flags combine.
  if (position.x() >= form_->width() - kSkinBorderPx) edges |= Qt::RightEdge;
  if (position.y() < kSkinBorderPx) edges |= Qt::TopEdge;
  if (position.y() >= form_->height() - kSkinBorderPx) edges |= Qt::BottomEdge;
  return edges;
}

bool SkinFrame::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::MouseButtonPress) return QObject::eventFilter(watched, event);
  auto* mouse = static_cast<QMouseEvent*>(event);
  // System moves and resizes are started on the native window, so without a window handle the
  // press just passes on.
  if (mouse->button() != Qt::LeftButton || form_->windowHandle() == nullptr) return false;
  if (watched == form_) {
    const Qt::Edges edges = EdgesAt(mouse->position().toPoint());
    if (edges) return form_->windowHandle()->startSystemResize(edges);
  } else if (watched == caption_bar_) {
    return form_->windowHandle()->startSystemMove();
  }
  return false;
}

}  // namespace brisvane
