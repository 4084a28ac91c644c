#pragma once

// TMagnet: window snapping for one of the program's forms (see magnet.h). It is the form's
// child, so it goes with the form.
//
// Qt has no hook that changes a position the window manager proposes during a move it runs
// (on X11 the program learns of the move afterwards; on Wayland it cannot place windows at
// all). The program's forms are frameless with captions of their own, so the drag loop is
// ours: AttachCaption makes a widget drag the form, and the magnet snaps what the drag
// proposes. A press starts the move, each mouse move proposes a position (Ctrl from the
// event), the release ends it. An event filter on the form reports its showing and its size
// changes outside a drag.
//
// Not snapped: moves through a system title bar or the keyboard. On Wayland the magnet does
// nothing, and a caption hands the drag to the compositor.
//
// Threads: the main thread.

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QWidget>
#include <vector>

#include "client/components/magnet/magnet.h"

namespace brisvane {

class TMagnet : public QObject, public Magnet {
  Q_OBJECT

 public:
  // Throws std::invalid_argument with "TMagnet.Owner must be a TForm" when `owner` is not a
  // top-level widget, and with "TMagnet can occur only once in a TForm" when it already has
  // a magnet.
  explicit TMagnet(QObject* owner);
  ~TMagnet() override;

  QWidget* Form() const { return form_; }

  // Dragging `caption` (the form or one of its children) with the left button moves the form.
  void AttachCaption(QWidget* caption);

  // Names the program's main window (soInMainForm targets it; its own magnet never has that
  // option). Null for none.
  static void SetMainForm(QWidget* form);
  static QWidget* MainForm();

  // MagnetWindow, over the form.
  MagnetRect Bounds() const override;
  MagnetRect ClientArea() const override;
  MagnetRect WorkArea() const override;
  bool IsShown() const override;
  void MoveTo(MagnetPoint top_left) override;
  const void* Identity() const override { return form_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool FormEvent(QEvent* event);
  bool CaptionEvent(QEvent* event);

  QWidget* const form_;
  const bool wayland_;
  std::vector<QPointer<QWidget>> captions_;
  bool dragging_ = false;
  QPoint press_global_;
  QPoint drag_start_position_;
};

}  // namespace brisvane
