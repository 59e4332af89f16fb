// The simulated SAA713x capture-card set: configuration, time and
// observation, for tests and for the demo host.
//
// The simulator stands in for the capture cards, their kernel driver and the
// device set-up interface (platform/setupapi.h, platform/device_io.h). The
// board library reaches it only through those calls and through the register
// windows the driver maps at open (telling of its writes with
// DvrRegisterWindowWritten); what is declared here is for whoever sets the
// stage (a test, the demo host) and watches it.
//
// State is process-wide. Without a configuration call, the first enumeration
// loads the settings file named by the environment variable DVR_CARDSIM, else
// "CardSim.ini" in the program folder, else sets up one board in slot 1 with
// four SAA7134 chips.
//
// Time: by default a simulator thread runs the field clocks of the open chips
// from the platform clock (platform/clock.h; real time unless a test made it
// fake), 50 fields a second for the 50-Hz standards and 59.94 for the others.
// In manual timing nothing moves until DvrCardSimStep. A fake platform clock
// moves the fields only as a test advances it; a jump of more than 2 s (or
// backwards) restarts the field clocks instead of catching up.
//
// The chip, as simulated (register offsets in window 0):
// - Field clock: 59.94 fields a second when the low three bits of 0x000 are 1
//   (the NTSC timing), else 50; fields alternate 1 and 2, starting with 1
//   after open, shifted by the chip's field phase.
// - Input: the low four bits of 0x102 (0..3; others have no camera). Signal
//   status 0x11E: 0x04 with a camera signal, 0x40 without.
// - Scaler tasks A (0x40..0x7F) and B (0x80..0xBF): window t+0x14..0x1B,
//   output width and lines per field t+0x1C/0x1E, frame word t+1 (skip count
//   times 8 plus 1 or 2 fields), field select t+0 (low bits 1: field 2,
//   otherwise field 1), packed mode 0x300 / 0x302. A capture latches the
//   task's registers at its first field; a two-field capture starts at
//   field 1. After a capture the frame word in force (after the interrupt's
//   writes) says how many frames to skip.
// - DMA channel k at 0x200 + 16k: base for field 1, base for field 2, pitch,
//   control (page-table page in bits 0..19, bit 20 page table on, bit 24
//   byte swap, bit 25 word swap); tasks A and B use channels 0 and 1, planar
//   chroma of task A channels 4 and 5, audio channel 6 (0x260 and 0x264 the
//   two blocks, 0x268 the block length, 0x26C control).
// - Enables: 0x2A8 bit 0 task A, bit 1 task B, bits 4 and 5 planar chroma,
//   bit 6 audio; interrupts 0x2C4 bits 0-1 task A, 2-3 task B, 24-25 audio.
// - At an interrupt: report bits (0x0001 task A or an audio block, 0x0002
//   task B; errors 0x0010 page table not in driver memory, 0x0020 entry
//   naming an unregistered page, 0x0040 transfer past 1024 entries, 0x0080
//   unusable scaler set-up, 0x0100 injected FIFO overflow, 0x0200 audio
//   transfer) are added to 0x2CC and the status block; 0x2B0 bit 0 is set
//   for a task B buffer and cleared for task A; 0x2D0 bit 28 tells the
//   second audio block. A field whose transfer touches any unregistered
//   page writes nothing.
// - Audio: 32 kHz 16-bit stereo, a tone per chip.
// - GPIO: 0x1B0 output enables, 0x1B4 levels, a rise of 0x1B3 bit 7 latches
//   the input lines into 0x1B4; lines 25 (clock) and 26 (data) are an
//   open-drain I2C bus with a 24C02 EEPROM at 0xA0.
#pragma once

#include "platform/cardsim_api.h"
#include "platform/types.h"

#ifdef __cplusplus
extern "C" {
#endif

// --- Configuration -----------------------------------------------------
// Removes every board, closes every device handle and device set, frees all
// driver memory, stops the simulator thread and zeroes the counters. The
// timing mode and the clock stay as they are. Register windows and status
// blocks go with their functions, so no library may still be using the card
// set (call it after the board library's shut-down).
DVR_CARDSIM_API void DvrCardSimReset(void);

// As DvrCardSimReset, and the next use configures the set again as a fresh
// process does (settings file or default set).
DVR_CARDSIM_API void DvrCardSimUnconfigure(void);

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

// Loads a settings file (program-folder-relative or absolute) and replaces
// the whole configuration. FALSE when the file cannot be read or describes
// no chip. The file:
//   [CardSim]
//   Timing=thread            ; or manual
//   Boards=1
//   [Board1]
//   Slot=1                   ; -1: no slot number reported
//   Location=1,8,0           ; the board's own bus, device, function (optional)
//   CacheLine=8              ; board configuration bytes 12 and 13
//   Latency=32
//   Chips=2
//   [Board1.Chip1]
//   DeviceId=0x7134          ; 0x7130, 0x7134 or any other id
//   Bus=2                    ; default: 2 + board index
//   Device=5                 ; default: chip index
//   Function=0
//   Subsystem=0x01384E42
//   FieldPhase=0             ; microseconds
//   Signal=1,1,1,1           ; inputs 0 to 3
//   Picture=room,street,bars,room
//   Clip=clip.yuv            ; a raw clip for input ClipInput
//   ClipSize=352x288
//   ClipFormat=yuyv          ; or i420
//   ClipInput=0
//   Eeprom=0123456789ABCDEF  ; hex bytes from address 0
//   FailCreateFile=0
//   FailCommand=262          ; a command number, or -1 for every command
//   EmptyWindow=-1
//   DmaErrors=0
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
// Both logs copy out the oldest kept entries first; with out null they give
// the number kept.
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
