/*
 * Joins the engine's renderer to a Qt widget in both directions. Inwards, the callbacks in record_
 * work on sink_, whose wake-up reaches PictureArrived, and paintEvent then draws the sink's
 * picture. Outwards, Qt's events become renderer messages that leave through Forward. active_
 * gates both the drawing and the forwarding.
 */
#include "client/components/videopanel/tvideo_panel.h"

#include <QEvent>
#include <QImage>
#include <QPaintEvent>
#include <QPainter>
#include <QScreen>
#include <algorithm>
#include <cmath>

#include "client/components/videopanel/render_sink_pool.h"
#include "client/components/videopanel/repaint_mailbox.h"

namespace brisvane {
namespace {

// Two 16-bit halves of a message's lParam: the low one, then the high one.
intptr_t Pack(int low, int high) {
  // The cast to 16 bits keeps a negative coordinate out of the other half: Pack(-1, 2) gives
  // 0x2FFFF.
  const auto half = [](int v) { return static_cast<uintptr_t>(static_cast<uint16_t>(v)); };
  return static_cast<intptr_t>(half(low) | half(high) << 16);
}

// The bits per pixel of a screen change; the renderer reads only that the screen changed.
constexpr uintptr_t kScreenBitsPerPixel = 32;

}  // namespace

TVideoPanel::TVideoPanel(QWidget* parent) : QWidget(parent) {
  const uintptr_t id = RenderSinkPool::Instance().NextId();
  sink_ = std::make_unique<RenderSink>(id, RepaintMailbox::Add(id, this));
  record_.client_size = &RenderSink::ClientSize;
  record_.present = &RenderSink::Present;
  record_.user = sink_.get();
  // With this attribute Qt does not clear the area first, so paintEvent has to fill the whole
  // rectangle itself.
  setAttribute(Qt::WA_OpaquePaintEvent);
  QPalette black = palette();
  black.setColor(QPalette::Window, Qt::black);
  setPalette(black);
  setAutoFillBackground(true);
  UpdateClientSize();
  WatchTopLevel();
}

TVideoPanel::~TVideoPanel() {
  if (top_level_) top_level_->removeEventFilter(this);
  // Must come before the move below, which empties sink_. From here on a late wake-up can no
  // longer find this panel.
  RepaintMailbox::Remove(sink_->id());
  RenderSinkPool::Instance().Keep(std::move(sink_));
}

void TVideoPanel::SetRenderer(KXRendererProc procedure, uintptr_t instance) {
  procedure_ = procedure;
  instance_ = instance;
}

void TVideoPanel::StartVideo() {
  if (procedure_ == nullptr || instance_ == 0) return;
  active_ = true;
  update();
}

void TVideoPanel::StopVideo() {
  active_ = false;
  // active_ is already false here, so the repaint that follows paints only black.
  sink_->ClearPicture();
  update();
}

void TVideoPanel::Invalidate() { update(); }

void TVideoPanel::PictureArrived() {
  sink_->TakeWake();
  if (active_) update();
}

void TVideoPanel::Forward(uint32_t msg, uintptr_t wparam, intptr_t lparam) {
  // Messages that arrive while inactive are dropped, not kept for the next StartVideo.
  if (!active_ || procedure_ == nullptr) return;
  // The renderer draws through the record it is handed: the panel's own.
  procedure_(&record_, msg, wparam, lparam, instance_);
}

void TVideoPanel::UpdateClientSize() {
  // Rounds to the nearest device pixel: 333 x 300 at a ratio of 1.5 becomes 500 x 450.
  const qreal ratio = devicePixelRatioF();
  sink_->SetClientSize(static_cast<int>(std::lround(width() * ratio)),
                       static_cast<int>(std::lround(height() * ratio)));
}

void TVideoPanel::WatchTopLevel() {
  QWidget* top = window();
  if (top == top_level_) return;
  if (top_level_) top_level_->removeEventFilter(this);
  // A panel that is its own window watches nothing, as its moves already come through moveEvent.
  top_level_ = top != this ? top : nullptr;
  if (top_level_) top_level_->installEventFilter(this);
}

void TVideoPanel::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  painter.fillRect(rect(), Qt::black);
  if (!active_) return;
  const qreal ratio = devicePixelRatioF();
  sink_->WithPicture([&](const uint8_t* pixels, int width, int height) {
    // The image wraps the sink's pixels without copying them, so it must not outlive this
    // callback.
    QImage image(pixels, width, height, width * 4, QImage::Format_RGB32);
    image.setDevicePixelRatio(ratio);
    painter.drawImage(QPointF(0, 0), image);
  });
}

void TVideoPanel::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The sink learns the new size before the renderer is told of it.
  UpdateClientSize();
  const qreal ratio = devicePixelRatioF();
  Forward(KX_WM_SIZE, 0,
          Pack(static_cast<int>(std::lround(width() * ratio)),
               static_cast<int>(std::lround(height() * ratio))));
}

void TVideoPanel::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  Forward(KX_WM_MOVE, 0, Pack(x(), y()));
}

void TVideoPanel::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  UpdateClientSize();
  Forward(KX_WM_NCPAINT, 0, 0);
}

bool TVideoPanel::event(QEvent* event) {
  switch (event->type()) {
    case QEvent::ParentChange:
      WatchTopLevel();
      break;
    case QEvent::ScreenChangeInternal: {
      UpdateClientSize();
      const QScreen* screen = this->screen();
      // Without a screen the size is -1 x -1, and both packed halves become 0xFFFF.
      const QSize size = screen != nullptr ? screen->size() : QSize();
      Forward(KX_WM_DISPLAYCHANGE, kScreenBitsPerPixel, Pack(size.width(), size.height()));
      break;
    }
    default:
      break;
  }
  return QWidget::event(event);
}

bool TVideoPanel::eventFilter(QObject* watched, QEvent* event) {
  if (watched == top_level_) {
    if (event->type() == QEvent::Move) {
      Forward(KX_WM_MOVE, 0, Pack(top_level_->x(), top_level_->y()));
    } else if (event->type() == QEvent::Show) {
      Forward(KX_WM_NCPAINT, 0, 0);
    }
  }
  // The top-level window's events are only observed and go on to it.
  return QWidget::eventFilter(watched, event);
}

}  // namespace brisvane
