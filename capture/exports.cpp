// The exports: the manager and channel checks and result codes; the work is
// in the units behind them.

#include <cstring>

#include "Grabon.h"
#include "capture_control.h"
#include "capture_log.h"
#include "device_manager.h"
#include "preview_control.h"
#include "platform/kernel.h"

using grabon::_pDevMgr;
using grabon::CaptureSlot;
using grabon::DeviceManager;

namespace {

// Turns the exported calls into work on the manager and its slots. Calls that need state pass
// through WithManager, and channel calls mostly through WithSlot on top of it, so a missing
// manager is reported before a bad channel. YkInitDsps must therefore run first. Longer jobs go to
// the capture and preview functions, while short ones change the slot here: callbacks through
// atomics, the preview rate and overlay settings under road_lock, which the frame work also takes.
constexpr int kNotInitialised = -1;
constexpr int kNoPreview = -8;
constexpr int kError = -9;

// Runs body with the manager, or answers -1 without one.
template <typename Body>
int WithManager(Body&& body) {
  // Read once, so the test and the call use the same pointer. No lock is held, so callers must not
  // let YkInitDsps or YkDeInitDsps, which delete the manager, overlap with body.
  DeviceManager* m = _pDevMgr;
  return m ? body(*m) : kNotInitialised;
}

// Runs body with the channel's slot: -1 without a manager, -9 for a channel
// outside 0..N-1.
template <typename Body>
int WithSlot(int channel, Body&& body) {
  return WithManager([&](DeviceManager& m) {
    CaptureSlot* slot = m.Slot(channel);
    // With 16 channels, 15 is the last one accepted; 16 and -1 both give -9.
    return slot ? body(m, *slot) : kError;
  });
}

int AnswerOne(int, int) { return 1; }

}  // namespace

DVR_API int __stdcall YkInitDsps(HWND parent) { return grabon::InitDsps(parent); }

DVR_API int __stdcall YkDeInitDsps(void) { return grabon::DeInitDsps(); }

// Needs no manager, so it works before YkInitDsps. Here -1 means that the log file could not be
// opened.
DVR_API int __stdcall WriteCaptureLog(const char* text, int prefix) { return grabon::WriteCaptureLog(text, prefix != 0); }

DVR_API int __stdcall YkGetTotalDSPs(void) {
  return WithManager([](DeviceManager&) { return 0; });
}

DVR_API int __stdcall YkGetTotalChannels(void) {
  // After an initialisation that stopped at a channel, this counts just the channels opened before
  // it.
  return WithManager([](DeviceManager& m) { return m.channel_count; });
}

DVR_API int __stdcall YkChannelOpen(int channel) {
  // Only checks the channel number: InitDsps has already opened the board channels.
  return WithSlot(channel, [](DeviceManager&, CaptureSlot&) { return 1; });
}

DVR_API int __stdcall YkChannelClose(int channel) {
  // The board channel stays open; ReleaseSlot closes it at teardown.
  return WithSlot(channel, [](DeviceManager&, CaptureSlot&) { return 1; });
}

DVR_API int __stdcall YkSetVideoCaptureSizeFPS(int channel, int width, int height, int rate, int standard) {
  return WithManager(
      [&](DeviceManager& m) { return grabon::SetVideoCaptureSizeFps(m, channel, width, height, rate, standard); });
}

DVR_API int __stdcall YkSetVideoPreviewSizeFPS(int channel, int, int, int rate, int) {
  return WithSlot(channel, [&](DeviceManager&, CaptureSlot& slot) {
    std::lock_guard<std::mutex> guard(slot.road_lock);
    // Only the rate is kept, and StartVideoCapture hands it to the board. A later
    // YkSetVideoCaptureSizeFPS overwrites it with 30 for standard 2 and 25 otherwise, so the order
    // of the two calls matters.
    slot.board_rate = rate;
    return 1;
  });
}

DVR_API int __stdcall YkStartVideoPreview(int channel, HWND window, int, int, int, int) {
  return WithSlot(channel, [&](DeviceManager& m, CaptureSlot&) { return grabon::StartVideoPreview(m, channel, window); });
}

DVR_API int __stdcall YkStopVideoPreview(int channel) {
  return WithSlot(channel, [&](DeviceManager& m, CaptureSlot&) { return grabon::StopVideoPreview(m, channel); });
}

DVR_API int __stdcall YkUpdateOverlayWnd(HWND window, int channel) {
  return WithSlot(channel, [&](DeviceManager&, CaptureSlot& slot) {
    // Renderers are made after all channels are open. If channel 3 of 4 fails to open, channels 0
    // to 2 pass WithSlot but have no renderer, and get -8.
    if (!slot.preview) return kNoPreview;
    slot.preview->SetWindow(window);
    slot.preview->Rebind();
    return 1;
  });
}

DVR_API int __stdcall YkStartVideoCapture(int channel) {
  return WithManager([&](DeviceManager& m) { return grabon::StartVideoCapture(m, channel); });
}

DVR_API int __stdcall YkStopVideoCapture(int channel) {
  return WithManager([&](DeviceManager& m) { return grabon::StopVideoCapture(m, channel); });
}

// Board audio is never started by this library.
DVR_API int __stdcall YkStartAudioCapture(int channel) {
  return WithSlot(channel, [](DeviceManager&, CaptureSlot&) { return 0; });
}

DVR_API int __stdcall YkStopAudioCapture(int channel) {
  return WithSlot(channel, [](DeviceManager&, CaptureSlot& slot) {
    if (!slot.handle) return kError;
    // The exchange lets just one of several stop calls reach the board. Stopping audio that is not
    // on still answers 1.
    if (slot.audio_on.exchange(false)) ZrStopAudioCapture(slot.handle);
    return 1;
  });
}

