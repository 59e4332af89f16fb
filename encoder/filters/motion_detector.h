// Motion detection over the block difference map of the noise filter.
//
// The host defines up to 100 rectangular regions (pixels of the encoded
// picture). Each analysed frame the blocks whose map value passes the
// sensitivity threshold are counted per region and, with markers on, marked
// in the picture; at most a few times a second a 102-byte motion report
// (packet type 0x08) is due. No alarm decision is taken here.
//
// Threads: the host's threads call the set-up calls (SetRegions, Enable,
// SetPrecision, Reset); the channel's encoder thread calls Restart,
// ProcessFrame and TakeReport. A new region list is built into a fresh region
// map off-line and swapped in under a lock; the encoder thread holds on to the
// map it took for the whole frame, so it never reads a half-built or freed map.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/types.h"

namespace encoril {

constexpr int kMaxMotionRegions = 100;
constexpr int kDefaultMotionLevel = 30;
constexpr int kMaxMotionLevel = 49;
constexpr uint8_t kNoMotionRegion = 255;  // region map entry of a block in no region
constexpr uint8_t kMaxMotionBlockCount = 250;

// The payload of a type 0x08 packet: region count, number of regions with
// motion, then per region (list order) its moving 8x8 blocks, zeros beyond.
using MotionReport = std::array<uint8_t, 102>;

// Region map: one byte per 8x8 block (layout of block_map.h), the index of
// the region the block belongs to, kNoMotionRegion for none. Later regions
// overwrite earlier ones. Regions are clamped to the picture; parts outside
// it mark nothing.
struct MotionRegionMap {
  int width = 0;
  int height = 0;
  std::vector<RECT> regions;
  std::vector<uint8_t> blocks;
};
std::shared_ptr<const MotionRegionMap> BuildMotionRegionMap(const RECT* regions, int count,
                                                            int width, int height);

// Marker colours (YUY2 words, bytes Y0 U Y1 V) drawn on moving blocks.
enum MotionMarker : uint32_t {
  kMarkerNoisy = 0xA0F0A0B0u,   // type 2: moving block of a noisy frame
  kMarkerUnused = 0x80D08090u,  // type 1: never drawn
  kMarkerQuiet = 0x60B06070u,   // type 0: moving block of any other frame
};
// Draws the block outline marker at block (x, y) (pixels) into a YUY2 picture.
void DrawMotionMarker(uint8_t* yuy2, int width, int height, int x, int y, uint32_t colour);

class MotionDetector {
 public:
  MotionDetector() = default;
  MotionDetector(const MotionDetector&) = delete;
  MotionDetector& operator=(const MotionDetector&) = delete;

  // --- host threads -------------------------------------------------------
  // ZRSetupMotionDetection: copies the regions and makes the region map for
  // the encoder's current picture size. False (nothing changed) for a null
  // list, a count outside 1..100 or a bad size.
  bool SetRegions(const RECT* regions, int count, int width, int height);
  // ZRStartMotionDetection / ZRStopMotionDetection. Stopping keeps the
  // regions.
  void Enable(bool on) { enabled_.store(on); }
  bool enabled() const { return enabled_.load(); }
  // ZRAdjustMotionDetectionPrecision: level 0..49 and the marker switch. False
  // (nothing stored) for a level outside 0..49.
  bool SetPrecision(int level, bool markers);
  int level() const { return level_.load(); }
  bool markers() const { return markers_.load(); }
  // At encoder destruction: off, level 30, markers off, no regions.
  void Reset();
  int region_count() const;

  // --- encoder thread -----------------------------------------------------
  // At every encoder-thread start: frame numbers start again from 0.
  void Restart();
  // Step 8.4 of the frame loop, after AnalyseBlockMap of a filtered frame:
  // counts moving blocks per region in `map` (the thread's current map, for a
  // width x height picture) with the frame's change count and noisy mark, and
  // with markers on draws them into `yuy2` (may be null: no markers). Does
  // nothing unless enabled with at least one region. A region map made for
  // another size is re-made for this one first.
  void ProcessFrame(const uint16_t* map, int width, int height, int change_count, bool noisy,
                    uint8_t* yuy2);
  // End of the frame's analysis: true when a report is due for `frame_number`
  // (frame numbers of this thread start; a report needs at least one region
  // with motion and more than frame_rate / 3 frames since the last one). The
  // frame then counts as the last report's, whether or not the thread finds
  // room for the packet in its ring (it writes it only with 8193 bytes free).
  bool TakeReport(uint32_t frame_number, int frame_rate, MotionReport* report);

  // The counters of the last processed frame (for tests).
  const std::array<uint8_t, kMaxMotionRegions>& counters() const { return counters_; }

 private:
  std::shared_ptr<const MotionRegionMap> CurrentMap() const;

  std::atomic<bool> enabled_{false};
  std::atomic<int> level_{kDefaultMotionLevel};
  std::atomic<bool> markers_{false};

  mutable std::mutex map_lock_;  // guards map_ only; never held while a map is built
  std::shared_ptr<const MotionRegionMap> map_;

  // Encoder-thread state.
  std::shared_ptr<const MotionRegionMap> frame_map_;  // the map the counters belong to
  std::array<uint8_t, kMaxMotionRegions> counters_{};
  uint32_t last_report_frame_ = 0;
};

}  // namespace encoril
