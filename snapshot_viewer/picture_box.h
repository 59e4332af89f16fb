// The image control of the view and of the print preview: shows its picture
// stretched to the control's own size and reports mouse presses.
#pragma once

#include <QImage>
#include <QWidget>

#include <functional>

namespace tindle {

class PictureBox : public QWidget {
 public:
  explicit PictureBox(QWidget* parent = nullptr);

  void SetPicture(const QImage& picture);
  const QImage& picture() const { return picture_; }

  std::function<void(Qt::MouseButton)> on_mouse_down;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  QImage picture_;
};

}  // namespace tindle
