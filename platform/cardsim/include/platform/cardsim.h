// The simulated SAA713x capture-card set: configuration, time and
// observation, for tests and for the demo host.
//
// The simulator stands in for the capture cards, their kernel driver and the
// device set-up interface (platform/setupapi.h, platform/device_io.h). The
// board library reaches it only through those calls and through the register
// windows the driver maps at open; what is declared here is for whoever sets
// the stage (a test, the demo host) and watches it.
//
// State is process-wide. Without a configuration call, the first enumeration
// loads the settings file named by the environment variable DVR_CARDSIM, else
// "CardSim.ini" in the program folder, else sets up one board in slot 1 with
// four SAA7134 chips.
//
// Time: by default a simulator thread runs the field clocks of the open chips
// from the platform clock (platform/clock.h; real time unless a test made it
// fake), 50 fields a second for the 50-Hz standards and 59.94 for the others.
// In manual timing nothing moves until DvrCardSimStep.
#pragma once

#include "platform/cardsim_api.h"
#include "platform/types.h"

#ifdef __cplusplus
extern "C" {
#endif

// --- Register windows --------------------------------------------------
// Register windows are plain memory: the chip samples them at every field and
// interrupt. A write to the GPIO registers (0x1B0 to 0x1B7) has to be seen at
// once, as the chip's bus cycle is, so whoever writes registers through a
// mapped window calls this after each write (any register; it also feeds the
// register write log). Addresses outside every window are ignored.
DVR_CARDSIM_API void DvrRegisterWindowWritten(volatile void* address, DWORD width);

// --- Configuration -----------------------------------------------------
// Removes every board, closes every device handle and device set, frees all
// driver memory, stops the simulator thread and zeroes the counters. The
// timing mode and the clock stay as they are.
DVR_CARDSIM_API void DvrCardSimReset(void);

// A board in a PCI slot (the device's user-interface number). slot < 0: the
// board's functions report no user-interface number. Returns the board id
// (0, 1, ...) or -1.
DVR_CARDSIM_API int DvrCardSimAddBoard(int slot);

// A PCI function on a board: 0x7130 (SAA7130, no audio), 0x7134 (SAA7134) or
// any other device id (listed, never a capture chip to the library). Returns
// the chip id (0, 1, ... over all boards, in the order added; enumeration
// lists the functions in this order) or -1.
DVR_CARDSIM_API int DvrCardSimAddChip(int board, DWORD deviceId, int bus, int device, int function);

// The board's own location (its bridge), answered by QueryBoardLocation, and
// the board's PCI configuration bytes (256). By default a board sits at its
// first chip's location and its configuration has cache line size 8 and
// latency timer 0x20.
DVR_CARDSIM_API BOOL DvrCardSimSetBoardLocation(int board, int bus, int device, int function);
DVR_CARDSIM_API BOOL DvrCardSimSetBoardConfig(int board, DWORD offset, const void* bytes, DWORD length);
DVR_CARDSIM_API BOOL DvrCardSimGetBoardConfig(int board, DWORD offset, void* bytes, DWORD length);

// A function's PCI configuration bytes (256; ids, class and subsystem are
// filled in and read-only to the driver commands).
DVR_CARDSIM_API BOOL DvrCardSimSetChipConfig(int chip, DWORD offset, const void* bytes, DWORD length);
DVR_CARDSIM_API BOOL DvrCardSimGetChipConfig(int chip, DWORD offset, void* bytes, DWORD length);

// Replaces the hardware id property (a REG_MULTI_SZ list given as one text
// with '\n' between entries); NULL restores the standard text. For tests of
// malformed ids.
DVR_CARDSIM_API BOOL DvrCardSimSetHardwareId(int chip, const char* text);
DVR_CARDSIM_API BOOL DvrCardSimSetSubsystem(int chip, DWORD subsystem);

// Camera signal on one of the chip's four inputs (all present by default).
DVR_CARDSIM_API BOOL DvrCardSimSetSignal(int chip, int input, BOOL present);

// Picture source of an input.
#define DVR_SIM_SCENE_ROOM 0    // still room with people and objects moving (default)
#define DVR_SIM_SCENE_STREET 1  // busy street: drifting background, many movers, noise
#define DVR_SIM_SCENE_BARS 2    // colour bars, no motion
#define DVR_SIM_SCENE_CLIP 3    // raw YUV clip, looped at 25 frames a second
#define DVR_SIM_CLIP_YUYV 0     // packed 4:2:2, Y0 U Y1 V
#define DVR_SIM_CLIP_I420 1     // planar 4:2:0, Y then U then V
DVR_CARDSIM_API BOOL DvrCardSimSetPicture(int chip, int input, int scene);
// Loads a raw clip (frames of width x height) for an input and selects it.
DVR_CARDSIM_API BOOL DvrCardSimSetClip(int chip, int input, const char* path, int width, int height, int format);

// Offset of the chip's field clock, in microseconds (0 to one frame).
DVR_CARDSIM_API BOOL DvrCardSimSetFieldPhase(int chip, DWORD microseconds);

// Levels of the GPIO lines seen as inputs (lines 25 and 26 are the I2C bus and
// come from it). Default: all 1.
DVR_CARDSIM_API BOOL DvrCardSimSetGpioInputs(int chip, DWORD levels);
// The 24C02 EEPROM at I2C address 0xA0 on the chip's GPIO bus (present by
// default, filled with 0xFF).
DVR_CARDSIM_API BOOL DvrCardSimSetEeprom(int chip, BOOL present, const BYTE* bytes, DWORD length);
DVR_CARDSIM_API BOOL DvrCardSimGetEeprom(int chip, BYTE* bytes, DWORD length);

// Injected faults.
#define DVR_SIM_FAULT_CREATE_FILE 1   // CreateFile on the chip's path fails
#define DVR_SIM_FAULT_COMMAND 2       // driver command `arg` fails (0xFFFFFFFF: every command)
#define DVR_SIM_FAULT_EMPTY_WINDOW 3  // Open gives window `arg` (0..4) id 0
#define DVR_SIM_FAULT_DMA_ERROR 4     // the next `arg` video captures end in a DMA error
#define DVR_SIM_FAULT_NO_STREAM_BLOCK 5  // MapStreamBlock gives 0
#define DVR_SIM_FAULT_NO_DEVICE_SET 6    // (chip -1) SetupDiGetClassDevs fails
DVR_CARDSIM_API BOOL DvrCardSimSetFault(int chip, DWORD fault, DWORD arg);
DVR_CARDSIM_API BOOL DvrCardSimClearFaults(int chip);

// Loads a settings file (see CardSim.ini in the documentation of the demo);
// replaces the whole configuration. FALSE when the file cannot be read or
// describes nothing.
DVR_CARDSIM_API BOOL DvrCardSimLoadSettings(const char* path);

DVR_CARDSIM_API int DvrCardSimChipCount(void);

// --- Time ---------------------------------------------------------------
#define DVR_SIM_TIMING_THREAD 0  // simulator thread on the platform clock
#define DVR_SIM_TIMING_MANUAL 1  // only DvrCardSimStep moves the chips
DVR_CARDSIM_API void DvrCardSimSetTiming(int mode);
// Manual timing: runs every field and audio block due in the next `ms`
// milliseconds, on the calling thread, then returns.
DVR_CARDSIM_API BOOL DvrCardSimStep(DWORD ms);

// --- Observation --------------------------------------------------------
typedef struct DvrCardSimCounts {
  LONG deviceHandles;   // open CreateFile handles
  LONG openFunctions;   // functions opened by command 0 and not closed
  LONG deviceSets;      // SetupDiGetClassDevs sets not destroyed
  LONG streamBlocks;    // mapped status blocks
  LONG irqPrograms;     // installed register programs
  LONG streamEvents;    // stream events held
  LONG dmaRegions;      // command 512 regions not freed (those of closed handles included)
  LONG lockedRegions;   // command 514 regions not unlocked (same)
  DWORD commands;       // commands received
  DWORD failedCommands; // commands answered with failure (unknown ones included)
  DWORD unknownCommands;
} DvrCardSimCounts;
DVR_CARDSIM_API void DvrCardSimGetCounts(DvrCardSimCounts* out);

typedef struct DvrCardSimChipStats {
  DWORD fields;             // fields run while the function was open
  DWORD captures[2];        // completed captures of task A and task B
  DWORD interrupts[2];      // interrupts of the video and the audio part
  DWORD audioBlocks;        // audio blocks written
  DWORD dmaErrors;          // captures or blocks ended by a DMA error
  DWORD lastErrorBits;      // report bits of the last error
  DWORD overruns;           // interrupts that found the event flag still set
  DWORD noSignalFields;     // fields a running task could not capture for lack of signal
  DWORD registerWrites;     // entries ever added to the write log
} DvrCardSimChipStats;
DVR_CARDSIM_API BOOL DvrCardSimGetChipStats(int chip, DvrCardSimChipStats* out);

// Register write log: writes notified through DvrRegisterWindowWritten
// (source 0), masked writes of command 4 (source 1) and the register
// program's writes at interrupts (source 2). The newest 4096 entries are kept.
typedef struct DvrCardSimRegWrite {
  DWORD offset;
  DWORD width;   // bytes
  DWORD value;   // the register's value after the write (width bytes)
  DWORD source;
  DWORD field;   // the chip's field count at the time
} DvrCardSimRegWrite;
DVR_CARDSIM_API DWORD DvrCardSimGetWriteLog(int chip, DvrCardSimRegWrite* out, DWORD max);

// Sampled register history: every 32-bit register word of window 0 whose
// value differed from the previous field's sample. Newest 4096 entries.
typedef struct DvrCardSimRegSample {
  DWORD field;
  DWORD offset;
  DWORD oldValue;
  DWORD newValue;
} DvrCardSimRegSample;
DVR_CARDSIM_API DWORD DvrCardSimGetSampleLog(int chip, DvrCardSimRegSample* out, DWORD max);
DVR_CARDSIM_API void DvrCardSimClearLogs(int chip);

// --- Picture stamp ------------------------------------------------------
// The first line of every captured field starts with a stamp in the luma of
// its first 16 pixels: magic 0x5A 0xA5, capture sequence (32-bit, per task,
// from 1), field count of the chip (32-bit), input, field (1 or 2), task
// (0 A, 1 B), chip id, and a check byte. Exact in the YUV and grey formats.
typedef struct DvrCardSimStamp {
  DWORD sequence;
  DWORD fieldCount;
  DWORD input;
  DWORD field;
  DWORD task;
  DWORD chip;
} DvrCardSimStamp;
// Formats of DvrCardSimReadStamp, as the packed-mode register gives them,
// with the byte swap: UYVY (mode 0), YUYV (mode 0 swapped), Y41P (3), grey (6),
// planar (9, 10: luma plane).
#define DVR_SIM_PIXELS_UYVY 0
#define DVR_SIM_PIXELS_YUYV 1
#define DVR_SIM_PIXELS_Y41P 2
#define DVR_SIM_PIXELS_GREY 3
DVR_CARDSIM_API BOOL DvrCardSimReadStamp(const void* line, int pixels, DvrCardSimStamp* out);

#ifdef __cplusplus
}
#endif
