// The encoder presets as Velkenc flag words. Preset 1 is the fastest, 5 the
// best the governor hands out; 6..9 search harder still.
#include "backends/velkenc_backend.h"

namespace encoril {
namespace {

constexpr PresetFlags kPresets[10] = {
    {0x0, 0x0},  {0x8802, 0x11}, {0xC002, 0x11}, {0x4002, 0x53}, {0x4006, 0x53},
    {0x6, 0x53}, {0x6, 0x853},   {0x6, 0x3053},  {0x6, 0x3853},  {0x8E, 0x3853},
};

}  // namespace

PresetFlags PresetFlagsFor(int preset) {
  if (preset < 0) preset = 0;
  if (preset > 9) preset = 9;
  return kPresets[preset];
}

}  // namespace encoril
