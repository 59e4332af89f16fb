#include "settings.h"

#include <mutex>

namespace filvane {

namespace {
// The host calls from one thread at a time; the lock only keeps a snapshot
// whole if it does not.
std::mutex& Lock() {
  static std::mutex m;
  return m;
}
Settings& Stored() {
  static Settings s;
  return s;
}
}  // namespace

Settings CurrentSettings() {
  std::lock_guard<std::mutex> lock(Lock());
  return Stored();
}

void SetRecordFolder(const char* name) {
  std::lock_guard<std::mutex> lock(Lock());
  Stored().record_folder = name ? name : "";
}

void SetChannelCount(int count) {
  std::lock_guard<std::mutex> lock(Lock());
  Stored().channel_count = uint16_t(uint32_t(count) & 0xFFFFu);
}

void SetDelCallback(DelFileCallback callback) {
  std::lock_guard<std::mutex> lock(Lock());
  Stored().del_callback = callback;
}

void SetSearchCallback(SearchRecFileCallback callback) {
  std::lock_guard<std::mutex> lock(Lock());
  Stored().search_callback = callback;
}

}  // namespace filvane