DVR_API int __stdcall YkStartAudioPreview(int channel) {
  return WithSlot(channel, [&](DeviceManager& m, CaptureSlot& slot) {
    if (!slot.audio_on.load()) return kError;
    // The manager has one WaveOut and one audio_channel, so starting a channel replaces the one
    // chosen before.
    m.audio_channel.store(channel);
    if (!m.wave_out) return kError;
    if (m.wave_out->IsOpen()) {
      m.wave_out->Close();
      Sleep(100);
    }
    m.wave_out->Open(false);
    return 1;
  });
}

DVR_API int __stdcall YkStopAudioPreview(int channel) {
  return WithSlot(channel, [](DeviceManager& m, CaptureSlot&) {
    // The channel number is only checked: whichever channel is chosen loses the output.
    m.audio_channel.store(-1);
    if (!m.wave_out) return kError;
    if (m.wave_out->IsOpen()) m.wave_out->Close();
    return 1;
  });
}

DVR_API int __stdcall YkSetVideoPara(int channel, int brightness, int contrast, int saturation, int hue) {
  return WithSlot(channel, [&](DeviceManager&, CaptureSlot& slot) {
    if (!slot.handle) return kError;
    const int values[] = {brightness, contrast, saturation, hue};
    int last = 0;
    // The index doubles as the board's parameter id, so the order of values matters. Just the low
    // byte is sent: 300 becomes 44 and -1 becomes 255.
    for (int id = 0; id < 4; ++id) last = ZrSetVideoPara(slot.handle, id, values[id] & 0xFF);
    return last ? 1 : kError;
  });
}

DVR_API int __stdcall YkSetVideoCaptureCallback(int channel, YkVideoCaptureCallback callback) {
  return WithSlot(channel, [&](DeviceManager&, CaptureSlot& slot) {
    // There is no wait after the store, so a call of the previous callback may still be running
    // when this returns.
    slot.capture_callback.store(callback);
    return 1;
  });
}

DVR_API int __stdcall YkSetAudioCaptureCallback(int channel, YkAudioCaptureCallback callback) {
  return WithSlot(channel, [&](DeviceManager&, CaptureSlot& slot) {
    slot.audio_callback.store(callback);
    return 1;
  });
}

DVR_API int __stdcall YkSetPreviewOsdLogoDisplayMode(int channel, const dvr::OsdSettings* settings) {
  return WithSlot(channel, [&](DeviceManager&, CaptureSlot& slot) {
    // Null leaves the stored settings alone and still answers 1. The copy is made under road_lock
    // so that frame work holding it cannot meet half-written settings.
    if (settings) {
      std::lock_guard<std::mutex> guard(slot.road_lock);
      std::memcpy(&slot.overlay_settings, settings, sizeof(dvr::OsdSettings));
    }
    return 1;
  });
}

DVR_API int __stdcall YkSaveToBmpFile(int channel, const char* path) {
  // 1 means that the request is recorded, not that the file exists; the path is copied, so the
  // caller may reuse its string.
  return WithManager([&](DeviceManager& m) { return grabon::SaveToBmpFile(m, channel, path); });
}

DVR_API int __stdcall YkSaveToBmpMem(int channel, uint8_t* buffer, int* width, int* height) {
  // Blocks until a frame serves the request, a later request replaces it or 5000 ms pass. Width
  // and height receive the capture size even when the wait ends in -9.
  return WithManager([&](DeviceManager& m) { return grabon::SaveToBmpMem(m, channel, buffer, width, height); });
}

DVR_API int __stdcall YkSetDisplayCallback(int channel, YkDisplayCallback callback) {
  return WithSlot(channel, [&](DeviceManager&, CaptureSlot& slot) {
    if (!slot.preview) return kNoPreview;
    // Takes effect only while previewing, so set it after YkStartVideoPreview; before that the
    // callback is not kept, though the answer is 1.
    if (slot.previewing.load()) slot.preview->SetDisplayCallback(callback, channel);
    return 1;
  });
}

DVR_API int __stdcall YkGetVideoSignal(int channel) {
  return WithSlot(channel, [](DeviceManager&, CaptureSlot& slot) {
    if (!slot.handle) return kError;
    // A failed board query also reads as 0. This asks the board directly, so a replaced
    // signal_probe does not change the answer.
    return DeviceManager::BoardSignal(slot.handle) ? 1 : 0;
  });
}

DVR_API int __stdcall YkSetRecState(int channel, int state) {
  return WithSlot(channel, [&](DeviceManager&, CaptureSlot& slot) {
    // Unlike the display callback, a missing renderer is no error here.
    if (slot.preview) slot.preview->SetRecordState(state);
    return 1;
  });
}

// Board registers and GPIO: fixed answers, nothing reached.
DVR_API int __stdcall YkGetGPIO_Mode(int a, int b) { return AnswerOne(a, b); }
// An alias gives one function body two names, so a change to YkGetGPIO_Mode changes this export
// too. The target must be defined in this same source file under its unmangled name.
extern "C" DVR_EXPORT int YkSetGPIO_Mode(int, int) __attribute__((alias("YkGetGPIO_Mode")));
DVR_API int __stdcall YkGetGPIO_Value(int) { return 1; }
DVR_API int __stdcall YkWriteReg(int, int) { return 1; }
DVR_API int __stdcall YkReadReg(int, int) { return 1; }
DVR_API int __stdcall YkSetGPIO_Type(int, int) { return kError; }
DVR_API int __stdcall YkGetGPIO_Type(int) { return kError; }
// Shares the body above, so it answers -9 for every argument, with or without a manager.
extern "C" DVR_EXPORT int YkGetDSPType(int) __attribute__((alias("YkGetGPIO_Type")));
