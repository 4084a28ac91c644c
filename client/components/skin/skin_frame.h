#pragma once

// SkinFrame: the skin form of a program window. The window is frameless; the frame draws its
// border, its caption (title, minimise, maximise, restore and close buttons, real
// QToolButtons named skinMin, skinMax, skinRestore and skinClose) and holds the client area,
// whose size and place the form sets exactly (setGeometry, no layouts).
//
// The caption drags the window: through the window's TMagnet (which snaps) when one is given,
// else through the window system. Dragging the border resizes through the window system
// (QWindow::startSystemResize) when the size constraints allow it.
//
// The buttons only signal; the form decides what each does (the main window hides to the
// tray on minimise and goes full screen on maximise). Without its border (full screen) the
// client area fills the window.
//
// Threads: the main thread.

#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QToolButton>
#include <QWidget>

namespace brisvane {

class TMagnet;

class SkinFrame : public QObject {
  Q_OBJECT

 public:
  // `form` is a top-level widget (it owns the frame's widgets and this object); `magnet`,
  // when given, is its TMagnet.
  explicit SkinFrame(QWidget* form, TMagnet* magnet = nullptr);

  QWidget* Form() const { return form_; }
  // Where the form's controls go.
  QWidget* Client() const { return client_; }
  QWidget* CaptionBar() const { return caption_bar_; }

  // The client area's size; the window takes it plus the frame.
  QSize ClientSize() const { return client_size_; }
  void SetClientSize(QSize size);
  // The window's outer size for a client size, with the frame as it is now.
  QSize FrameSizeFor(QSize client) const;

  const QString& Caption() const { return caption_; }
  // Shown as plain text, and the window's title.
  void SetCaption(const QString& caption);

  bool MaximizeIcon() const { return maximize_icon_; }
  void SetMaximizeIcon(bool on);
  bool MinimizeIcon() const { return minimize_icon_; }
  void SetMinimizeIcon(bool on);
  // Whether the restore button shows (in place of maximise).
  void SetRestoreIcon(bool on);
  bool BorderVisible() const { return border_visible_; }
  // Without the border and caption the client area fills the window.
  void SetBorderVisible(bool on);

  // The window's size constraints (outer sizes); cleared before a resize the form makes and
  // restored after it.
  void SetConstraints(QSize minimum, QSize maximum);
  void ClearConstraints();
  void RestoreConstraints();

  QToolButton* MinButton() const { return min_button_; }
  QToolButton* MaxButton() const { return max_button_; }
  QToolButton* RestoreButton() const { return restore_button_; }
  QToolButton* CloseButton() const { return close_button_; }

 signals:
  void MinimizeClicked();
  void MaximizeClicked();
  void RestoreClicked();
  void CloseClicked();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QToolButton* MakeButton(const char* name, const QString& glyph);
  void Arrange();
  Qt::Edges EdgesAt(QPoint position) const;

  QWidget* const form_;
  QWidget* caption_bar_ = nullptr;
  QWidget* title_ = nullptr;
  QWidget* client_ = nullptr;
  QToolButton* min_button_ = nullptr;
  QToolButton* max_button_ = nullptr;
  QToolButton* restore_button_ = nullptr;
  QToolButton* close_button_ = nullptr;
  QSize client_size_{0, 0};
  QString caption_;
  bool maximize_icon_ = true;
  bool minimize_icon_ = true;
  bool restore_icon_ = false;
  bool border_visible_ = true;
  QSize minimum_{0, 0};
  QSize maximum_{QWIDGETSIZE_MAX, QWIDGETSIZE_MAX};
};

}  // namespace brisvane
