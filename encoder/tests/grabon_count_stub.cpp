// A test stand-in for the capture library's count export: the encoder tests
// link it into their program folder as "libGrabon.so". The count comes from
// "GrabonStub.ini" ([Grabon] TotalChannels, default 16).

#include "platform/export.h"
#include "platform/ini.h"

DVR_API int __stdcall YkGetTotalChannels() {
  return GetPrivateProfileInt("Grabon", "TotalChannels", 16, "GrabonStub.ini");
}
