// Bringing the board interface, the channels and the settings up, and
// taking them down again.

#include "device_manager.h"

#include <cstring>
#include <new>

#include "Pellux.h"
#include "capture_log.h"
#include "capture_settings.h"
#include "frame_road.h"
#include "platform/kernel.h"
#include "platform/message_box.h"

namespace grabon {

// Builds the single manager from what the board reports and dismantles it in a fixed order.
// InitDsps starts the board interface, sets up the sub-devices, opens the road, then counts and
// opens the channels, and only then fills the slots with defaults that depend on that count.
// Teardown closes the road before it releases the slots the road works on. The exports reach all
// this through _pDevMgr, which is cleared before a manager is deleted.
DeviceManager* _pDevMgr = nullptr;

namespace {

constexpr int kField2SubDevices = 33;
constexpr int kVideoInputs = 4;
constexpr const char* kBoxCaption = "Grabon";

int Box(const char* text, UINT type = MB_OK) { return MessageBox(nullptr, text, kBoxCaption, type); }

// Everything of a slot that the manager owns, given back; the board channel
// is closed too.
void ReleaseSlot(int channel, CaptureSlot& slot) {
  // The frame in progress gets up to 1000 polls to finish before the objects it may use are
  // released.
  WaitForFrame(slot, 1000);
  // The exchange reads and clears the mark in one step, so an object is released only if it was
  // made, and not again on a second pass.
  if (slot.deinterlacer.exchange(kNoObject) != kNoObject) ZR_ReleaseVideoProc(channel);
  if (slot.resizer.exchange(kNoObject) != kNoObject) ZR_ReleaseVideoResizer(channel);
  if (slot.overlay.exchange(kNoObject) != kNoObject) ZR_StopPreviewOsdLogo(channel);
  slot.capture_callback.store(nullptr);
  if (slot.preview) {
    slot.preview->Release();
    slot.preview.reset();
  }
  {
    std::lock_guard<std::mutex> guard(slot.road_lock);
    // Swapping with an empty vector gives the memory back, where clear() would keep the capacity.
    // road_lock keeps frame work off the buffers meanwhile.
    std::vector<uint8_t>().swap(slot.frame_buffer);
    std::vector<uint8_t>().swap(slot.half_buffer);
  }
  slot.audio_on.store(false);
  if (slot.handle) {
    ZrChannelClose(slot.handle);
    slot.handle = nullptr;
  }
}

// The old manager of a second YkInitDsps: its road closed and its objects
// freed, while the board interface stays up.
void DiscardManager(DeviceManager* m) {
  CloseRoad();
  for (int i = 0; i < m->channel_count && i < kMaxChannels; ++i) ReleaseSlot(i, m->slots[i]);
  if (m->wave_out) m->wave_out->Close();
  delete m;
}

void FillSlot(CaptureSlot& slot, const ChannelDefaults& d) {
  std::lock_guard<std::mutex> road(slot.road_lock);
  slot.capture_width = d.capture_width;
  slot.capture_height = d.capture_height;
  slot.capture_rate = d.capture_rate;
  slot.preview_width = d.preview_width;
  slot.preview_height = d.preview_height;
  slot.board_rate = d.board_rate;
  slot.standard = 2;
  slot.delivered_rate.store(0);
  slot.previewing.store(false);
  slot.capture_callback.store(nullptr);
  slot.audio_callback.store(nullptr);
  slot.stopping.store(false);
  slot.drop_count.store(0);
  slot.deinterlacer.store(kNoObject);
  slot.resizer.store(kNoObject);
  slot.overlay.store(kNoObject);
  std::memset(&slot.overlay_settings, 0, sizeof slot.overlay_settings);
  {
    // Taken while road_lock is held; code that needs both locks must keep this order to avoid a
    // deadlock.
    std::lock_guard<std::mutex> guard(slot.snapshot.lock);
    slot.snapshot.file_requested = false;
    slot.snapshot.memory_requested = false;
    slot.snapshot.memory_destination = nullptr;
  }
  slot.audio_on.store(false);
  slot.preview = std::make_unique<PreviewRenderer>();
}

}  // namespace

bool DeviceManager::BoardSignal(ZR_HANDLE channel) {
  int value = 0;
  // A failed query counts as no signal, whatever it left in value.
  return ZrGetVideoPara(channel, 0x1000, &value) != 0 && value > 0;
}

void WaitForFrame(CaptureSlot& slot, int timeout_ms) {
  // The limit counts 1-ms sleeps, so the real wait can be somewhat longer. Nothing tells the
  // caller whether the frame ended or the limit was reached.
  for (int waited = 0; slot.in_callback.load() && waited < timeout_ms; ++waited) Sleep(1);
}

int InitDsps(HWND parent) {
  if (_pDevMgr) {
    DeviceManager* old = _pDevMgr;
    // Cleared before the teardown, so exports called meanwhile find no manager and answer -1.
    _pDevMgr = nullptr;
    DiscardManager(old);
  }
  DeviceManager* m = new (std::nothrow) DeviceManager;
  if (!m) {
    Box("Create _pDevMgr Failed\n", MB_OKCANCEL);
    return -1;
  }
  // Published before the board comes up. After a failed return below it stays in place until
  // YkDeInitDsps or another YkInitDsps takes it down; up to the channel loop its count is 0, so
  // Slot gives null.
  _pDevMgr = m;

  if (ZrInitSDK() == 0) {
    WriteCaptureLog("InitSDK Failed!\n", true);
    return -9;
  }
  m->parent_window = parent;
  if (ZrGetDeviceCount() <= 0) {
    Box("No Devices!");
    return -1;
  }

  const int sub_devices = ZrGetSubDeviceCount();
  // 33 sub-devices or more switch field-2 mode on; 32 leave it off.
  m->field2_mode = sub_devices >= kField2SubDevices;
  for (int i = 0; i < sub_devices; ++i) {
    ZR_HANDLE sub = ZrGetSubDeviceHandle(i);
    if (!sub) {
      Box("GetSubDeviceHandle Failed! Return!");
      return -9;
    }
    ZrEnableVideoField2(sub, m->field2_mode ? 1 : 0);
    // Only input 0 of every sub-device carries a camera.
    for (int input = 0; input < kVideoInputs; ++input) ZrEnableVideoInput(sub, input, input == 0 ? 1 : 0);
  }

  // Opened ahead of ZrGetChannelCount, whose first call starts the board interface's threads.
  OpenRoad(m);

  const int channels = ZrGetChannelCount();
  if (channels <= 0) return -1;
  if (channels > kMaxChannels) {
    WriteCaptureLog("Too many channels: at most 64 are supported!\n", true);
    return -9;
  }

  // Needs the channel count: with no PCI section and SAFE off, 8 channels turn pci on and 4 leave
  // it off.
  const CaptureSettings settings = ReadCaptureSettings(kSettingsFile, channels);
  m->board_format = settings.board_format;
  ZrSetAudioPara(nullptr, 0x1000, settings.audio_block_length);
  m->safe = settings.safe;
  m->pci = settings.pci;
  m->language_id = SystemDefaultLanguageId();

  // The first row that is large enough wins: 13 channels take the row for 16, capturing 320 x 240
  // at rate 10 and previewing 208 x 168.
  const ChannelDefaults& defaults = DefaultsForChannelCount(channels);
  for (int i = 0; i < channels; ++i) {
    CaptureSlot& slot = m->slots[i];
    ZR_HANDLE handle = ZrChannelOpen(i);
    if (!handle) return -9;
    // The count covers the slots whose channel is open, so teardown closes
    // exactly those.
    m->channel_count = i + 1;
    slot.handle = handle;
    slot.frame_counter = 0;
    ZrSetVideoPara(handle, 0x1003, m->pci);
  }
  for (int i = 0; i < channels; ++i) FillSlot(m->slots[i], defaults);
  for (CaptureSlot& slot : m->slots) std::memset(slot.snapshot.file_path, 0, kSnapshotPathBytes);

  m->wave_out.reset(new (std::nothrow) WaveOut);
  // Not fatal: the result is still 1, and the audio preview exports answer -9 without a WaveOut.
  if (!m->wave_out) WriteCaptureLog("Create WaveOut Device failed!", true);
  return 1;
}

int DeInitDsps() {
  DeviceManager* m = _pDevMgr;
  if (!m) return -1;
  CloseRoad();
  for (int i = 0; i < m->channel_count && i < kMaxChannels; ++i) ReleaseSlot(i, m->slots[i]);
  Sleep(100);
  if (m->wave_out) {
    m->wave_out->Close();
    m->wave_out.reset();
  }
  m->channel_count = 0;
  // Comes after ReleaseSlot has closed the channels, while their handles still belong to a running
  // interface.
  ZrUninitSDK();
  _pDevMgr = nullptr;
  delete m;
  return 1;
}

}  // namespace grabon
