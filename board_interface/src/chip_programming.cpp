/*
 * Translates standard, format, size and picture settings into register writes, keeping no state
 * outside the chip. Order matters where functions write the same registers: picture controls
 * follow the standard, which overwrites all of 0x109, and the window start overrides follow the
 * scaler, which writes the standard's own starts.
 */
#include "chip_programming.h"

#include <algorithm>
#include <cstdlib>

#include "frame_buffer.h"

namespace corvak {
namespace {

uint32_t TaskBase(int task) { return task == kTaskB ? 0x80 : 0x40; }

// Low byte first: 713 (0x02C9) is written as 0xC9, then 0x02. Bits above the sixteenth are
// dropped.
void Write16(RegisterWindow& w, uint32_t offset, int value) {
  w.WriteByte(offset, uint8_t(value & 0xFF));
  w.WriteByte(offset + 1, uint8_t((value >> 8) & 0xFF));
}

}  // namespace

void ProgramStandard(RegisterWindow& w, int code) {
  bool auto_detect = false;
  const StandardRow& row = StandardOfCode(code, &auto_detect);
  uint8_t luma = row.luma, chroma1 = row.chroma1, gain = row.gain;
  // StandardOfCode supplies the PAL row here, so in effect only gain changes, from 0x2A to 0xAA.
  if (auto_detect) {
    // A code of no row of its own: the decoder finds the standard itself.
    luma = uint8_t((luma | 0x40) & ~0x20);
    chroma1 = uint8_t(chroma1 & ~0x06);
    gain = uint8_t(gain | 0x80);
  }
  w.WriteByte(0x000, row.timing);
  w.WriteByte(0x108, uint8_t(row.sync | 0x80));
  w.WriteByte(0x110, row.chroma2);
  w.WriteByte(0x117, row.gate);
  w.WriteByte(0x109, luma);
  w.WriteByte(0x10E, chroma1);
  w.WriteByte(0x10F, gain);
}

const FormatRow* ProgramFormat(RegisterWindow& w, int task, int code) {
  const FormatRow* row = FormatOfCode(code);
  if (!row) return nullptr;
  uint32_t t = TaskBase(task);
  w.WriteByte(task == kTaskB ? 0x302 : 0x300, row->mode);
  RegisterField(&w, uint8_t(t + 2)).Update(0x3F, (row->flags & kFormatYuv) ? 3 : 1);
  // This register has no task offset, so the last format programmed on either task decides its
  // value.
  w.WriteDword(0x2A0, (row->flags & kFormatPlanar) ? 0x08070503u : 0x08070707u);
  return row;
}

void ProgramScaler(RegisterWindow& w, int task, const StandardRow& s, int width, int height, bool interlaced) {
  // Both sizes are divisors below.
  if (width <= 0 || height <= 0) return;
  uint32_t t = TaskBase(task);
  Write16(w, t + 0x14, s.h_start);
  Write16(w, t + 0x16, s.h_stop);
  Write16(w, t + 0x18, s.v_start);
  Write16(w, t + 0x1A, s.v_stop);
  Write16(w, t + 0x08, s.vbi_start);
  Write16(w, t + 0x0A, s.vbi_stop);
  w.WriteWord(t + 0x0C, 320);
  w.WriteWord(t + 0x0E, 16);
  int span = s.h_stop - s.h_start + 1;
  // Whole-number reduction comes first and the fine step does the rest, with 1024 meaning 1:1. A
  // PAL span of 704 at width 320 gives prescale 2 and increment 1126; at width 352 the increment
  // is exactly 1024.
  int prescale = std::max(span / width, 1);
  int increment = span * 1024 / prescale / width;
  if (const PrescalerRow* row = PrescalerOf(prescale)) {
    w.WriteByte(t + 0x20, row->factor);
    w.WriteByte(t + 0x21, row->length);
    w.WriteByte(t + 0x22, uint8_t(row->level_bit * 8 + row->dc_gain));
    // Times 5 repeats a two-bit value in both halves of the nibble: 2 becomes 0x0A.
    RegisterField(&w, uint8_t(t + 0x23)).Update(0x0F, uint8_t(row->prefilter * 5));
  }
  Write16(w, t + 0x2C, increment);
  // Here too 1024 is 1:1. PAL has 288 lines per field, so height 576 interlaced gives 1024, and
  // height 144 from one field gives 2048.
  int ratio = (2 * (s.v_stop - s.v_start) + 2) * (interlaced ? 2 : 1) * 512 / height;
  Write16(w, t + 0x30, ratio);
  if (ratio >= 2048) {
    w.WriteByte(t + 0x32, 1);
    // The weight shrinks as the ratio grows: 2048 gives 32. The fixed 64 of the other branch is
    // the same quotient at 1024.
    w.WriteByte(t + 0x25, uint8_t(0x10000 / ratio));
    w.WriteByte(t + 0x26, uint8_t(0x10000 / ratio));
  } else {
    w.WriteByte(t + 0x32, 0);
    w.WriteByte(t + 0x25, 64);
    w.WriteByte(t + 0x26, 64);
  }
  w.WriteByte(t + 0x24, 128);
  Write16(w, t + 0x1C, width);
  // The chip counts lines per field, so an interlaced 576 is written as 288.
  Write16(w, t + 0x1E, interlaced ? height / 2 : height);
  for (uint32_t i = 0x34; i <= 0x37; ++i) w.WriteByte(t + i, 0);
}

void ProgramPictureControls(RegisterWindow& w, const VideoBlock& b) {
  w.WriteByte(0x10A, uint8_t(b[kBrightness]));
  w.WriteByte(0x10B, uint8_t(b[kContrast]));
  w.WriteByte(0x10C, uint8_t(b[kSaturation]));
  int hue = 0, aperture = 0;
  MapRange(0, 255, b[kHue], -128, 127, &hue);
  MapRange(0, 255, b[kAperture], 0, 15, &aperture);
  w.WriteByte(0x10D, uint8_t(int8_t(hue)));
  // Replaces only the low nibble, keeping the upper bits ProgramStandard wrote.
  w.WriteByte(0x109, uint8_t((w.ReadByte(0x109) & 0xF0) | (aperture & 0x0F)));
}

void ProgramHorizontalStart(RegisterWindow& w, int h_start) {
  Write16(w, 0x54, h_start);
  Write16(w, 0x94, h_start);
}

void ProgramVerticalStart(RegisterWindow& w, int v_start) {
  Write16(w, 0x58, v_start);
  Write16(w, 0x98, v_start);
}

void SetupTaskDma(RegisterWindow& w, int task, const DmaSetup& d) {
  const FormatRow* format = d.format ? d.format : &YuyvFormat();
  // For planar formats a line is that of the luma plane, one byte per pixel.
  int line = (format->flags & kFormatPlanar) ? d.width : d.pitch;
  uint32_t control = (d.table ? TablePage(*d.table) : 0u) | 0x100000u |
                     ((format->flags & kFormatByteSwap) ? 0x1E00000u : 0xE00000u) |
                     ((format->flags & kFormatWordSwap) ? 0x2000000u : 0u);
  uint32_t base1, pitch;
  // Interlaced capture sets up both tasks whichever one is passed. With a line of 1440 bytes, one
  // field starts at 1440, the other at 0, and both advance by 2880, so their lines interleave.
  if (d.interlaced) {
    w.WriteByte(0x40, 0x0D);
    w.WriteByte(0x41, 2);
    w.WriteByte(0x80, 0x0D);
    w.WriteByte(0x81, 2);
    base1 = uint32_t(line);
    pitch = uint32_t(2 * line);
  } else {
    uint32_t t = TaskBase(task);
    w.WriteByte(t, d.field_select == 1 ? 0x0E : 0x0D);
    w.WriteByte(t + 1, 1);
    base1 = 0;
    pitch = uint32_t(line);
  }
  uint32_t channel = 0x200 + 16u * uint32_t(task);
  w.WriteDword(channel, base1);
  w.WriteDword(channel + 4, 0);
  w.WriteDword(channel + 8, pitch);
  w.WriteDword(channel + 12, control);
}

// Bit 2 of the status is enough by itself. Without it, either low bit counts unless the gain is
// exactly 15, and an all-zero status counts only from gain 15 up: status 1 with gain 3 is a
// signal, with gain 15 it is not.
bool SignalPresent(uint8_t s, uint8_t g) {
  if ((s & 3) == 0 && (s & 4)) return true;
  if ((s & 3) != 0 && (g != 15 || (s & 4))) return true;
  return s == 0 && g >= 15;
}

}  // namespace corvak
