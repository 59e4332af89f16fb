// Colours of the grids are the form's design colours.
#include "form_widgets.h"

#include <QMouseEvent>
#include <QPainter>

namespace lumora {
namespace {

// Paints the two grids from stored values and passes clicks on to handlers that may be left unset.
// StateGridView's setters store and then schedule a repaint, while DayGridView's cells and heads
// are plain public members, so whoever changes them has to call update(). Its click handling
// divides by the same whole-pixel cell sizes as its painting, and the two must stay in step.
const QColor kGridFixed(216, 186, 166);
const QColor kGridCell(45, 85, 124);
const QColor kDayBack(45, 85, 124);
const QColor kDayFrame(214, 182, 160);

}  // namespace

void ClickLabel::mousePressEvent(QMouseEvent*) {
  if (isEnabled() && on_click) on_click();
}

StateGridView::StateGridView(QWidget* parent) : QWidget(parent) {}

void StateGridView::SetGeometryFigures(int first_column, int column, int row) {
  first_column_ = first_column;
  column_ = column;
  row_ = row;
  update();
}

void StateGridView::SetCell(int row, int column, const QString& text) {
  // Cells outside the grid are ignored; Cell() makes no such check.
  if (row < 0 || row >= kRows || column < 0 || column >= kColumns) return;
  cells_[row][column] = text;
  update();
}

void StateGridView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), kGridCell);
  QFont f = font();
  // A 15-pixel row gives 11-pixel text; the floor keeps the size positive for tiny rows.
  f.setPixelSize(qMax(7, row_ - 4));
  p.setFont(f);
  for (int r = 0; r < kRows; ++r) {
    for (int c = 0; c < kColumns; ++c) {
      // Column 0 has its own width: with the defaults, column 3 starts at 72 + 2 * 50 = 172.
      const int x = c == 0 ? 0 : first_column_ + (c - 1) * column_;
      const int w = c == 0 ? first_column_ : column_;
      // One pixel less each way lets the background show as grid lines.
      const QRect cell(x, r * row_, w - 1, row_ - 1);
      const bool fixed = r == 0 || c == 0;
      p.fillRect(cell, fixed ? kGridFixed : kGridCell);
      if (!cells_[r][c].isEmpty()) {
        p.setPen(fixed ? Qt::black : Qt::white);
        p.drawText(cell, Qt::AlignCenter, cells_[r][c]);
      }
    }
  }
}

DayGridView::DayGridView(QWidget* parent) : QWidget(parent) {}

void DayGridView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), kDayBack);
  // Seven rows: the weekday heads and six weeks.
  const int cw = width() / 7, rh = height() / 7;
  QFont bold = font();
  bold.setBold(true);
  p.setFont(bold);
  for (int d = 0; d < 7; ++d) {
    p.setPen(QColor(192, 192, 192));
    p.drawText(QRect(d * cw, 0, cw, rh), Qt::AlignCenter, heads[d]);
  }
  for (int w = 0; w < 6; ++w) {
    for (int d = 0; d < 7; ++d) {
      const DayCell& cell = cells.cells[w][d];
      if (cell.day == 0) continue;
      const QRect r(d * cw, (w + 1) * rh, cw, rh);
      p.setPen(cell.marked ? QColor(Qt::red) : palette().color(QPalette::Base));
      p.drawText(r, Qt::AlignCenter, QString::number(cell.day));
      if (cell.day == cells.selected_day) {
        p.setPen(kDayFrame);
        // drawRect's outline extends one pixel past the rectangle's size, so it is shrunk to stay
        // inside the cell.
        p.drawRect(r.adjusted(0, 0, -1, -1));
      }
    }
  }
}

void DayGridView::mousePressEvent(QMouseEvent* event) {
  const int cw = width() / 7, rh = height() / 7;
  // A widget under 7 pixels wide or high would otherwise cause a division by zero.
  if (cw <= 0 || rh <= 0) return;
  const int column = int(event->position().x()) / cw, row = int(event->position().y()) / rh;
  // Row 0 holds the heads. Pixels left over by the division can give index 7: at width 703 a cell
  // is 100 wide, and x = 701 falls in column 7.
  if (row < 1 || row > 6 || column < 0 || column > 6) return;
  const int day = cells.cells[row - 1][column].day;
  if (day != 0 && on_day) on_day(day);
}

}  // namespace lumora
