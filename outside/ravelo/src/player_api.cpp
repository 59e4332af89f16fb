// The exported Jx_PlayM4_ calls: argument checks and the port table.

#include <array>
#include <cstring>

#include "Ravelo.h"
#include "cpu_load.h"
#include "port.h"
#include "sound_out.h"

extern "C" {
#include <libavutil/log.h>
}

namespace ravelo {
namespace {

// The ports live to the end of the process: a detached worker (one closed
// from inside a callback) may still be finishing when the library is freed.
std::array<Port*, RAVELO_MAX_PORTS>& Ports() {
  // A function-local static, so the first caller builds the table even without Jx_PlayM4_Init, and
  // threads arriving together wait for it to be complete.
  static std::array<Port*, RAVELO_MAX_PORTS>* ports = [] {
    auto* table = new std::array<Port*, RAVELO_MAX_PORTS>;
    for (LONG i = 0; i < RAVELO_MAX_PORTS; ++i) (*table)[size_t(i)] = new Port(i);
    return table;
  }();
  return *ports;
}

Port* Find(LONG port) { return port >= 0 && port < RAVELO_MAX_PORTS ? Ports()[size_t(port)] : nullptr; }

// A call on a port: refused for a port number out of range.
template <typename Call>
BOOL OnPort(LONG port, Call call) {
  Port* p = Find(port);
  return p && call(*p) ? TRUE : FALSE;
}

// A value of a port: 0 for a port number out of range.
template <typename Call>
DWORD ValueOf(LONG port, Call call) {
  // A 0 can also be a real answer, such as frame number 0, so callers cannot tell a wrong port
  // from it.
  Port* p = Find(port);
  return p ? call(*p) : 0;
}

}  // namespace
}  // namespace ravelo

using ravelo::Find;
using ravelo::OnPort;
using ravelo::ValueOf;

BOOL __stdcall Jx_PlayM4_Init(void) {
  av_log_set_level(AV_LOG_QUIET);  // damaged files are results, not console noise
  ravelo::Ports();
  ravelo::SystemCpuLoad();
  return TRUE;
}

BOOL __stdcall Jx_PlayM4_Free(void) {
  // Closes each port's session and clears its settings but keeps the Port objects, so later calls
  // still find them. The ports go first because their workers may queue sound until they have
  // ended.
  for (ravelo::Port* p : ravelo::Ports()) p->Reset();
  ravelo::SoundOut::Instance().Close();
  return TRUE;
}

// Posted once each time a file runs to its end, with the port number as WPARAM and 0 as LPARAM.
BOOL __stdcall Jx_PlayM4_SetFileEndMsg(LONG port, HWND window, UINT message) {
  return OnPort(port, [&](ravelo::Port& p) { return p.SetFileEndMessage(window, message); });
}

BOOL __stdcall Jx_PlayM4_SetFileRefCallBack(LONG port, RaveloFileRefCallBack callback, void* user, const char*) {
  return OnPort(port, [&](ravelo::Port& p) { return p.SetFileRefCallback(callback, user); });
}

BOOL __stdcall Jx_PlayM4_OpenFile(LONG port, const char* path) {
  // The pointer is tested before the call because building a std::string from null is undefined.
  return OnPort(port, [&](ravelo::Port& p) { return path && *path && p.OpenFile(path); });
}

BOOL __stdcall Jx_PlayM4_CloseFile(LONG port) {
  return OnPort(port, [&](ravelo::Port& p) { return p.CloseFile(); });
}

BOOL __stdcall Jx_PlayM4_Play(LONG port, HWND window) {
  // A null window is accepted; a non-null handle must name an existing window.
  return OnPort(port, [&](ravelo::Port& p) { return p.Play(window); });
}

BOOL __stdcall Jx_PlayM4_Stop(LONG port) {
  // On a thread of the caller's own this waits until the worker has rewound the file or reset the
  // stream; from inside a callback it merely queues the request.
  return OnPort(port, [&](ravelo::Port& p) { return p.Stop(); });
}

BOOL __stdcall Jx_PlayM4_RefreshPlay(LONG port) {
  return OnPort(port, [&](ravelo::Port& p) { return p.Refresh(); });
}

BOOL __stdcall Jx_PlayM4_Pause(LONG port, DWORD pause) {
  return OnPort(port, [&](ravelo::Port& p) { return p.Pause(pause != 0); });
}

BOOL __stdcall Jx_PlayM4_Fast(LONG port) {
  // Each call doubles the rate and Slow halves it, within kMaxSpeedStep steps either way of normal
  // speed.
  return OnPort(port, [&](ravelo::Port& p) { return p.Fast(); });
}

BOOL __stdcall Jx_PlayM4_Slow(LONG port) {
  return OnPort(port, [&](ravelo::Port& p) { return p.Slow(); });
}

BOOL __stdcall Jx_PlayM4_OneByOne(LONG port) {
  return OnPort(port, [&](ravelo::Port& p) { return p.StepForward(); });
}

BOOL __stdcall Jx_PlayM4_OneByOneBack(LONG port) {
  return OnPort(port, [&](ravelo::Port& p) { return p.StepBack(); });
}

DWORD __stdcall Jx_PlayM4_GetFileTotalFrames(LONG port) {
  // 0 until the index thread has stored its result; the file reference callback tells when.
  return ValueOf(port, [](ravelo::Port& p) { return p.TotalFrames(); });
}

DWORD __stdcall Jx_PlayM4_GetCurrentFrameNum(LONG port) {
  return ValueOf(port, [](ravelo::Port& p) { return p.CurrentFrame(); });
}

