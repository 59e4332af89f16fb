// The library's log, "Grabon.txt" in the program folder: each line is
// appended and the file closed again, so a crash loses nothing written.
#pragma once

namespace grabon {

constexpr const char* kLogFile = "Grabon.txt";

// 1 written, -2 no text, -1 the file cannot be opened.
int WriteCaptureLog(const char* text, bool prefix);

}  // namespace grabon
