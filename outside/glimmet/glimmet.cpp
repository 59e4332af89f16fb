// Glimmet stand-in: the channel count and the version text.

#include <cstring>

#include "platform/export.h"
#include "platform/ini.h"

DVR_API int __stdcall GetTotalChannels() {
  return GetPrivateProfileInt("Glimmet", "TotalChannels", 16, "Glimmet.ini");
}

// Writes a short version text; callers give at least 32 bytes.
DVR_API int __stdcall GetSDKVersion(char* buffer) {
  static const char kVersion[] = "Glimmet 1.0";
  if (buffer != nullptr) std::memcpy(buffer, kVersion, sizeof(kVersion));
  return 0x0100;
}