BOOL __stdcall Jx_PlayM4_SetCurrentFrameNum(LONG port, DWORD frame) {
  // Frames count from 0. Refused for a stream, and for a number at or past the total once the
  // index exists.
  return OnPort(port, [&](ravelo::Port& p) { return p.Seek(frame); });
}

DWORD __stdcall Jx_PlayM4_GetFileTime(LONG port) {
  return ValueOf(port, [](ravelo::Port& p) { return p.FileSeconds(); });
}

DWORD __stdcall Jx_PlayM4_GetPlayedTime(LONG port) {
  return ValueOf(port, [](ravelo::Port& p) { return p.PlayedSeconds(); });
}

BOOL __stdcall Jx_PlayM4_PlaySound(LONG port) {
  return Find(port) && ravelo::SoundOut::Instance().Play(port);
}

BOOL __stdcall Jx_PlayM4_StopSound(void) {
  ravelo::SoundOut::Instance().Stop();
  return TRUE;
}

BOOL __stdcall Jx_PlayM4_CapPicFile(LONG port, const char* path) {
  return OnPort(port, [&](ravelo::Port& p) { return path && *path && p.CapturePicture(path); });
}

BOOL __stdcall Jx_PlayM4_GetPictureSize(LONG port, LONG* width, LONG* height) {
  // Fails for a stream whose header has not been read yet, since its size is still 0.
  return OnPort(port, [&](ravelo::Port& p) { return p.PictureSize(width, height); });
}

BOOL __stdcall Jx_PlayM4_SetPicQuality(LONG port, int quality) {
  return OnPort(port, [&](ravelo::Port& p) { return p.SetQuality(quality); });
}

BOOL __stdcall Jx_PlayM4_ThrowBFrameNum(LONG port, DWORD count) {
  // Takes 0 (show B-frames) or 2 (drop them all); other counts are refused.
  return OnPort(port, [&](ravelo::Port& p) { return p.SetThrowBFrames(count); });
}

BOOL __stdcall Jx_PlayM4_SetColor(LONG port, DWORD region, int brightness, int contrast, int saturation, int hue) {
  return OnPort(port, [&](ravelo::Port& p) {
    // One value out of range refuses the call and leaves the four settings as they were.
    return region == 0 && p.SetColour(ravelo::Colour{brightness, contrast, saturation, hue});
  });
}

BOOL __stdcall Jx_PlayM4_GetColor(LONG port, DWORD region, int* brightness, int* contrast, int* saturation,
                                  int* hue) {
  ravelo::Port* p = Find(port);
  // Checked together before the first write, so a refused call leaves the outputs untouched.
  if (!p || region != 0 || !brightness || !contrast || !saturation || !hue) return FALSE;
  // One copy under the port's lock, so the four values belong to the same SetColor call.
  ravelo::Colour c = p->colour();
  *brightness = c.brightness;
  *contrast = c.contrast;
  *saturation = c.saturation;
  *hue = c.hue;
  return TRUE;
}

int __stdcall Jx_PlayM4_GetCPUUsage(void) { return ravelo::SystemCpuLoad(); }

BOOL __stdcall Jx_PlayM4_RigisterDrawFun(LONG port, RaveloDrawCallBack callback, void* user) {
  return OnPort(port, [&](ravelo::Port& p) { return p.SetDrawCallback(callback, user); });
}

DWORD __stdcall Jx_PlayM4_GetFileHeadLength(LONG port, const BYTE* first4) {
  // Reads four bytes from first4, so the caller must supply at least that many; 0 means no known
  // file head.
  if (!Find(port) || !first4) return 0;
  return std::memcmp(first4, "RIFF", 4) == 0 ? ravelo::kAviHeadLength : 0;
}

BOOL __stdcall Jx_PlayM4_SetSourceBufCallBack(LONG port, DWORD threshold, RaveloSourceBufCallBack callback, void* user,
                                              void*) {
  return OnPort(port, [&](ravelo::Port& p) { return p.SetSourceBufferCallback(threshold, callback, user); });
}

BOOL __stdcall Jx_PlayM4_ResetSourceBufFlag(LONG port) {
  // The source callback fires once and then stays disarmed until this call or a new registration.
  return OnPort(port, [&](ravelo::Port& p) { return p.ResetSourceBufferFlag(); });
}

BOOL __stdcall Jx_PlayM4_SetStreamOpenMode(LONG port, DWORD mode) {
  return OnPort(port, [&](ravelo::Port& p) { return p.SetStreamOpenMode(mode); });
}

BOOL __stdcall Jx_PlayM4_OpenStream(LONG port, const BYTE* head, DWORD length) {
  // Checks the head and starts the worker; the demuxer opens on the first Play.
  return OnPort(port, [&](ravelo::Port& p) { return p.OpenStream(head, length); });
}

BOOL __stdcall Jx_PlayM4_InputData(LONG port, const BYTE* data, DWORD length) {
  return OnPort(port, [&](ravelo::Port& p) { return p.InputData(data, length); });
}

DWORD __stdcall Jx_PlayM4_GetSourceBufferRemain(LONG port) {
  return ValueOf(port, [](ravelo::Port& p) { return p.SourceRemain(); });
}

BOOL __stdcall Jx_PlayM4_ResetSourceBuffer(LONG port) {
  return OnPort(port, [&](ravelo::Port& p) { return p.ResetSourceBuffer(); });
}

BOOL __stdcall Jx_PlayM4_CloseStream(LONG port) {
  return OnPort(port, [&](ravelo::Port& p) { return p.CloseStream(); });
}
