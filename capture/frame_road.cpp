// The frame road. A process-wide gate stands between the board's callback
// threads and the manager: a call holds it shared for its whole run, and
// teardown takes it exclusively after unregistering the callbacks, so no
// frame is in flight when buffers are freed and a call that fetched the old
// callback late finds the road closed.

#include "frame_road.h"

#include <shared_mutex>

#include "Pellux.h"
#include "bmp_snapshot.h"
#include "capture_settings.h"
#include "frame_pick.h"
#include "frame_pixels.h"

namespace grabon {
namespace {

// Turns each board callback into work on one channel's slot. RunForChannel passes the gate and
// finds the slot, and RunFrame adds the slot's road lock for video. TakeFrame then fills the
// slot's frame buffer, and the capture, snapshot and preview steps work on that buffer one after
// the other, some of them drawing into it. OpenRoad and CloseRoad decide which manager is let
// through.
std::shared_mutex g_gate;
// Written with the gate held exclusively and read with it held shared; null turns every call away.
DeviceManager* g_open_manager = nullptr;

constexpr int kResizePacked = 1;
constexpr int kDeinterlaceMethod = PELLUX_METHOD_MEDIAN;

struct Frame {
  uint8_t* data;
  int width, height;
};

void ServeSnapshots(CaptureSlot& slot, const Frame& f) {
  const size_t length = Yuy2Bytes(f.width, f.height);
  // Held through the writing and converting, so the path and the destination cannot change under a
  // request that is being served.
  std::lock_guard<std::mutex> guard(slot.snapshot.lock);
  SnapshotRequests& s = slot.snapshot;
  if (s.file_requested) {
    s.file_requested = false;
    WriteBmpFile(f.data, length, f.width, f.height, kSnapshotFormatYuy2, s.file_path);
  }
  if (s.memory_requested && s.memory_destination) {
    s.memory_requested = false;
    ConvertToMemory(f.data, length, f.width, f.height, kSnapshotFormatYuy2, s.memory_destination);
    s.memory_destination = nullptr;
    // The ticket is stored before the signal and under the same lock, so a woken waiter already
    // sees which request was served.
    s.served_ticket = s.memory_ticket;
    s.served_signal.notify_all();
  }
}

// The capture branch's hand-over: the no-signal picture only (the encoder
// draws its own date and title), then the host's callback.
void Deliver(int channel, CaptureSlot& slot, const Frame& f, bool no_signal) {
  // Loaded once, so the pointer tested is the pointer called even when the host replaces it
  // meanwhile.
  YkVideoCaptureCallback callback = slot.capture_callback.load();
  if (!callback) return;
  // Draws into the frame itself, so a snapshot served afterwards from the same pixels shows the
  // no-signal picture too.
  if (slot.overlay.load() == 0) ZR_PutFrameVideoSetOsdLogo(channel, f.data, f.width, f.height, 0, 0, 0, no_signal, 0);
  // Runs with the gate and the slot's road lock held: host code called here must not enter a
  // function that takes either one, such as a preview start, or it waits for itself.
  callback(channel, f.data, int(Yuy2Bytes(f.width, f.height)), 0, 0);
}

// Delivers and serves a picture of the channel's buffer, when it fits.
void DeliverFromBuffer(int channel, CaptureSlot& slot, int width, int height, bool no_signal) {
  if (Yuy2Bytes(width, height) > slot.frame_buffer.size()) return;
  Frame f{slot.frame_buffer.data(), width, height};
  Deliver(channel, slot, f, no_signal);
}

// Common first steps; false when the frame is not taken.
bool TakeFrame(DeviceManager& m, CaptureSlot& slot, const uint8_t* data, int width, int height, bool* no_signal) {
  if (!slot.preview || !data || slot.stopping.load() || slot.frame_buffer.empty()) return false;
  // Two neighbouring pixels share their chroma in YUY2, hence the even width. The size test keeps
  // the copy inside the buffer: 704 x 576 needs 811008 bytes.
  if (width <= 0 || height <= 0 || (width & 1) || Yuy2Bytes(width, height) > slot.frame_buffer.size()) return false;
  const bool signal = m.signal_probe.load()(slot.handle);
  slot.preview->SetSignal(signal);
  *no_signal = !signal;
  if (m.board_format == kFormatY41p) {
    ExpandY41pToYuy2(data, slot.frame_buffer.data(), width, height);
  } else {
    CopyYuy2(data, slot.frame_buffer.data(), width, height);
  }
  return true;
}

void Preview(DeviceManager& m, int channel, CaptureSlot& slot, int width, int height, bool no_signal) {
  PreviewRenderer& renderer = *slot.preview;
  uint8_t* frame = slot.frame_buffer.data();
  // True for the half-size surface that PlanSingleStreamPreview chooses, such as a 704 x 576 frame
  // on a 352 x 288 surface. The frame is then decimated first, so the overlay is drawn at the size
  // that is shown.
  const bool halved = width == 2 * renderer.SurfaceWidth() && height == 2 * renderer.SurfaceHeight();
  if (renderer.FullWindow() || !halved) {
    // The same height test decides in StartSingleStream whether a deinterlacer is made; 0 is the
    // stored result that allows its use.
    if (slot.deinterlacer.load() == 0 && height > m.largest_preview_height.load())
      ZR_PutFrameVideoProc(channel, frame, width, height, 0, kDeinterlaceMethod);
    if (slot.overlay.load() == 0) ZR_PutFrameVideoSetOsdLogo(channel, frame, width, height, 0, 1, 0, no_signal, 0);
    renderer.Show(frame);
    return;
  }
  const int half_width = width / 2, half_height = height / 2;
  if (Yuy2Bytes(half_width, half_height) > slot.half_buffer.size()) return;
  DecimateYuy2(frame, slot.half_buffer.data(), width, height);
  if (slot.overlay.load() == 0)
    ZR_PutFrameVideoSetOsdLogo(channel, slot.half_buffer.data(), half_width, half_height, 0, 1, 0, no_signal, 0);
  renderer.Show(slot.half_buffer.data());
}

bool KeepForCapture(CaptureSlot& slot) {
  const char* row = FramePickRow(slot.standard, slot.capture_rate);
  // Advances for each frame taken, also when the rates match and the row is not needed, so the
  // position stays in step with the board's period.
  const int position = NextPickPosition(&slot.frame_counter, slot.board_rate);
  // A board already delivering at the capture rate needs no picking; a rate
  // of 0 (nothing delivered yet) never counts as such.
  const int delivered = slot.delivered_rate.load();
  bool keep = RowKeeps(row, position) || (delivered > 0 && delivered == slot.capture_rate);
  // Only a frame that would have been captured uses up a drop; frames the row skips leave the
  // count alone.
  if (keep && slot.drop_count.load() > 0) {
    slot.drop_count.fetch_sub(1);
    keep = false;
  }
  return keep;
}

void SingleStreamFrame(DeviceManager& m, int channel, CaptureSlot& slot, const uint8_t* data, int width,
                       int height) {
  bool no_signal = false;
  if (!TakeFrame(m, slot, data, width, height, &no_signal)) return;
  const bool keep = KeepForCapture(slot);
  // Comes after the copy and before every use, so capture, snapshots and preview all get black in
  // place of what the board sent without a signal.
  if (no_signal) FillYuy2Black(slot.frame_buffer.data(), width, height);
  if (keep) {
    const int cw = slot.capture_width, ch = slot.capture_height;
    // While a full-window preview runs, the board delivers the preview size, for example 704 x 576
    // for a 352 x 288 capture, and the frame must be brought back down. If the resizer gives no
    // picture, nothing is delivered and snapshot requests stay pending for a later frame.
    if (cw < width || ch < height) {
      uint8_t* out = nullptr;
      if (slot.resizer.load() == 0 &&
          ZR_PutFrameVideoResize(channel, slot.frame_buffer.data(), &out, width, height, cw, ch, kResizePacked,
                                 PELLUX_RESIZE_MAGIC) == 0 &&
          out) {
        const Frame resized{out, cw, ch};
        Deliver(channel, slot, resized, no_signal);
        ServeSnapshots(slot, resized);
      }
    } else {
      DeliverFromBuffer(channel, slot, cw, ch, no_signal);
      ServeSnapshots(slot, Frame{slot.frame_buffer.data(), width, height});
    }
  }
  // Last, because deinterlacing, the preview overlay and the record mark all change the buffer
  // that capture and snapshots read.
  if (slot.previewing.load()) Preview(m, channel, slot, width, height, no_signal);
}

void Field2Frame(DeviceManager& m, int channel, CaptureSlot& slot, const uint8_t* data, int width, int height,
                 int stream) {
  bool no_signal = false;
  if (!TakeFrame(m, slot, data, width, height, &no_signal)) return;
  // Stream 0 feeds capture and snapshots, stream 1 the preview. Both pass through the same frame
  // buffer, and the road lock taken in RunFrame keeps one from overwriting the other halfway.
  if (stream == 0) {
    const int cw = slot.capture_width, ch = slot.capture_height;
    if (Yuy2Bytes(cw, ch) > slot.frame_buffer.size()) return;
    DeliverFromBuffer(channel, slot, cw, ch, no_signal);
    ServeSnapshots(slot, Frame{slot.frame_buffer.data(), cw, ch});
  } else if (stream == 1 && slot.previewing.load()) {
    uint8_t* frame = slot.frame_buffer.data();
    if (slot.overlay.load() == 0) ZR_PutFrameVideoSetOsdLogo(channel, frame, width, height, 0, 1, 0, no_signal, 0);
    slot.preview->Show(frame);
  }
}

template <typename Work>
int RunForChannel(void* user, int channel_id, Work&& work) {
  if (!user) return 0;
  std::shared_lock<std::shared_mutex> gate(g_gate);
  auto* m = static_cast<DeviceManager*>(user);
  // Compares the pointer before anything is read through it, so a late call carrying a manager
  // that is already gone never touches its memory.
  if (m != g_open_manager) return 0;
  CaptureSlot* slot = m->Slot(channel_id);
  if (!slot) return 1;
  work(*m, *slot);
  return 1;
}

template <typename Work>
int RunFrame(void* user, int channel_id, Work&& work) {
  return RunForChannel(user, channel_id, [&](DeviceManager& m, CaptureSlot& slot) {
    // Raised before the road lock is requested, so the flag also covers a call that is still
    // waiting for the lock.
    slot.in_callback.store(true);
    {
      std::lock_guard<std::mutex> guard(slot.road_lock);
      work(m, slot);
    }
    slot.in_callback.store(false);
  });
}

}  // namespace

int __stdcall OnVideoStream(int channel_id, void* data, int width, int height, int, void* user, DWORD, DWORD) {
  return RunFrame(user, channel_id, [&](DeviceManager& m, CaptureSlot& slot) {
    SingleStreamFrame(m, channel_id, slot, static_cast<const uint8_t*>(data), width, height);
  });
}

int __stdcall OnField2VideoStream(int channel_id, void* data, int width, int height, int stream, void* user, DWORD,
                                  DWORD) {
  return RunFrame(user, channel_id, [&](DeviceManager& m, CaptureSlot& slot) {
    Field2Frame(m, channel_id, slot, static_cast<const uint8_t*>(data), width, height, stream);
  });
}

int __stdcall OnAudioStream(int channel_id, void* data, int length, void* user, DWORD, DWORD) {
  if (!data) return 0;
  // Audio takes the gate but not the road lock, so sound does not wait for a frame of the same
  // channel to be finished.
  return RunForChannel(user, channel_id, [&](DeviceManager& m, CaptureSlot& slot) {
    auto* bytes = static_cast<uint8_t*>(data);
    if (channel_id == m.audio_channel.load() && m.wave_out && m.wave_out->IsOpen()) m.wave_out->Write(bytes, length);
    if (YkAudioCaptureCallback callback = slot.audio_callback.load()) callback(channel_id, bytes, length);
  });
}

void OpenRoad(DeviceManager* manager) {
  {
    // The manager is set before the callbacks are registered, or the first calls would be turned
    // away. The inner block gives the gate back before registration, so a call arriving during it
    // can pass.
    std::unique_lock<std::shared_mutex> gate(g_gate);
    g_open_manager = manager;
  }
  ZrRegisterVideoStreamCallback(manager->field2_mode ? &OnField2VideoStream : &OnVideoStream, manager);
  ZrRegisterAudioStreamCallback(&OnAudioStream, manager);
}

void CloseRoad() {
  // Unregistered without holding the gate: a callback waiting at the gate and an unregister call
  // waiting for that callback would otherwise block each other.
  ZrRegisterVideoStreamCallback(nullptr, nullptr);
  ZrRegisterAudioStreamCallback(nullptr, nullptr);
  // Waits for every call that holds the gate shared. For that reason CloseRoad must not be called
  // from inside a board callback, whose own thread holds it.
  std::unique_lock<std::shared_mutex> gate(g_gate);
  g_open_manager = nullptr;
}

}  // namespace grabon
