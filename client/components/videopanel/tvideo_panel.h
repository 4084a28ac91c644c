#pragma once

// TVideoPanel: the black panel the engine's video renderer draws into. The engine is given the
// address of the panel's KXRenderWindow record (RenderWindow), whose present copies each
// picture into the panel's RenderSink; the panel paints the last one at (0, 0) with its device
// pixel ratio, so that the engine's pixels land 1:1. The client size the engine scales to is
// the panel's in device pixels.
//
// While its video is active (StartVideo with a renderer procedure and instance both set), the
// panel forwards to the renderer what the renderer acts on: its resizes (KX_WM_SIZE), its moves
// and those of its top-level window (KX_WM_MOVE), showing (KX_WM_NCPAINT) and a screen change
// (KX_WM_DISPLAYCHANGE), each as proc(&record, msg, wParam, lParam, instance). While inactive,
// and after StopVideo, it is black and forwards nothing.
//
// A destroyed panel detaches its sink (present answers 1 from then on) and hands it to the
// RenderSinkPool, which frees it once the engine is released.
//
// Threads: the main thread; the record's callbacks are the sink's (any thread).

#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <memory>

#include "client/components/core/ivideo_panel.h"
#include "client/components/videopanel/render_sink.h"

namespace brisvane {

class TVideoPanel : public QWidget, public IVideoPanel {
  Q_OBJECT

 public:
  explicit TVideoPanel(QWidget* parent = nullptr);
  ~TVideoPanel() override;

  // ---- IVideoPanel ----
  const KXRenderWindow* RenderWindow() const override { return &record_; }
  void StopVideo() override;
  // Stores both; no repaint.
  void SetRenderer(KXRendererProc procedure, uintptr_t instance) override;

  // Only when both the procedure and the instance are set.
  virtual void StartVideo();
  // Repaints.
  virtual void Invalidate();

  bool Active() const { return active_; }
  KXRendererProc dwProc() const { return procedure_; }
  uintptr_t dwInstance() const { return instance_; }
  RenderSink& Sink() { return *sink_; }

  // A new picture was presented (the repaint mailbox's wake-up).
  void PictureArrived();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void showEvent(QShowEvent* event) override;
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Forward(uint32_t msg, uintptr_t wparam, intptr_t lparam);
  void UpdateClientSize();
  void WatchTopLevel();

  std::unique_ptr<RenderSink> sink_;
  KXRenderWindow record_{};
  bool active_ = false;
  KXRendererProc procedure_ = nullptr;
  uintptr_t instance_ = 0;
  // The top-level window whose moves are forwarded.
  QPointer<QWidget> top_level_;
};

}  // namespace brisvane
