// Which frames of the board's stream go to capture: for each standard a row
// per capture rate, '1' at position p keeping frame p of each period.
#pragma once

namespace grabon {

constexpr int kStandardPal = 2;   // the board's code for PAL
constexpr int kStandardNtsc = 1;  // the board's code for NTSC

// Highest capture rate of a standard code's table (25 PAL, 30 otherwise).
int MaxCaptureRate(int standard);

// The row of a rate (0..MaxCaptureRate), or null outside the table.
const char* FramePickRow(int standard, int rate);

// Whether the row keeps position p; positions outside the row read as '0'.
bool RowKeeps(const char* row, int position);

// The position of the next frame, advancing counter; the counter wraps at
// the period, and a period below 1 stays at position 0 without counting.
int NextPickPosition(int* counter, int period);

}  // namespace grabon
