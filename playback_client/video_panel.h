// One display port's video panel: black, hand cursor, and a platform window
// handle whose frame sink receives the player's pictures. Pictures arrive on
// the player's threads; the panel keeps a copy under its lock and repaints
// on the window thread.
#pragma once

#include <QImage>
#include <QWidget>

#include <functional>
#include <mutex>

#include "platform/types.h"

namespace lumora {

class VideoPanel : public QWidget {
 public:
  VideoPanel(int port, QWidget* parent);
  ~VideoPanel() override;

  int port() const { return port_; }
  HWND window() const { return window_; }
  // The last picture shown (empty before the first).
  QImage Picture() const;

  std::function<void(int port)> on_click, on_double_click, on_right_click;

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void moveEvent(QMoveEvent*) override;
  void resizeEvent(QResizeEvent*) override;

 private:
  static void WINAPI FrameSink(HWND hwnd, const void* pixels, int width, int height, int stride, void* user);
  void SyncWindowRect();

  const int port_;
  HWND window_ = nullptr;
  void* sink_id_ = nullptr;
  mutable std::mutex picture_lock_;
  QImage picture_;
};

}  // namespace lumora
