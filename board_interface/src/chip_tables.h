// The SAA713x chip's tables: video standards, output formats, horizontal
// prescaler rows and the 60-word interrupt-time register programs that the
// sources install with driver commands 5 and 7.
#pragma once

#include <cstdint>

namespace corvak {

struct StandardRow {
  const char* name;
  uint64_t id;
  uint8_t sync, luma, chroma1, gain, chroma2, gate;
  uint16_t h_start, h_stop, v_start, v_stop, vbi_start, vbi_stop;
  uint8_t timing;
};

// Format row flags.
constexpr uint32_t kFormatByteSwap = 0x1;
constexpr uint32_t kFormatWordSwap = 0x2;
constexpr uint32_t kFormatYuv = 0x4;
constexpr uint32_t kFormatPlanar = 0x8;
constexpr uint32_t kFormatChromaSwapped = 0x10;

struct FormatRow {
  const char* name;
  char fourcc[5];
  uint8_t bits;
  uint8_t mode;
  uint8_t shift_x, shift_y;
  uint8_t flags;
};

struct PrescalerRow {
  uint8_t factor, length, level_bit, dc_gain, prefilter;
};

// The row of a standard code. Codes without a row of their own get the
// first row set up for the chip's automatic detection (auto_detect true).
const StandardRow& StandardOfCode(int code, bool* auto_detect);
// The row of a format code of the interface, or null.
const FormatRow* FormatOfCode(int code);
const FormatRow& YuyvFormat();
// The prescaler row of factor p (1..10), or null.
const PrescalerRow* PrescalerOf(int factor);

// Register programs.
enum class ProgramKind { kVideo, kField2, kAudio };
// Fills the 60 words for sub-device index, window base and kind; install
// true for command 5, false for command 7.
void RegisterProgramWords(ProgramKind kind, bool install, uint32_t sub_device, uint32_t window_base,
                          uint32_t words[60]);

}  // namespace corvak
