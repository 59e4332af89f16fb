// The small custom widgets of the main form: clickable labels (the channel
// labels), the time-line state grid and the calendar's day grid, both
// painted by hand.
#pragma once

#include <QLabel>
#include <QString>
#include <QWidget>

#include <functional>

#include "day_grid.h"

namespace lumora {

class ClickLabel : public QLabel {
 public:
  using QLabel::QLabel;
  std::function<void()> on_click;

 protected:
  void mousePressEvent(QMouseEvent*) override;
};

// 17 rows (head and ports 0 to 15) by 13 columns (heads and twelve
// two-hour columns).
class StateGridView : public QWidget {
 public:
  static constexpr int kRows = 17;
  static constexpr int kColumns = 13;
  explicit StateGridView(QWidget* parent);
  void SetGeometryFigures(int first_column, int column, int row);
  void SetCell(int row, int column, const QString& text);
  QString Cell(int row, int column) const { return cells_[row][column]; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  int first_column_ = 72, column_ = 50, row_ = 15;
  QString cells_[kRows][kColumns];
};

// The 7 x 7 day grid of the month calendar.
class DayGridView : public QWidget {
 public:
  explicit DayGridView(QWidget* parent);
  DayGridCells cells;
  QString heads[7];
  // A click on a day cell, with its day number.
  std::function<void(int day)> on_day;

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent* event) override;
};

}  // namespace lumora
