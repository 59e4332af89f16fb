// The log-line prefix shared by the recorder side's text logs.

#include "platform/log_line.h"

#include <cstdio>

#include "platform/clock.h"
#include "platform/paths.h"

namespace dvr {

// Formats a month-to-millisecond prefix without a year, as in "[03-07 14:05:09:042]   ", and
// appends prefixed lines to a log file.
std::string LogLinePrefix(const SYSTEMTIME& t) {
  char buf[64];
  std::snprintf(buf, sizeof(buf), "[%02d-%02d %02d:%02d:%02d:%03d]   ", t.wMonth, t.wDay, t.wHour, t.wMinute,
                t.wSecond, t.wMilliseconds);
  return buf;
}

std::string LogLinePrefixNow() {
  SYSTEMTIME t;
  GetLocalTime(&t);
  return LogLinePrefix(t);
}

bool AppendLogLine(const std::string& file, const std::string& text) {
  std::string path = ResolvePath(file);
  // The file is opened and closed for each line. Append mode creates a missing file but not a
  // missing folder, which returns false.
  FILE* f = std::fopen(path.c_str(), "ab");
  if (!f) return false;
  std::string line = LogLinePrefixNow() + text + "\r\n";
  bool ok = std::fwrite(line.data(), 1, line.size(), f) == line.size();
  std::fclose(f);
  return ok;
}

}  // namespace dvr
