// Today's day and channel folders, and the deletion of the oldest
// recordings one step per call.
#pragma once

#include <string>

#include "settings.h"

namespace filvane {

// Makes, where missing, the record root, today's day folder and the channel
// folders 01..channel count on the drive. False for letter 0, an unmapped
// letter, an unsafe record folder name, a failed creation, or an entry of
// one of these names that is not a real directory (a file, a link).
bool MakeDayFolders(const Settings& settings, char letter);

// The oldest day folder among letters[first..last] (stopping at a zero
// letter): only real directories named by a valid 8-digit date older than
// today count; without one, today's folder on letters[0].
struct DayFolder {
  char letter = 0;
  std::string name;
};
DayFolder FindOldestDayFolder(const Settings& settings, const char* letters, int first, int last);

// One step of cleanup in the oldest day folder: one file in each channel
// folder, emptied channel folders removed; when no channel folder gave a
// file, one entry below the day folder or the emptied day folder itself.
// Files held by a writer are skipped; the delete callback is asked before
// each file goes. True when something was deleted or removed, or the
// callback answered 0.
bool DeleteOldestDay(const Settings& settings, const char* letters, int first, int last);

}  // namespace filvane
