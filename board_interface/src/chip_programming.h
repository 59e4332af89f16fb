// What the capture sources write into an SAA713x chip: video standard,
// output format and scaler of a task (A at 0x40, B at 0x80), picture
// controls, window start overrides and a task's DMA channel. Plain register
// writes through window 0; the registers several tasks share (0x2A8, 0x2C4,
// 0x004) are changed by the sources under the device's lock.
#pragma once

#include <cstdint>

#include "chip_tables.h"
#include "driver_packets.h"
#include "params.h"
#include "register_window.h"

namespace corvak {

constexpr int kTaskA = 0;
constexpr int kTaskB = 1;

// Lines of one field as the chip counts them: 240 for code 1, 288 otherwise.
inline int ChipFieldLines(int standard) { return standard == 1 ? 240 : 288; }
// Frames of the chip's frame-selection cycle.
inline int CycleFrames(int standard) { return standard == 1 ? 30 : 25; }
// Both fields of a frame are captured.
inline bool Interlaced(int standard, int height, int interlace_force) {
  return height > ChipFieldLines(standard) || interlace_force != 0;
}

void ProgramStandard(RegisterWindow& w, int code);
// The format row now in force on the task; null (registers untouched) for
// a code without a row.
const FormatRow* ProgramFormat(RegisterWindow& w, int task, int code);
void ProgramScaler(RegisterWindow& w, int task, const StandardRow& standard, int width, int height, bool interlaced);
// Brightness, contrast, saturation, hue and luma aperture (words 4 to 8).
void ProgramPictureControls(RegisterWindow& w, const VideoBlock& block);
// Horizontal and vertical window starts of both tasks.
void ProgramHorizontalStart(RegisterWindow& w, int h_start);
void ProgramVerticalStart(RegisterWindow& w, int v_start);

struct DmaSetup {
  const DmaRegion* table;
  int height, width, pitch;
  bool interlaced;
  int field_select;
  const FormatRow* format;
};
void SetupTaskDma(RegisterWindow& w, int task, const DmaSetup& setup);

// Whether the decoder reports a signal (status 0x11E, chroma gain 0x10F).
bool SignalPresent(uint8_t status, uint8_t gain);

}  // namespace corvak
