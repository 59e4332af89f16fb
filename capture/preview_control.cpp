// Preview start and stop. Both run on the host's thread; the stopping flag
// and the bounded waits for a running frame keep the frame road away from
// the renderer while it is rebuilt.

#include "preview_control.h"

#include <climits>

#include "Pellux.h"
#include "board_params.h"
#include "platform/kernel.h"
#include "platform/window.h"

namespace grabon {
namespace {

// Plans a preview from the window's share of its parent, then brings board, renderer and helper
// objects in line with the plan. The two Plan functions only calculate; the start and stop
// functions apply the result through the slot's atomic flags and its road lock, which the frame
// callbacks use as well. A start holds or waits for frames, reads the sizes, adjusts the surface
// and the board, and marks the slot as previewing last. A stop clears that mark before it changes
// the board and releases helpers.
constexpr int kError = -9;
constexpr int kParentWidthWithoutParent = 1024;
constexpr int kFullWindowSlack = 50;
constexpr int kWideSurface = 528;  // previews this wide and high get a half-size surface
constexpr int kHighSurface = 384;
constexpr int kSimplifiedChinese = 2052;
constexpr int kFrameWaitMs = 100;
constexpr int kRebuildWaitMs = 50;
constexpr int kBoardSettleMs = 10;

// Full-window width of a preview on systems of many channels.
constexpr struct {
  int up_to_channels, width;
} kManyChannelWidths[] = {{24, 704}, {INT_MAX, 352}};
constexpr int kManyChannels = 16;
constexpr int kField2WideUpToChannels = 12;

// A null window or a failed query gives width 0, which against the default parent width of 1024
// counts as a small window.
int RectWidth(HWND window) {
  RECT r{};
  return window && GetWindowRect(window, &r) ? int(r.right - r.left) : 0;
}

PreviewWindowFacts Facts(DeviceManager& m, HWND window) {
  PreviewWindowFacts f;
  f.window_width = RectWidth(window);
  f.parent_width = m.parent_window ? RectWidth(m.parent_window) : kParentWidthWithoutParent;
  f.channels = m.channel_count;
  f.largest_width = m.largest_preview_width.load();
  f.largest_height = m.largest_preview_height.load();
  f.safe = m.safe != 0;
  return f;
}

// The slot's sizes and rates as the exports last set them.
struct SlotSizes {
  int capture_width, capture_height, capture_rate;
  int preview_width, preview_height, board_rate;
};

SlotSizes ReadSizes(CaptureSlot& slot) {
  // One lock for all six values, so a width is never paired with the height or rate of another
  // setting. The caller must not hold the road lock already.
  std::lock_guard<std::mutex> guard(slot.road_lock);
  return SlotSizes{slot.capture_width, slot.capture_height, slot.capture_rate,
                   slot.preview_width, slot.preview_height, slot.board_rate};
}

CaptureSlot* PreviewSlot(DeviceManager& m, int channel) {
  CaptureSlot* slot = m.Slot(channel);
  // The start and stop functions use the handle and the renderer without testing them again, so
  // both are required here.
  return slot && slot->handle && slot->preview ? slot : nullptr;
}

// The channel's overlay with its no-signal picture, made once per preview.
void StartOverlay(CaptureSlot& slot, int channel, int language) {
  // An overlay that is still running is kept, so repeated starts do not make a second one.
  if (slot.overlay.load() != kNoObject) return;
  slot.overlay.store(ZR_StartPreviewOsdLogo(channel, &slot.overlay_settings));
  ZR_SetNoVideoLogo(channel, language);
}

void StopOverlay(CaptureSlot& slot, int channel) {
  // The exchange hands the stop call to one caller only; a second stop finds kNoObject and does
  // nothing.
  if (slot.overlay.exchange(kNoObject) != kNoObject) ZR_StopPreviewOsdLogo(channel);
}

int StartSingleStream(DeviceManager& m, int channel, CaptureSlot& slot, HWND window) {
  // TakeFrame refuses frames while this is set, so the wait only has to outlast a frame already
  // under way.
  slot.stopping.store(true);
  WaitForFrame(slot, kFrameWaitMs);
  const SlotSizes sizes = ReadSizes(slot);
  const int capture_width = sizes.capture_width, capture_height = sizes.capture_height;
  const int board_rate = sizes.board_rate;
  const PreviewWindowFacts facts = Facts(m, window);
  const PreviewPlan plan = PlanSingleStreamPreview(facts, capture_width, capture_height);
  // Matches the height test in Preview, so the object exists for those frames that will ask for
  // it.
  if (plan.height > facts.largest_height && slot.deinterlacer.load() == kNoObject)
    slot.deinterlacer.store(ZR_InitVideoProc(channel));
  // Only a full-window plan can differ from the capture size. The resizer takes the board's larger
  // frames back to the capture size, for example 704 x 576 to 352 x 288.
  if (plan.full_window && (capture_width < plan.width || capture_height < plan.height) &&
      slot.resizer.load() == kNoObject)
    slot.resizer.store(ZR_InitVideoResizer(channel, plan.width, plan.height, capture_width, capture_height, 1));

  {
    // Frame work runs under the road lock: no frame is between choosing its
    // preview path and Show while the surface changes, also when the wait
    // above ran out.
    std::lock_guard<std::mutex> road(slot.road_lock);
    PreviewRenderer& renderer = *slot.preview;
    renderer.SetFullWindow(plan.full_window);
    if (!renderer.Created()) {
      renderer.Create(window, plan.surface_width, plan.surface_height);
    } else if (plan.surface_width != renderer.SurfaceWidth() || plan.surface_height != renderer.SurfaceHeight()) {
      // A new surface size; the first frame at the new board size is not
      // captured.
      renderer.SetPreviewing(false);
      renderer.Release();
      slot.drop_count.store(1);
      renderer.Create(window, plan.surface_width, plan.surface_height);
    } else {
      // The surface still fits, so only the clipper and the target rectangle are renewed.
      // SetWindow goes first because Rebind reads the stored window.
      renderer.SetWindow(window);
      renderer.Rebind();
    }
    renderer.SetPreviewing(true);
  }

  Sleep(kBoardSettleMs);
  ZrSetVideoPara(slot.handle, kParamWidth, plan.width);
  ZrSetVideoPara(slot.handle, kParamHeight, plan.height);
  ZrSetVideoPara(slot.handle, kParamRate, board_rate);
  // KeepForCapture compares this with the capture rate: when they differ, frames are picked by the
  // table, and when they are equal, each one is kept.
  slot.delivered_rate.store(board_rate);
  StartOverlay(slot, channel, m.language_id == kSimplifiedChinese ? 0 : 1);
  // Frames are let in again only now that surface, board size and overlay belong together.
  slot.stopping.store(false);
  slot.previewing.store(true);
  return 1;
}

int StopSingleStream(int channel, CaptureSlot& slot) {
  // Without a running preview the board already has its capture settings, so the stop counts as
  // done.
  if (!slot.previewing.load()) return 1;
  WaitForFrame(slot, kFrameWaitMs);
  slot.preview->SetPreviewing(false);
  slot.previewing.store(false);
  const SlotSizes sizes = ReadSizes(slot);
  // Capture goes on after the preview, so the board returns to the capture size and rate. Its
  // frames then need neither resizing nor picking, and the helpers can go.
  ZrSetVideoPara(slot.handle, kParamWidth, sizes.capture_width);
  ZrSetVideoPara(slot.handle, kParamHeight, sizes.capture_height);
  ZrSetVideoPara(slot.handle, kParamRate, sizes.capture_rate);
  slot.delivered_rate.store(sizes.capture_rate);
  if (slot.deinterlacer.exchange(kNoObject) != kNoObject) ZR_ReleaseVideoProc(channel);
  if (slot.resizer.exchange(kNoObject) != kNoObject) ZR_ReleaseVideoResizer(channel);
  StopOverlay(slot, channel);
  return 1;
}

int StartField2(DeviceManager& m, int channel, CaptureSlot& slot, HWND window) {
  WaitForFrame(slot, kFrameWaitMs);
  const SlotSizes sizes = ReadSizes(slot);
  const PreviewPlan plan = PlanField2Preview(Facts(m, window), sizes.preview_width, sizes.preview_height);
  // Only the second stream is set; the capture stream keeps its size and rate while the preview
  // runs.
  ZrSetVideoPara(slot.handle, kParamField2Width, plan.width);
  ZrSetVideoPara(slot.handle, kParamField2Height, plan.height);
  ZrSetVideoPara(slot.handle, kParamField2Rate, sizes.board_rate);

  PreviewRenderer& renderer = *slot.preview;
  if (!renderer.Created()) {
    std::lock_guard<std::mutex> road(slot.road_lock);
    renderer.Create(window, plan.width, plan.height);
  } else if (plan.width == renderer.SurfaceWidth() && plan.height == renderer.SurfaceHeight()) {
    renderer.SetWindow(window);
    renderer.Rebind();
  } else {
    renderer.SetPreviewing(false);
    // Raised only when the surface is rebuilt, since TakeFrame then refuses the capture stream's
    // frames as well. A first creation or a rebind leaves capture running.
    slot.stopping.store(true);
    WaitForFrame(slot, kRebuildWaitMs);
    {
      std::lock_guard<std::mutex> road(slot.road_lock);  // as in single-stream mode
      renderer.Release();
      renderer.Create(window, plan.width, plan.height);
    }
    slot.stopping.store(false);
  }
  // Also after a stop or a first creation: frames are shown only while the
  // renderer previews.
  renderer.SetPreviewing(true);
  StartOverlay(slot, channel, 1);
  ZrStartVideoField2(slot.handle);
  slot.previewing.store(true);
  return 1;
}

int StopField2(int channel, CaptureSlot& slot) {
  WaitForFrame(slot, kFrameWaitMs);
  slot.preview->SetPreviewing(false);
  slot.previewing.store(false);
  StopOverlay(slot, channel);
  ZrStopVideoField2(slot.handle);
  return 1;
}

}  // namespace

PreviewPlan PlanSingleStreamPreview(const PreviewWindowFacts& f, int capture_width, int capture_height) {
  PreviewPlan plan;
  plan.width = capture_width;
  plan.height = capture_height;
  // With a parent 1024 wide, a window from 974 on counts as full.
  plan.full_window = f.window_width >= f.parent_width - kFullWindowSlack;
  if (plan.full_window) {
    if (f.channels > kManyChannels) {
      plan.height = f.largest_height;
      // The first row whose bound reaches the channel count wins, so the rows must ascend: 20
      // channels give 704, 30 give 352. The INT_MAX row catches the rest.
      for (const auto& row : kManyChannelWidths) {
        if (f.channels <= row.up_to_channels) {
          plan.width = row.width;
          break;
        }
      }
    } else {
      // With a largest height of 288, a 352 x 288 capture is previewed at 704 x 576, while 704 x
      // 576 stays as it is.
      plan.width = capture_width > 352 ? capture_width : 2 * capture_width;
      plan.height = capture_height <= f.largest_height ? 2 * capture_height : capture_height;
    }
    // Placed after both branches because it overrides either result.
    if (f.safe) {
      plan.width = 352;
      plan.height = f.largest_height;
    }
  }
  // Outside full-window mode 704 x 576 gets a 352 x 288 surface, which Preview recognises and
  // decimates for; 352 x 288 keeps its full size.
  const bool full_surface = plan.full_window || plan.width < kWideSurface || plan.height < kHighSurface;
  plan.surface_width = full_surface ? plan.width : plan.width / 2;
  plan.surface_height = full_surface ? plan.height : plan.height / 2;
  return plan;
}

PreviewPlan PlanField2Preview(const PreviewWindowFacts& f, int preview_width, int preview_height) {
  PreviewPlan plan;
  plan.width = preview_width;
  plan.height = preview_height;
  // For a parent of 1024 the limits are 552 and 361. The larger one is tested first, because a
  // window above it passes the other test too; narrower windows keep the size that was asked for.
  if (f.window_width > f.parent_width / 2 + 40) {
    plan.width = f.channels <= kField2WideUpToChannels ? 704 : 352;
    plan.height = f.largest_height;
  } else if (f.window_width > f.parent_width / 3 + 20) {
    plan.width = f.largest_width;
    plan.height = f.largest_height;
  }
  plan.surface_width = plan.width;
  plan.surface_height = plan.height;
  return plan;
}

int StartVideoPreview(DeviceManager& m, int channel, HWND window) {
  CaptureSlot* slot = PreviewSlot(m, channel);
  if (!slot) return kError;
  return m.field2_mode ? StartField2(m, channel, *slot, window) : StartSingleStream(m, channel, *slot, window);
}

int StopVideoPreview(DeviceManager& m, int channel) {
  CaptureSlot* slot = PreviewSlot(m, channel);
  if (!slot) return kError;
  return m.field2_mode ? StopField2(channel, *slot) : StopSingleStream(channel, *slot);
}

}  // namespace grabon
