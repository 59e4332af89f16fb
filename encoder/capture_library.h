// The capture library of each board type, bound at every channel open: it is
// loaded by name from the host program's folder and asked for the total
// channel count, which must be above 0.
#pragma once

namespace encoril {

struct CaptureLibrary {
  int board_type;
  const char* file_name;       // as the installation names it
  const char* count_function;  // no arguments, returns the total channel count
  const char* version_function;  // looked up and called once when present, or null
};

// The library of a board type, or null for a type without one.
const CaptureLibrary* CaptureLibraryForBoard(int board_type);

// Loads the library (a new load each time; never unloaded) and returns its
// count, or 0 when the library, its count function or a positive count is
// missing.
int QueryTotalChannels(const CaptureLibrary& library);

}  // namespace encoril
