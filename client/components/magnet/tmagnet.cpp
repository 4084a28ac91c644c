/*
 * Turns Qt events on one top-level form and its captions into the calls the base magnet expects.
 * The event filter passes the form's events to FormEvent, which reports showing and resizing, and
 * a caption's events to CaptionEvent, which runs the drag. A press opens a move with EnterMove,
 * mouse moves go through ProposeMove, and a release or a lost button closes it with ExitMove;
 * dragging_ links these steps. The main form's window wrapper is kept here as a static, and the
 * process registry gets a plain pointer to it.
 */
#include "client/components/magnet/tmagnet.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QWindow>
#include <algorithm>
#include <memory>
#include <stdexcept>

#include "client/components/magnet/widget_magnet_window.h"

namespace brisvane {
namespace {

// Checked before the QObject part exists, so that a refused magnet never becomes a child.
QWidget* CheckedForm(QObject* owner) {
  // qobject_cast gives null for a null owner too, so a missing owner is refused with the same
  // message as one that is no window.
  auto* form = qobject_cast<QWidget*>(owner);
  if (form == nullptr || !form->isWindow()) {
    throw std::invalid_argument("TMagnet.Owner must be a TForm");
  }
  if (!form->findChildren<TMagnet*>(Qt::FindDirectChildrenOnly).isEmpty()) {
    throw std::invalid_argument("TMagnet can occur only once in a TForm");
  }
  return form;
}

std::unique_ptr<WidgetMagnetWindow>& MainFormWindow() {
  static std::unique_ptr<WidgetMagnetWindow> window;
  return window;
}

}  // namespace

// The check runs while the QObject base is being built, so parent() already returns a verified
// widget when form_ is set from it.
TMagnet::TMagnet(QObject* owner)
    : QObject(CheckedForm(owner)),
      Magnet(MagnetRegistry::Process()),
      form_(static_cast<QWidget*>(parent())),
      wayland_(QGuiApplication::platformName() == QLatin1String("wayland")) {
  form_->installEventFilter(this);
}

// While the form is still a widget (its children go in QWidget's destructor).
TMagnet::~TMagnet() { SetActive(false); }

void TMagnet::AttachCaption(QWidget* caption) {
  // A widget outside the form is ignored without an error, since dragging it would move a window
  // it does not belong to.
  if (caption == nullptr || (caption != form_ && !form_->isAncestorOf(caption))) return;
  for (const QPointer<QWidget>& known : captions_) {
    if (known == caption) return;
  }
  captions_.emplace_back(caption);
  // The form has had this filter since the constructor. A caption destroyed later leaves a null
  // QPointer in the list, which matches no watched object.
  if (caption != form_) caption->installEventFilter(this);
}

void TMagnet::SetMainForm(QWidget* form) {
  auto& window = MainFormWindow();
  window = form ? std::make_unique<WidgetMagnetWindow>(form) : nullptr;
  MagnetRegistry::Process().SetMainWindow(window.get());
  if (form == nullptr) return;
  if (auto* magnet = form->findChild<TMagnet*>(QString(), Qt::FindDirectChildrenOnly)) {
    magnet->SetSnapOptions(magnet->SnapOptions());
  }
}

QWidget* TMagnet::MainForm() {
  const auto& window = MainFormWindow();
  return window ? window->widget() : nullptr;
}

MagnetRect TMagnet::Bounds() const { return WidgetBounds(form_); }

MagnetRect TMagnet::ClientArea() const { return WidgetClientArea(form_); }

MagnetRect TMagnet::WorkArea() const { return WidgetWorkArea(form_); }

bool TMagnet::IsShown() const { return WidgetIsShown(form_); }

void TMagnet::MoveTo(MagnetPoint top_left) { form_->move(top_left.x, top_left.y); }

bool TMagnet::eventFilter(QObject* watched, QEvent* event) {
  bool handled = false;
  // FormEvent always answers false, so a form that is its own caption still gets its mouse events
  // handled below.
  if (watched == form_) handled = FormEvent(event);
  const bool caption = std::any_of(captions_.begin(), captions_.end(),
                                   [watched](const QPointer<QWidget>& c) { return c == watched; });
  if (caption && !handled) handled = CaptionEvent(event);
  return handled;
}

bool TMagnet::FormEvent(QEvent* event) {
  if (wayland_ || !Active()) return false;
  if (event->type() == QEvent::Show) {
    Shown();
  } else if (event->type() == QEvent::Resize && !dragging_ && !Moving()) {
    // A resize made during a move is left to the drag. Otherwise SizeChanged may adjust the
    // corner, and the form moves only if it did.
    const MagnetRect bounds = Bounds();
    MagnetPoint position = bounds.top_left();
    SizeChanged(position, bounds.width(), bounds.height());
    if (!(position == bounds.top_left())) form_->move(position.x, position.y);
  }
  return false;  // the form handles its own events as always
}

bool TMagnet::CaptionEvent(QEvent* event) {
  switch (event->type()) {
    case QEvent::MouseButtonPress: {
      auto* mouse = static_cast<QMouseEvent*>(event);
      if (mouse->button() != Qt::LeftButton) return false;
      // The compositor runs this drag, so dragging_ stays false and later mouse moves and releases
      // pass through.
      if (wayland_) {
        if (QWindow* window = form_->windowHandle()) window->startSystemMove();
        return true;
      }
      dragging_ = true;
      press_global_ = mouse->globalPosition().toPoint();
      drag_start_position_ = form_->pos();
      EnterMove();
      return true;
    }
    case QEvent::MouseMove: {
      if (!dragging_) return false;
      auto* mouse = static_cast<QMouseEvent*>(event);
      if (!(mouse->buttons() & Qt::LeftButton)) {
        // The release went elsewhere (a grab was broken): the move is over.
        dragging_ = false;
        ExitMove();
        return false;
      }
      // Measured from the press and not from the last, perhaps snapped, position, so a snapped
      // form can come loose. Pressed at x 500 with the form at 100, a cursor at 530 proposes 130;
      // if that snaps to 128, a cursor at 531 still proposes 131, not 129.
      const QPoint proposed =
          drag_start_position_ + (mouse->globalPosition().toPoint() - press_global_);
      MagnetPoint position{proposed.x(), proposed.y()};
      const MagnetRect bounds = Bounds();
      const bool ctrl = mouse->modifiers().testFlag(Qt::ControlModifier);
      if (ProposeMove(position, bounds.width(), bounds.height(), ctrl)) {
        form_->move(position.x, position.y);
      } else {
        form_->move(proposed);
      }
      return true;
    }
    case QEvent::MouseButtonRelease: {
      auto* mouse = static_cast<QMouseEvent*>(event);
      if (!dragging_ || mouse->button() != Qt::LeftButton) return false;
      dragging_ = false;
      ExitMove();
      return true;
    }
    default:
      return false;
  }
}

}  // namespace brisvane
