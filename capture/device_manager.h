// The capture library's process-wide state: one DeviceManager with the
// board's channel count, the stream mode and 64 channel slots, reached
// through _pDevMgr. YkInitDsps makes it and brings up the board interface;
// YkDeInitDsps takes everything down again.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "Corvak.h"
#include "Grabon.h"
#include "osd_settings.h"
#include "preview_renderer.h"
#include "wave_out.h"

namespace grabon {

constexpr int kMaxChannels = 64;
constexpr int kNoObject = -1;  // deinterlacer, resizer, overlay: none (0 = made)
constexpr size_t kSnapshotPathBytes = 256;

// A channel's pending snapshot requests, under their own lock so that a
// withdrawal never meets a conversion halfway.
struct SnapshotRequests {
  std::mutex lock;
  std::condition_variable served_signal;
  bool file_requested = false;
  char file_path[kSnapshotPathBytes] = {};
  bool memory_requested = false;
  uint8_t* memory_destination = nullptr;
  // The snapshot event: each memory request takes a ticket, and the frame
  // road names the ticket it served, so a caller whose request was replaced
  // by a later one never takes that one's answer for its own.
  uint64_t memory_ticket = 0;
  uint64_t served_ticket = 0;
};

struct CaptureSlot {
  ZR_HANDLE handle = nullptr;
  std::unique_ptr<PreviewRenderer> preview;

  // Sizes and rates; written by the exports under road_lock.
  int capture_width = 0, capture_height = 0, capture_rate = 0;
  int preview_width = 0, preview_height = 0;
  int standard = 2;
  int board_rate = 0;
  std::atomic<int> delivered_rate{0};

  std::atomic<bool> previewing{false};
  std::atomic<YkVideoCaptureCallback> capture_callback{nullptr};
  std::atomic<YkAudioCaptureCallback> audio_callback{nullptr};
  std::atomic<bool> in_callback{false};
  std::atomic<bool> stopping{false};
  int frame_counter = 0;
  std::atomic<int> drop_count{0};

  // Frame work of one channel runs one frame at a time, also with several
  // board callback threads; buffer changes take the same lock.
  std::mutex road_lock;
  std::vector<uint8_t> frame_buffer;
  std::vector<uint8_t> half_buffer;
  std::atomic<int> deinterlacer{kNoObject};
  std::atomic<int> resizer{kNoObject};
  std::atomic<int> overlay{kNoObject};
  dvr::OsdSettings overlay_settings{};

  SnapshotRequests snapshot;
  std::atomic<bool> audio_on{false};
};

class DeviceManager {
 public:
  DeviceManager() = default;
  DeviceManager(const DeviceManager&) = delete;
  DeviceManager& operator=(const DeviceManager&) = delete;

  HWND parent_window = nullptr;
  int channel_count = 0;
  int board_format = 1024;
  bool field2_mode = false;
  std::atomic<int> largest_preview_width{352};
  std::atomic<int> largest_preview_height{288};
  std::unique_ptr<WaveOut> wave_out;
  std::atomic<int> audio_channel{-1};
  int language_id = 1033;
  int safe = 0;
  int pci = 0;
  CaptureSlot slots[kMaxChannels];

  // The channel's slot, or null outside 0..channel_count-1.
  CaptureSlot* Slot(int channel) {
    return channel >= 0 && channel < channel_count && channel < kMaxChannels ? &slots[channel] : nullptr;
  }

  // The signal test of the frame road: board video parameter 0x1000 above
  // 0. Tests of the road replace it.
  using SignalProbe = bool (*)(ZR_HANDLE channel);
  static bool BoardSignal(ZR_HANDLE channel);
  std::atomic<SignalProbe> signal_probe{&BoardSignal};
};

extern DeviceManager* _pDevMgr;

// YkInitDsps and YkDeInitDsps.
int InitDsps(HWND parent);
int DeInitDsps();

// Waits up to timeout_ms (1-ms polls) while the slot's frame work runs.
void WaitForFrame(CaptureSlot& slot, int timeout_ms);

}  // namespace grabon
