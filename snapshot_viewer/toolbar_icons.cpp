// Toolbar icons.
#include "toolbar_icons.h"

#include <QPainter>
#include <QPixmap>

namespace tindle {

namespace {

constexpr int kIconSide = 32;

QPixmap Blank() {
  QPixmap pixmap(kIconSide, kIconSide);
  pixmap.fill(Qt::transparent);
  return pixmap;
}

// A printer: body, paper tray on top, a sheet coming out at the front.
void DrawPrinter(QPainter& p) {
  p.setPen(QPen(QColor(40, 40, 40), 1.5));
  p.setBrush(QColor(245, 245, 245));
  p.drawRect(QRectF(9, 3, 14, 10));  // paper in the tray
  p.setBrush(QColor(110, 120, 135));
  p.drawRoundedRect(QRectF(3, 11, 26, 12), 2, 2);  // body
  p.setBrush(QColor(90, 200, 90));
  p.drawEllipse(QRectF(23, 14, 3, 3));  // power light
  p.setBrush(Qt::white);
  p.drawRect(QRectF(8, 19, 16, 10));  // printed sheet
  p.setPen(QPen(QColor(120, 120, 120), 1));
  p.drawLine(QPointF(11, 23), QPointF(21, 23));
  p.drawLine(QPointF(11, 26), QPointF(18, 26));
}

}  // namespace

QIcon PrintIcon() {
  QPixmap pixmap = Blank();
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  DrawPrinter(p);
  return QIcon(pixmap);
}

QIcon PrintSetupIcon() {
  QPixmap pixmap = Blank();
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  DrawPrinter(p);
  // A cog over the printer's corner: the settings of the printer.
  p.translate(24, 8);
  p.setPen(QPen(QColor(30, 30, 30), 1));
  p.setBrush(QColor(230, 170, 40));
  for (int i = 0; i < 8; ++i) {
    p.save();
    p.rotate(i * 45.0);
    p.drawRect(QRectF(-1.5, -7.5, 3, 3));
    p.restore();
  }
  p.drawEllipse(QPointF(0, 0), 5.5, 5.5);
  p.setBrush(Qt::white);
  p.drawEllipse(QPointF(0, 0), 2, 2);
  return QIcon(pixmap);
}

QIcon ExitIcon() {
  QPixmap pixmap = Blank();
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  // An open door with an arrow leaving through it.
  p.setPen(QPen(QColor(60, 40, 20), 1.5));
  p.setBrush(QColor(170, 110, 60));
  p.drawRect(QRectF(4, 3, 14, 26));
  p.setBrush(QColor(120, 75, 35));
  QPolygonF door({QPointF(4, 3), QPointF(12, 7), QPointF(12, 31), QPointF(4, 29)});
  p.drawPolygon(door);
  p.setPen(QPen(QColor(200, 30, 30), 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.drawLine(QPointF(16, 16), QPointF(29, 16));
  p.drawLine(QPointF(24, 11), QPointF(29, 16));
  p.drawLine(QPointF(24, 21), QPointF(29, 16));
  return QIcon(pixmap);
}

}  // namespace tindle
