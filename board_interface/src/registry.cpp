/*
 * Holds the last error and the one registry object, and supplies lookups around them: the frame
 * buffer size of a buffer type and integer settings from the ini file.
 */
#include "registry.h"

#include "platform/ini.h"
#include "platform/paths.h"

namespace corvak {
namespace {

std::atomic<int> last_error{0};

}  // namespace

uint32_t FrameBufferSizeOf(int buffer_type) {
  switch (buffer_type) {
    case 0:
      return 0x33000;
    case 1:
    case 3:
      return 0x66000;
    default:
      return 0xD8000;
  }
}

Registry& TheRegistry() {
  // C++ builds this once, on the first call, even when several threads arrive together.
  static Registry registry;
  return registry;
}

void SetLastError(int code) { last_error.store(code); }
int LastError() { return last_error.load(); }

std::string SettingsPath() {
  // The folder of the shared object this code is linked into.
  return dvr::JoinPath(dvr::ModuleFolder(reinterpret_cast<const void*>(&SettingsPath)), "corvak.ini");
}

int ReadSetting(const char* key, int default_value) {
  return GetPrivateProfileInt("SDK", key, default_value, SettingsPath().c_str());
}

}  // namespace corvak
