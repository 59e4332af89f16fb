// The month calendar's day grid: 7 columns (Sunday first) by 6 weeks, each
// cell a day number (0 = empty) and a mark for days that have recordings.
#pragma once

#include <QDate>

#include <functional>

namespace lumora {

struct DayCell {
  int day = 0;
  bool marked = false;
};

struct DayGridCells {
  DayCell cells[6][7];  // [week][weekday]
  int last_day = 0;
  int selected_day = 0;
};

// Fills the grid for the month of `calendar_date`; `has_records(day)` says
// whether some record folder of that day exists. The selected day is kept
// inside the month.
void MarkRecordedDays(DayGridCells* grid, const QDate& calendar_date,
                      const std::function<bool(const QDate&)>& has_records);

// The date a click on a day picks: the calendar's month with the selected day.
QDate PickedDate(const QDate& calendar_date, int selected_day);

}  // namespace lumora
