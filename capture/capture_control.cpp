// Capture control. The board receives sizes and rates only at capture (or
// preview) start; until then they live in the slot.

#include "capture_control.h"

#include <chrono>
#include <cstring>
#include <new>

#include "board_params.h"
#include "capture_settings.h"
#include "frame_pick.h"
#include "frame_pixels.h"
#include "platform/clock.h"
#include "platform/message_box.h"

namespace grabon {
namespace {

constexpr int kError = -9;
constexpr int kCaptureStandardNtsc = 2;  // the code of YkSetVideoCaptureSizeFPS
constexpr int kWideCaptureWidth = 528;
constexpr int kWideCaptureHeight = 384;


CaptureSlot* OpenSlot(DeviceManager& m, int channel) {
  CaptureSlot* slot = m.Slot(channel);
  return slot && slot->handle ? slot : nullptr;
}

// Grows a buffer to bytes; false (buffer left as it was) when memory runs out.
bool Reserve(std::vector<uint8_t>& buffer, size_t bytes) {
  if (buffer.size() >= bytes) return true;
  try {
    buffer.assign(bytes, 0);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

}  // namespace

int SetVideoCaptureSizeFps(DeviceManager& m, int channel, int width, int height, int rate, int standard) {
  CaptureSlot* slot = m.Slot(channel);
  if (!slot) return kError;
  const bool ntsc = standard == kCaptureStandardNtsc;
  const int board_standard = ntsc ? kStandardNtsc : kStandardPal;
  if (rate < 0 || rate > MaxCaptureRate(board_standard)) return kError;

  std::lock_guard<std::mutex> guard(slot->road_lock);
  slot->capture_width = int(uint16_t(width));
  slot->capture_height = int(uint16_t(height));
  slot->capture_rate = rate;
  slot->standard = board_standard;
  slot->board_rate = ntsc ? 30 : 25;
  m.largest_preview_width.store(352);
  m.largest_preview_height.store(ntsc ? 240 : 288);

  // A 704-wide frame of full height; a later switch to a taller standard
  // grows the buffer instead of overrunning it.
  const int largest_width = m.largest_preview_width.load(), largest_height = m.largest_preview_height.load();
  if (!Reserve(slot->frame_buffer, Yuy2Bytes(largest_width, largest_height) * 4))
    MessageBox(nullptr, "new m_pVideoBuf Failed!", "Grabon", MB_OK);
  if (slot->capture_width >= kWideCaptureWidth && slot->capture_height >= kWideCaptureHeight &&
      !Reserve(slot->half_buffer, Yuy2Bytes(largest_width, largest_height)))
    MessageBox(nullptr, "new m_pVideoBuf2 Failed!", "Grabon", MB_OK);
  return 1;
}

int StartVideoCapture(DeviceManager& m, int channel) {
  CaptureSlot* slot = OpenSlot(m, channel);
  if (!slot) return kError;
  ZR_HANDLE h = slot->handle;
  int width, height, rate, board_rate, standard, preview_width, preview_height;
  {
    std::lock_guard<std::mutex> guard(slot->road_lock);
    width = slot->capture_width;
    height = slot->capture_height;
    rate = slot->capture_rate;
    board_rate = slot->board_rate;
    standard = slot->standard;
    preview_width = slot->preview_width;
    preview_height = slot->preview_height;
  }
  ZrSetVideoPara(h, kParamStandard, standard);
  ZrSetVideoPara(h, kParamFormat, m.board_format);
  ZrSetVideoPara(h, kParamWidth, width);
  ZrSetVideoPara(h, kParamHeight, height);
  if (!m.field2_mode) {
    ZrSetVideoPara(h, kParamRate, board_rate);
    slot->delivered_rate.store(board_rate);
    return ZrStartVideoCapture(h) ? 1 : kError;
  }
  // Field-2 mode: the main stream already at the capture rate, the field-2
  // stream carrying the preview.
  ZrSetVideoPara(h, kParamRate, rate);
  slot->delivered_rate.store(board_rate);
  ZrStartVideoCapture(h);
  ZrSetVideoPara(h, kParamField2Format, m.board_format);
  ZrSetVideoPara(h, kParamField2Width, preview_width);
  ZrSetVideoPara(h, kParamField2Height, preview_height);
  ZrSetVideoPara(h, kParamField2Rate, board_rate);
  return ZrStartVideoField2(h) ? 1 : kError;
}

int StopVideoCapture(DeviceManager& m, int channel) {
  CaptureSlot* slot = OpenSlot(m, channel);
  if (!slot) return kError;
  int result = ZrStopVideoCapture(slot->handle);
  if (m.field2_mode) result = ZrStopVideoField2(slot->handle);
  return result ? 1 : kError;
}

int SaveToBmpFile(DeviceManager& m, int channel, const char* path) {
  CaptureSlot* slot = m.Slot(channel);
  if (!slot) return kError;
  if (!slot->preview) return -8;
  if (!path || std::strlen(path) >= kSnapshotPathBytes) return kError;
  std::lock_guard<std::mutex> guard(slot->snapshot.lock);
  std::memcpy(slot->snapshot.file_path, path, std::strlen(path) + 1);
  slot->snapshot.file_requested = true;
  return 1;
}

int SaveToBmpMem(DeviceManager& m, int channel, uint8_t* buffer, int* width, int* height) {
  CaptureSlot* slot = m.Slot(channel);
  if (!slot || !buffer || !width || !height) return kError;
  SnapshotRequests& s = slot->snapshot;
  // Waited on the process clock, in short slices, so that a test's clock
  // can carry the wait to its end; the wait counts from before the request.
  const DWORD start = timeGetTime();
  uint64_t ticket;
  {
    std::lock_guard<std::mutex> guard(s.lock);
    ticket = ++s.memory_ticket;
    s.memory_destination = buffer;
    s.memory_requested = true;
  }
  {
    std::lock_guard<std::mutex> guard(slot->road_lock);
    *width = slot->capture_width;
    *height = slot->capture_height;
  }
  std::unique_lock<std::mutex> lock(s.lock);
  while (s.served_ticket != ticket && s.memory_ticket == ticket && timeGetTime() - start < kSnapshotWaitMs)
    s.served_signal.wait_for(lock, std::chrono::milliseconds(10));
  const bool served = s.served_ticket == ticket;
  // Withdrawn under the lock: a frame that comes later never writes into
  // the caller's buffer. A later request that replaced this one stays.
  if (s.memory_ticket == ticket) {
    s.memory_requested = false;
    s.memory_destination = nullptr;
  }
  return served ? 1 : kError;
}

}  // namespace grabon
