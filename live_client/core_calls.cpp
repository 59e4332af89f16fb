// The wrapper's table bound to the linked Vantorcore.
#include "core_calls.h"

namespace vantor {

// Builds the table of core entry points on the first call and returns that same table afterwards.
// The initialiser is positional, so entries must follow the field order of CoreCalls: swapping
// ZR_MP4_ClientSetWait and ZR_MP4_ClientSetShowMode would still compile.
const CoreCalls& LinkedCore() {
  static const CoreCalls calls = {
      ZR_MP4_ClientStartup,          ZR_MP4_ClientCleanup,       ZR_MP4_ClientSetNetPort,
      ZR_MP4_ClientSetWait,          ZR_MP4_ClientSetShowMode,   ZR_MP4_ClientStart,
      ZR_MP4_ClientStartEx,          ZR_MP4_ClientSetBufferNum,  ZR_MP4_ClientSetPlayDelay,
      ZR_MP4_ClientSetCapPicCallBack, ZR_MP4_ClientSavePicFile,  ZR_MP4_ClientStop,
      ZR_MP4_ClientGetState,         ZR_MP4_ClientAudioStart,    ZR_MP4_ClientAudioStop,
      ZR_MP4_ClientAudioVolume,      ZR_MP4_ClientStartCaptureFile, ZR_MP4_ClientStopCapture,
  };
  return calls;
}

}  // namespace vantor
