// Pondrix stand-in: the one call the encoder library makes of it.

#include "platform/export.h"
#include "platform/ini.h"

DVR_API int __stdcall VqGetTotalChannels() {
  return GetPrivateProfileInt("Pondrix", "TotalChannels", 16, "Pondrix.ini");
}
