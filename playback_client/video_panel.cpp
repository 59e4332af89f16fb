// The panel's platform window mirrors its place, so the player reads the
// size it draws for from the handle.
#include "video_panel.h"

#include <QMetaObject>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>

#include "platform/window.h"
#include "sink_targets.h"

namespace lumora {
namespace {
// Built on first use and shared by the panels; the frame sink is given an id from here, not the
// panel's own pointer.
SinkTargets<VideoPanel>& Panels() {
  static SinkTargets<VideoPanel> panels;
  return panels;
}
}  // namespace

VideoPanel::VideoPanel(int port, QWidget* parent) : QWidget(parent), port_(port) {
  setObjectName(QStringLiteral("VideoPanel%1").arg(port));
  setCursor(Qt::PointingHandCursor);
  setAutoFillBackground(false);
  RECT rect{0, 0, 1, 1};
  window_ = DvrCreateWindow("LumoraVideoPanel", "", &rect, FALSE, nullptr, nullptr);
  sink_id_ = Panels().Add(this);
  DvrSetWindowFrameSink(window_, &VideoPanel::FrameSink, sink_id_);
  hide();
}

VideoPanel::~VideoPanel() {
  // The sink comes off first, while the handle is still valid; only then are the id dropped and
  // the window destroyed.
  DvrSetWindowFrameSink(window_, nullptr, nullptr);
  Panels().Remove(sink_id_);
  DestroyWindow(window_);
}

QImage VideoPanel::Picture() const {
  std::lock_guard<std::mutex> guard(picture_lock_);
  return picture_;
}

void WINAPI VideoPanel::FrameSink(HWND, const void* pixels, int width, int height, int stride, void* user) {
  // RGB32 takes four bytes a pixel, so a picture 640 wide needs a stride of at least 2560.
  if (width <= 0 || height <= 0 || stride < width * 4) return;
  // The QImage constructor only wraps the player's buffer, so copy() is needed to keep the pixels
  // after the sink returns. Copying before the lock is taken keeps painting from waiting on it.
  QImage copy = QImage(static_cast<const uchar*>(pixels), width, height, stride, QImage::Format_RGB32).copy();
  Panels().With(user, [&](VideoPanel* panel) {
    {
      std::lock_guard<std::mutex> guard(panel->picture_lock_);
      panel->picture_ = std::move(copy);
    }
    // Widgets may only be touched on the window thread. With the panel as context, Qt drops the
    // queued call if the panel is gone by then.
    QMetaObject::invokeMethod(panel, [panel] { panel->update(); }, Qt::QueuedConnection);
  });
}

void VideoPanel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Qt::black);
  const QImage picture = Picture();
  if (!picture.isNull()) painter.drawImage(rect(), picture);
}

void VideoPanel::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::RightButton) {
    if (on_right_click) on_right_click(port_);
  } else if (event->button() == Qt::LeftButton) {
    if (on_click) on_click(port_);
  }
}

void VideoPanel::mouseDoubleClickEvent(QMouseEvent* event) {
  // Qt sends the second press here instead of to mousePressEvent, so a left double click gives one
  // on_click, then one on_double_click.
  if (event->button() == Qt::LeftButton && on_double_click) on_double_click(port_);
}

void VideoPanel::moveEvent(QMoveEvent*) { SyncWindowRect(); }
void VideoPanel::resizeEvent(QResizeEvent*) { SyncWindowRect(); }

void VideoPanel::SyncWindowRect() { MoveWindow(window_, x(), y(), width(), height(), FALSE); }

}  // namespace lumora
