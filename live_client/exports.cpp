// Vantor's exports: the process-wide adapter over the linked core, and the
// exports that only return their constant.
#include "Vantor.h"
#include "live_view_adapter.h"

namespace {

// Forwards the exported calls to a single adapter that lives for the whole process, and answers
// the remaining exports with a fixed number. The adapter is created by the first export that needs
// it and is given the linked core's table and a picture handler. Pictures come back the other way:
// the core calls the handler, which reaches the same adapter and so finds the snapshot request
// stored there. This declaration comes first because the handler and the function that creates the
// adapter refer to each other.
void __stdcall CaptureDoneHandler(LONG handle, char* picture, LONG size, LONG width, LONG height, LONG stamp,
                                  LONG type, LONG received);

// The function-local static delays construction until the first call and makes it happen once,
// even when several threads arrive together. Its state is therefore shared by the callers of these
// exports.
vantor::LiveViewAdapter& Adapter() {
  static vantor::LiveViewAdapter adapter(vantor::LinkedCore(), CaptureDoneHandler);
  return adapter;
}

void __stdcall CaptureDoneHandler(LONG handle, char* picture, LONG size, LONG width, LONG height, LONG stamp,
                                  LONG type, LONG received) {
  Adapter().OnPictureCaptured(handle, picture, size, width, height, stamp, type, received);
}

}  // namespace

DVR_API int __stdcall Jx_ClientInit(UINT message, HWND window) { return Adapter().Init(message, window); }
DVR_API int Jx_ClientCleanup(void) { return Adapter().Cleanup(); }
// The unnamed LONG is accepted and ignored; only the record and the device type reach the adapter.
DVR_API LONG __stdcall Jx_ClientStart(const ClientStartInfo* info, LONG, int deviceType) {
  return Adapter().Start(info, deviceType);
}
DVR_API LONG __stdcall Jx_ClientStartEx(const ClientStartInfoEx* info, const ClientUserInfo* user, int deviceType) {
  return Adapter().StartEx(info, user, deviceType);
}
DVR_API BOOL __stdcall Jx_ClientStop(LONG handle, int deviceType) { return Adapter().Stop(handle, deviceType); }
DVR_API int __stdcall Jx_ClientGetState(LONG handle, int deviceType) {
  return Adapter().GetState(handle, deviceType);
}
// A result of 1 means the request was stored, not that a file exists. The file is written later,
// when the core delivers a picture for this handle.
DVR_API int __stdcall Jx_ClientCapPicFile(LONG handle, const char* path, int deviceType) {
  return Adapter().CapPicFile(handle, path, deviceType);
}
DVR_API BOOL __stdcall Jx_ClientAudioStart(LONG handle, int deviceType) {
  return Adapter().AudioStart(handle, deviceType);
}
DVR_API BOOL __stdcall Jx_ClientAudioStop(int deviceType) { return Adapter().AudioStop(deviceType); }
DVR_API BOOL __stdcall Jx_ClientAudioVolumeSet(DWORD volume, int deviceType) {
  return Adapter().AudioVolumeSet(volume, deviceType);
}
DVR_API BOOL __stdcall Jx_ClientStartCaptureFile(LONG handle, const char* path, int deviceType) {
  return Adapter().StartCaptureFile(handle, path, deviceType);
}
DVR_API BOOL __stdcall Jx_ClientStopCapture(LONG handle, int deviceType) {
  return Adapter().StopCapture(handle, deviceType);
}

// Calls of other device kinds and of features the core does not offer.
DVR_API int __stdcall Jx_Client_DVRLogin(long, long, long, long, long) { return -1; }
// The unnamed parameters are unused but belong to the signature: under 32-bit __stdcall the callee
// removes the arguments from the stack, so a changed parameter list would unbalance the stack of a
// caller built against the old one.
DVR_API int __stdcall Jx_Client_DVRLogout(long) { return 0; }
DVR_API int __stdcall Jx_ClientSetMR(long, long, long, long) { return 0; }
DVR_API int __stdcall Jx_ClientSetBright(long, long, long) { return 0; }
DVR_API int __stdcall Jx_ClientSetContrast(long, long, long) { return 0; }
DVR_API int __stdcall Jx_ClientSetHue(long, long, long) { return 0; }
DVR_API int __stdcall Jx_ClientSetSaturation(long, long, long) { return 0; }
DVR_API int __stdcall Jx_ClientInitDevice_Card(long) { return -1; }
DVR_API int __stdcall Jx_ClientAudioStop_Card(long) { return -1; }
DVR_API int __stdcall Jx_ClientRestoreSurface_Card(void) { return -1; }
DVR_API int __stdcall Jx_ClientClearSurface_Card(void) { return -1; }
DVR_API int __stdcall Jx_ClientRefreshSurface_Card(void) { return -1; }
DVR_API int __stdcall Jx_ClientReleaseDDraw_Card(void) { return -1; }
DVR_API int __stdcall Jx_ClientReleaseDevice_Card(void) { return -1; }
DVR_API int __stdcall Jx_HW_SetStreamOpenMode(long, long) { return -1; }
DVR_API int __stdcall Jx_ClientAudioStart_Card(long, long) { return -1; }
DVR_API int __stdcall Jx_ClientCapPicFile_Card(long, long) { return -1; }
DVR_API int __stdcall Jx_ClientInitDDraw_Card(long, long) { return -1; }
DVR_API int __stdcall Jx_ClientResetPara_Card(long, long) { return -1; }
DVR_API int __stdcall Jx_HW_ChannelOpen(long, long) { return -1; }
// Answers 0 while the exports around it answer -1; constant_exports_test.cpp checks the value of
// each.
DVR_API int __stdcall Jx_HW_GetDecOutCount(void) { return 0; }
DVR_API int __stdcall Jx_HW_SetDisplayRegion(long, long, long, long) { return -1; }
DVR_API int __stdcall Jx_HW_SetDecoderVideoOutput(long, long, long, long, long, long) { return -1; }
DVR_API int __stdcall Jx_HW_SetDecoderAudioOutput(long, long, long) { return -1; }
DVR_API int __stdcall Jx_ClientStart_Card(long, long, long) { return -1; }
