// The encoder's burnt-in overlay: the date-and-time text and the camera title
// drawn into every encoded YUY2 picture, in a brightness that stays readable
// over the scene beneath.
//
// One EncoderOverlay lives in each ChannelEncoder. The date bitmaps are
// shared by all channels (made by the first channel that switches an item
// on, refreshed by channel 0's encoder thread); titles are per channel.
//
// Threads: SetOsd runs on the host's thread (ZRSetOsdLogoDisplayMode); the
// Draw*, MarkDateBlocks and RefreshSharedDate calls run on encoder threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "osd_settings.h"

namespace encoril {

class EncoderOverlay {
 public:
  EncoderOverlay();
  // Frees the channel's objects (as FreeChannelObjects).
  ~EncoderOverlay();
  EncoderOverlay(const EncoderOverlay&) = delete;
  EncoderOverlay& operator=(const EncoderOverlay&) = delete;

  // ZRSetOsdLogoDisplayMode, with the channel's picture size (width, height
  // of the ChannelEncoder). Returns 1 when the overlay is ready, 0 when its
  // objects could not be made (a message box has then been shown and frames
  // are encoded without the failed part). The caller turns a null record
  // into 0xFFFF before calling; this call never sees one. With every switch
  // off nothing is made. A later call re-renders the title but keeps the
  // fonts and bitmaps chosen first.
  int SetOsd(const dvr::OsdSettings& settings, int width, int height);

  // Encoder thread, for an encoded frame, on the main picture (in place, YUY2 of
  // width x height): the title, then the date under the date lock. Called
  // before the encode for pictures of at most 600 x 400 and after the sub
  // picture was taken for larger ones. Draws nothing while the overlay is
  // not ready or its switches are off.
  void DrawMain(uint8_t* yuy2, int width, int height);

  // Sub stream, before its encode, on the halved sub picture of a channel
  // wider than 600 (width x height are the sub picture's). Uses the small
  // bitmaps and the sub picture's own brightness tables. Not called for
  // channels of at most 600 x 400 (their sub encoder takes the main
  // picture, which already carries the main overlay).
  void DrawSub(uint8_t* yuy2, int width, int height);

  // Encoder thread, right after DrawMain, only when the previous frame was
  // encoded and no main key frame is requested: sets every block-map entry
  // under the date area of a width x height main picture to 1500 so the
  // encoder codes the changing digits. `map` is the thread's current block
  // map: `entries` 16-bit values, one per whole 8x8 block, rows of
  // width / 8 (the layout of filters/block_map.h); entries beyond it are
  // never touched. Does nothing when the date is off or not ready.
  void MarkDateBlocks(uint16_t* map, size_t entries, int width, int height) const;

  // ChannelEncoder destruction: frees the title bitmaps and contexts; the
  // overlay is then not ready until the next SetOsd.
  void FreeChannelObjects();

  bool ready() const;
  bool title_on() const;
  bool date_on() const;

  // --- Shared date overlay (process-wide) ---------------------------------

  // Any channel's encoder thread, when the shared date is ready and the
  // channel is overloaded or the frame number is even. Redraws the date
  // bitmaps when the local time's second changed, so the first thread to
  // see a new second draws it. Safe from any thread.
  static void RefreshSharedDate();
  static bool SharedDateReady();
  // Destroy of the last allocated ChannelEncoder of the process: frees the
  // shared date objects.
  static void FreeSharedDate();

  struct Channel;  // the channel's objects and tables (encoder_overlay.cpp)

 private:
  std::unique_ptr<Channel> channel_;
};

// The block-map value that makes the encoder code a block.
constexpr uint16_t kOverlayBlockMark = 1500;

}  // namespace encoril
