// Motion detection: counting moving blocks per region and deciding when a
// motion report is due.
#include "filters/motion_detector.h"

#include <algorithm>

#include "filters/block_map.h"

namespace encoril {

namespace {

// A block moves when its map value passes base + level * factor.
constexpr int kQuietBase = 448;
constexpr int kNoisyBase = 944;
constexpr int kFineFactor = 12;    // levels below kCoarseFrom
constexpr int kCoarseFactor = 20;  // levels from kCoarseFrom on
constexpr int kCoarseFrom = 33;
// On a noisy frame single blocks are not trusted: it takes this many changed
// blocks in the frame before any block counts as moving.
constexpr int kNoisyMinChangeCount = 4;

}  // namespace

bool MotionDetector::SetRegions(const RECT* regions, int count, int width, int height) {
  if (regions == nullptr || count < 1 || count > kMaxMotionRegions) return false;
  // Built before the lock is taken: the encoder thread waits at most for a
  // pointer swap, and keeps the old map alive for as long as it reads it.
  std::shared_ptr<const MotionRegionMap> map = BuildMotionRegionMap(regions, count, width, height);
  if (!map && (width <= 0 || height <= 0)) return false;  // a bad size changes nothing
  std::lock_guard<std::mutex> hold(map_lock_);
  map_ = std::move(map);  // out of memory leaves the detection without regions
  return map_ != nullptr;
}

bool MotionDetector::SetPrecision(int level, bool markers) {
  if (level < 0 || level > kMaxMotionLevel) return false;
  level_.store(level);
  markers_.store(markers);
  return true;
}

void MotionDetector::Reset() {
  enabled_.store(false);
  level_.store(kDefaultMotionLevel);
  markers_.store(false);
  std::lock_guard<std::mutex> hold(map_lock_);
  map_.reset();
}

int MotionDetector::region_count() const {
  std::shared_ptr<const MotionRegionMap> map = CurrentMap();
  return map ? int(map->regions.size()) : 0;
}

std::shared_ptr<const MotionRegionMap> MotionDetector::CurrentMap() const {
  std::lock_guard<std::mutex> hold(map_lock_);
  return map_;
}

void MotionDetector::Restart() {
  last_report_frame_ = 0;
  counters_.fill(0);
  frame_map_.reset();
}

void MotionDetector::ProcessFrame(const uint16_t* map, int width, int height, int change_count,
                                  bool noisy, uint8_t* yuy2) {
  counters_.fill(0);
  frame_map_.reset();
  if (!enabled_.load() || map == nullptr) return;
  std::shared_ptr<const MotionRegionMap> regions = CurrentMap();
  if (!regions || regions->regions.empty()) return;

  if (regions->width != width || regions->height != height) {
    // The picture size changed since the regions were set: map them again
    // for this size, and keep the result unless the host has set new regions
    // meanwhile.
    std::shared_ptr<const MotionRegionMap> remade = BuildMotionRegionMap(
        regions->regions.data(), int(regions->regions.size()), width, height);
    if (!remade) return;
    std::lock_guard<std::mutex> hold(map_lock_);
    if (map_ == regions) map_ = remade;
    regions = std::move(remade);
  }
  frame_map_ = regions;

  if (noisy && change_count < kNoisyMinChangeCount) return;
  const int level = level_.load();
  const int factor = level < kCoarseFrom ? kFineFactor : kCoarseFactor;
  const int threshold = (noisy ? kNoisyBase : kQuietBase) + level * factor;
  const bool draw = markers_.load() && yuy2 != nullptr;
  const uint32_t marker = noisy ? kMarkerNoisy : kMarkerQuiet;
  const int cols = BlockMapColumns(width);

  const size_t blocks = regions->blocks.size();
  for (size_t i = 0; i < blocks; ++i) {
    const uint8_t region = regions->blocks[i];
    if (region == kNoMotionRegion || map[i] <= threshold) continue;
    if (counters_[region] < kMaxMotionBlockCount) ++counters_[region];
    if (draw) {
      DrawMotionMarker(yuy2, width, height, int(i % cols) * kBlockSize, int(i / cols) * kBlockSize,
                       marker);
    }
  }
}

bool MotionDetector::TakeReport(uint32_t frame_number, int frame_rate, MotionReport* report) {
  if (!frame_map_) return false;
  const int regions = int(frame_map_->regions.size());
  int moving = 0;
  for (int i = 0; i < regions; ++i) moving += counters_[i] > 0;
  if (moving < 1) return false;
  if (int64_t(frame_number) - int64_t(last_report_frame_) <= frame_rate / 3) return false;
  last_report_frame_ = frame_number;
  if (report != nullptr) {
    report->fill(0);
    (*report)[0] = uint8_t(regions);
    (*report)[1] = uint8_t(moving);
    std::copy(counters_.begin(), counters_.begin() + regions, report->begin() + 2);
  }
  return true;
}

}  // namespace encoril
