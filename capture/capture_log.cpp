// The log line: the local time as "[MM-DD hh:mm:ss:mmm]   " when asked for,
// then the text as given (callers end their own lines).

#include "capture_log.h"

#include <cstdio>
#include <string>

#include "platform/log_line.h"
#include "platform/paths.h"

namespace grabon {

int WriteCaptureLog(const char* text, bool prefix) {
  if (!text) return -2;
  FILE* f = std::fopen(dvr::ResolvePath(kLogFile).c_str(), "a+");
  if (!f) return -1;
  if (prefix) std::fputs(dvr::LogLinePrefixNow().c_str(), f);
  std::fputs(text, f);
  std::fflush(f);
  std::fclose(f);
  return 1;
}

}  // namespace grabon
