// The test Grabon: a stand-in for the capture library's count export that
// the encoder's tests and benchmark link into their program folder as
// "libGrabon.so". The count comes from
// "GrabonStub.ini" ([Grabon] TotalChannels, default 16).

#include "platform/export.h"
#include "platform/ini.h"

DVR_API int __stdcall YkGetTotalChannels() {
  return GetPrivateProfileInt("Grabon", "TotalChannels", 16, "GrabonStub.ini");
}
