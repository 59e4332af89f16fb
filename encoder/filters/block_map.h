// The block difference map: the system's one measure of change in a picture.
//
// One 16-bit unsigned value per 8x8 luma block, row by row, with no padding:
// entry (column c, row r) of a picture of width W and height H lies at index
// r * BlockMapColumns(W) + c, with BlockMapColumns(W) = W / 8 and
// BlockMapRows(H) = H / 8. A value is the block's sum of absolute luma
// differences against the filter's reference (0 .. 16320), scaled down by the
// strength of the blend the filter chose (see noise_filter.h). Pixels right of
// the last whole block column or below the last whole block row have no entry.
//
// Who touches a map in one frame of the encoder thread:
//   1. the noise filter writes its own map; the thread copies it into its
//      current map (or takes the caller's map that travelled with the frame);
//   2. AnalyseBlockMap() judges the static scene and the noisy mark;
//   3. the motion detector compares entries with its thresholds;
//   4. NextNoiseLevel() picks the next frame's filter strength, then the thread
//      copies the current map into its previous map;
//   5. the overlay sets entries under the date text to kBlockMapForcedChange
//      so that the encoder codes the changing digits;
//   6. the encoder receives the map as its hint.
#pragma once

#include <cstddef>
#include <cstdint>

namespace encoril {

constexpr int kBlockSize = 8;

// What the overlay writes under the date area.
constexpr uint16_t kBlockMapForcedChange = 1500;

constexpr int BlockMapColumns(int width) { return width > 0 ? width / kBlockSize : 0; }
constexpr int BlockMapRows(int height) { return height > 0 ? height / kBlockSize : 0; }
constexpr size_t BlockMapEntries(int width, int height) {
  return size_t(BlockMapColumns(width)) * size_t(BlockMapRows(height));
}

// Change figures of one frame's map, as the encoder thread's static-scene
// judgement and the motion detector need them.
struct BlockMapAnalysis {
  int change_count = 30;  // the frame's "B"; 30 is the figure of an unanalysed frame
  bool noisy = false;
  bool is_static() const { return change_count < 2; }
};

// Counts the entries above 320, 448 and 944 and derives the change count and
// the noisy mark. Called by the encoder thread once per analysed frame, on its
// current map, before motion detection.
BlockMapAnalysis AnalyseBlockMap(const uint16_t* map, size_t entries);

// The noise level (0..3) the next filtered frame uses, from this frame's map
// and the previous frame's map (both width x height in the layout above).
// Called by the encoder thread after motion detection; the thread then copies
// `current` into `previous` itself. A level outside 0..3 is taken as the
// nearest valid one.
int NextNoiseLevel(int level, const uint16_t* current, const uint16_t* previous, int width,
                   int height);

}  // namespace encoril
