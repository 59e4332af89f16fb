// Stretched picture control.
#include "picture_box.h"

#include <QMouseEvent>
#include <QPainter>

namespace tindle {

// Stretches the held image over the whole control, whatever its proportions, so whoever sets the
// geometry keeps the aspect; a null image paints nothing and an unset callback ignores presses.
PictureBox::PictureBox(QWidget* parent) : QWidget(parent) {}

void PictureBox::SetPicture(const QImage& picture) {
  picture_ = picture;
  update();
}

void PictureBox::paintEvent(QPaintEvent*) {
  if (picture_.isNull()) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(rect(), picture_);
}

void PictureBox::mousePressEvent(QMouseEvent* event) {
  if (on_mouse_down) on_mouse_down(event->button());
}

}  // namespace tindle
