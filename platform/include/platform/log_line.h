// The line prefix of the recorder side's text logs ("Hublon_Log.txt",
// "Grabon.txt"): "[MM-DD hh:mm:ss:mmm]   ", from the platform clock.
#pragma once

#include <string>

#include "platform/types.h"

namespace dvr {
std::string LogLinePrefix(const SYSTEMTIME& t);
std::string LogLinePrefixNow();
// Appends prefix + text + "\r\n" to a log file (created when missing).
bool AppendLogLine(const std::string& file, const std::string& text);
}  // namespace dvr
