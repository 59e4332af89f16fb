// Day numbers by week and weekday from the weekday of the month's first day.
#include "day_grid.h"

namespace lumora {

// Lays a month out by week and weekday, asks has_records about its days, and then brings the
// selection into the month; PickedDate turns such a day number back into a date.
void MarkRecordedDays(DayGridCells* grid, const QDate& calendar_date,
                      const std::function<bool(const QDate&)>& has_records) {
  const QDate first(calendar_date.year(), calendar_date.month(), 1);
  const int f = first.dayOfWeek() % 7;  // Sunday = 0
  const int days = calendar_date.daysInMonth();
  grid->last_day = 0;
  for (int w = 0; w < 6; ++w) {
    for (int d = 0; d < 7; ++d) {
      DayCell& cell = grid->cells[w][d];
      cell = {};
      // For a month starting on a Wednesday f is 3: week 0, column 3 gives day 1, and week 1,
      // column 0 gives 5.
      const int day = d + 7 * w - f + 1;
      if ((d >= f || w > 0) && day >= 1 && day <= days) {
        cell.day = day;
        grid->last_day = day;
        cell.marked = has_records && has_records(QDate(first.year(), first.month(), day));
      }
    }
  }
  if (grid->selected_day > grid->last_day) grid->selected_day = grid->last_day;
  // Zero means no day is selected yet.
  if (grid->selected_day == 0) grid->selected_day = calendar_date.day();
}

QDate PickedDate(const QDate& calendar_date, int selected_day) {
  return calendar_date.addDays(selected_day - calendar_date.day());
}

}  // namespace lumora
