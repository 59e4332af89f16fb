// The card set's state and the configuration and observation calls of
// platform/cardsim.h.

#include "card_set.h"

#include <cstring>

#include "chip.h"
#include "field_clock.h"
#include "platform/device_io.h"
#include "platform/kernel.h"
#include "platform/low_memory.h"
#include "settings_file.h"

namespace dvr::cardsim {

// Keeps one process-wide card set and lets a caller build it, steer it and watch it. Boards and
// chips are added first and then addressed by the index returned, and signals, pictures, faults
// and configuration bytes change what the field engine and the driver side do with them. Calls
// that touch the set take its lock themselves, while the helpers they share expect it to be held.
// Register writes come in through the window hook, which logs them and passes GPIO writes on to
// the chip.
CardSet& Sim() {
  // Never destroyed: the simulator thread and late callers may outlive
  // static destruction.
  static CardSet* s = new CardSet;
  return *s;
}

namespace {
thread_local uint32_t t_lastError = 0;

// Copied in the host's byte order through memcpy, so the target needs no alignment.
void PutU16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }
void PutU32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

// Drops entries from the front, the oldest ones: with a limit of 4096, the 4097th entry pushes out
// the first.
template <typename T>
void Trim(std::deque<T>& d) {
  while (d.size() > kLogLimit) d.pop_front();
}
}  // namespace

void SetLastErrorCode(uint32_t code) { t_lastError = code; }
uint32_t LastErrorCode() { return t_lastError; }

uint8_t ReadReg8(const uint8_t* regs, uint32_t offset) {
  // The library touches the same memory with plain accesses, so each byte is loaded atomically but
  // without any ordering against other bytes.
  return __atomic_load_n(regs + offset, __ATOMIC_RELAXED);
}
uint16_t ReadReg16(const uint8_t* regs, uint32_t offset) {
  return static_cast<uint16_t>(ReadReg8(regs, offset) | (ReadReg8(regs, offset + 1) << 8));
}
uint32_t ReadReg32(const uint8_t* regs, uint32_t offset) {
  uint32_t v = 0;
  // Starts at the highest byte, so bytes 78 56 34 12 in memory give 0x12345678.
  for (int i = 3; i >= 0; --i) v = (v << 8) | ReadReg8(regs, offset + i);
  return v;
}
void WriteReg8(uint8_t* regs, uint32_t offset, uint8_t value) {
  __atomic_store_n(regs + offset, value, __ATOMIC_RELAXED);
}
void WriteReg32(uint8_t* regs, uint32_t offset, uint32_t value) {
  for (int i = 0; i < 4; ++i) WriteReg8(regs, offset + i, static_cast<uint8_t>(value >> (8 * i)));
}

// Wipes the whole space and rebuilds it from id, device id and subsystem, so those fields must be
// set before the call and any bytes written earlier are lost.
void SetDefaultChipConfig(Chip& c) {
  c.config.fill(0);
  uint8_t* p = c.config.data();
  PutU16(p + 0, c.vendorId);
  PutU16(p + 2, c.deviceId);
  PutU16(p + 4, 0x0006);  // memory space, bus master
  PutU16(p + 6, 0x0290);
  p[8] = 0x01;            // revision
  p[9] = 0x00;
  p[10] = 0x80;           // multimedia controller, other
  p[11] = 0x04;
  p[12] = 0x08;
  p[13] = 0x40;
  // Each chip gets its own 4 KiB base address: chip 2 shows 0xE0002000.
  PutU32(p + 0x10, 0xE0000000u + uint32_t(c.id) * 0x1000u);
  PutU32(p + 0x2C, c.subsystem);
  // Interrupt lines run from 10 to 15 and then repeat, so chips 1 and 7 both show 11.
  p[0x3C] = static_cast<uint8_t>(10 + c.id % 6);
  p[0x3D] = 0x01;
}

void SetDefaultBoardConfig(Board& b) {
  b.config.fill(0);
  uint8_t* p = b.config.data();
  PutU16(p + 0, 0x104C);  // a PCI bridge on the card
  PutU16(p + 2, 0xAC28);
  p[10] = 0x04;
  p[11] = 0x06;
  p[12] = 0x08;
  p[13] = 0x20;
}

// The value is read back from the window, not passed in, so this must run after the write has
// landed. A closed chip has no window and logs nothing. Source 0 marks a write reported by the
// window hook, 2 one made by an interrupt's register program.
void AddToWriteLog(Chip& c, uint32_t offset, uint32_t width, uint32_t source) {
  if (!c.Regs()) return;
  DvrCardSimRegWrite e{};
  e.offset = offset;
  e.width = width;
  e.value = width == 1 ? ReadReg8(c.Regs(), offset) : width == 2 ? ReadReg16(c.Regs(), offset) : ReadReg32(c.Regs(), offset);
  e.source = source;
  e.field = c.fieldCount;
  c.writeLog.push_back(e);
  Trim(c.writeLog);
  ++c.stats.registerWrites;
}

// Needs the lock held. A function that is not open returns at once, so closing twice cannot lower
// the counters twice. Statistics, logs and the field count survive the close.
void CloseFunction(CardSet& s, Chip& c) {
  if (!c.openedBy) return;
  for (StreamPart& part : c.parts) {
    if (part.block) {
      DvrFreeLow(part.block);
      --s.counts.streamBlocks;
    }
    if (part.programInstalled) --s.counts.irqPrograms;
    if (part.event) --s.counts.streamEvents;
    part = StreamPart{};
  }
  // Clearing window 0 makes Regs() null, which the write hook and the write log test before
  // touching registers.
  for (uint8_t*& w : c.windows) {
    if (w) DvrFreeLow(w);
    w = nullptr;
  }
  c.windowIds.fill(0);
  c.tasks = {};
  c.audio = AudioEngine{};
  c.haveSample = false;
  // NextChipEvent reports no event for a chip with no opener, so this is cleared before the clock
  // thread is updated.
  c.openedBy = 0;
  --s.counts.openFunctions;
  UpdateClockThread(s);
}

}  // namespace dvr::cardsim

using namespace dvr::cardsim;

namespace {

// Frees everything the driver holds (lock held).
void ReleaseAll(CardSet& s) {
  for (auto& c : s.chips) CloseFunction(s, *c);
  // Locked regions are the caller's own memory, so only their registration is dropped. Driver
  // memory is freed here, while the map still holds its addresses.
  for (auto& [base, r] : s.regions)
    if (!r.locked) DvrFreeLow(reinterpret_cast<void*>(uintptr_t(r.base)));
  s.regions.clear();
  // Without this, bus addresses would still translate to the memory just freed.
  s.bus.Clear();
  s.handles.clear();
  s.sets.clear();
}

// Needs the lock held, and the pointer is good only that long, since a reset destroys the chips.
Chip* ChipOrNull(int id) { return Sim().FindChip(id); }

// How many entries `log` holds when `out` is null; else the first `max` of
// them (or all) copied to `out`, and how many that was.
template <typename Entry>
DWORD CopyLog(const std::deque<Entry>& log, Entry* out, DWORD max) {
  if (!out) return static_cast<DWORD>(log.size());
  DWORD n = 0;
  for (const auto& e : log) {
    // Tested before copying, so a max of 0 writes nothing. The log may have grown since a sizing
    // call, and this bound keeps the copy within the caller's array.
    if (n == max) break;
    out[n++] = e;
  }
  return n;
}

}  // namespace

DWORD DvrSetupLastError(void) { return LastErrorCode(); }

// Works in two locked spans, because the lock is not recursive and stopping the clock thread takes
// it. Functions are closed before the thread stops, and the chips are destroyed only after it has.
void DvrCardSimReset(void) {
  CardSet& s = Sim();
  {
    std::lock_guard<std::mutex> lock(s.mu);
    ReleaseAll(s);
  }
  StopClockThread(s);  // takes the lock itself, to let the thread finish
  std::lock_guard<std::mutex> lock(s.mu);
  s.boards.clear();
  s.chips.clear();
  s.counts = DvrCardSimCounts{};
  s.failDeviceSet = false;
  // The empty set counts as configured; DvrCardSimUnconfigure clears the flag afterwards.
  s.configured = true;
}

void DvrCardSimUnconfigure(void) {
  // The reset takes the lock itself, so it must finish before the lock is taken here.
  DvrCardSimReset();
  std::lock_guard<std::mutex> lock(Sim().mu);
  Sim().configured = false;
}

// Returns the new board's index, or -1 once there are 64. Its location stays at -1 until it is
// set.
int DvrCardSimAddBoard(int slot) {
  CardSet& s = Sim();
  std::lock_guard<std::mutex> lock(s.mu);
  s.configured = true;
  if (s.boards.size() >= 64) return -1;
  Board b;
  b.slot = slot;
  SetDefaultBoardConfig(b);
  s.boards.push_back(b);
  return static_cast<int>(s.boards.size()) - 1;
}

int DvrCardSimAddChip(int board, DWORD deviceId, int bus, int device, int function) {
  CardSet& s = Sim();
  std::lock_guard<std::mutex> lock(s.mu);
  if (board < 0 || board >= static_cast<int>(s.boards.size())) return -1;
  // These are the PCI ranges: 8 bits of bus, 5 of device and 3 of function.
  if (bus < 0 || bus > 255 || device < 0 || device > 31 || function < 0 || function > 7 || deviceId > 0xFFFF) return -1;
  if (s.chips.size() >= 128) return -1;
  auto c = std::make_unique<Chip>();
  // The id equals the index the chip is about to get in the list, which FindChip relies on.
  c->id = static_cast<int>(s.chips.size());
  c->board = board;
  c->deviceId = static_cast<uint16_t>(deviceId);
  c->bus = bus;
  c->device = device;
  c->function = function;
  // Varies the scenes between chips: chip 0 shows the street on input 2, chip 1 on input 1, chip 2
  // on inputs 0 and 3.
  for (uint32_t i = 0; i < kInputs; ++i) c->picture[i].kind = (c->id + i) % 3 == 2 ? DVR_SIM_SCENE_STREET : DVR_SIM_SCENE_ROOM;
  SetDefaultChipConfig(*c);
  s.chips.push_back(std::move(c));
  return static_cast<int>(s.chips.size()) - 1;
}

BOOL DvrCardSimSetBoardLocation(int board, int bus, int device, int function) {
  CardSet& s = Sim();
  std::lock_guard<std::mutex> lock(s.mu);
  if (board < 0 || board >= static_cast<int>(s.boards.size())) return FALSE;
  if (bus < 0 || bus > 255 || device < 0 || device > 31 || function < 0 || function > 7) return FALSE;
  Board& b = s.boards[board];
  b.bus = bus;
  b.device = device;
  b.function = function;
  return TRUE;
}

namespace {
BOOL CopyConfig(uint8_t* space, DWORD offset, void* bytes, DWORD length, bool write) {
  // The offset is checked first so that the subtraction cannot wrap. At offset 250 a length of 6
  // fits and 7 is refused; offset 256 is refused even with length 0.
  if (!bytes || offset >= kConfigLength || length > kConfigLength - offset) return FALSE;
  if (write)
    std::memcpy(space + offset, bytes, length);
  else
    std::memcpy(bytes, space + offset, length);
  return TRUE;
}
}  // namespace

BOOL DvrCardSimSetBoardConfig(int board, DWORD offset, const void* bytes, DWORD length) {
  CardSet& s = Sim();
  std::lock_guard<std::mutex> lock(s.mu);
  if (board < 0 || board >= static_cast<int>(s.boards.size())) return FALSE;
  // The const is cast away only to share CopyConfig, which just reads from the buffer when writing
  // to the space.
  return CopyConfig(s.boards[board].config.data(), offset, const_cast<void*>(bytes), length, true);
}

BOOL DvrCardSimGetBoardConfig(int board, DWORD offset, void* bytes, DWORD length) {
  CardSet& s = Sim();
  std::lock_guard<std::mutex> lock(s.mu);
  if (board < 0 || board >= static_cast<int>(s.boards.size())) return FALSE;
  return CopyConfig(s.boards[board].config.data(), offset, bytes, length, false);
}

// Changes the raw bytes only: the chip's own device id and subsystem fields keep their values.
BOOL DvrCardSimSetChipConfig(int chip, DWORD offset, const void* bytes, DWORD length) {
  std::lock_guard<std::mutex> lock(Sim().mu);
  Chip* c = ChipOrNull(chip);
  return c ? CopyConfig(c->config.data(), offset, const_cast<void*>(bytes), length, true) : FALSE;
}

BOOL DvrCardSimGetChipConfig(int chip, DWORD offset, void* bytes, DWORD length) {
  std::lock_guard<std::mutex> lock(Sim().mu);
  Chip* c = ChipOrNull(chip);
  return c ? CopyConfig(c->config.data(), offset, bytes, length, false) : FALSE;
}

BOOL DvrCardSimSetHardwareId(int chip, const char* text) {
  std::lock_guard<std::mutex> lock(Sim().mu);
  Chip* c = ChipOrNull(chip);
  if (!c) return FALSE;
  // The flag records whether a text was given, which keeps an empty text distinct from null.
  c->hardwareIdOverridden = text != nullptr;
  c->hardwareIdOverride = text ? text : "";
  return TRUE;
}

BOOL DvrCardSimSetSubsystem(int chip, DWORD subsystem) {
  std::lock_guard<std::mutex> lock(Sim().mu);
  Chip* c = ChipOrNull(chip);
  if (!c) return FALSE;
  c->subsystem = subsystem;
  // Keeps the copy in configuration space in step with the field.
  std::memcpy(c->config.data() + 0x2C, &subsystem, 4);
  return TRUE;
}

// Read at the start of each field, so a signal lost between the two fields of a frame abandons
// that capture.
BOOL DvrCardSimSetSignal(int chip, int input, BOOL present) {
  std::lock_guard<std::mutex> lock(Sim().mu);
  Chip* c = ChipOrNull(chip);
  if (!c || input < 0 || input >= static_cast<int>(kInputs)) return FALSE;
  c->signal[input] = present != FALSE;
  return TRUE;
}

BOOL DvrCardSimSetPicture(int chip, int input, int scene) {
  std::lock_guard<std::mutex> lock(Sim().mu);
  Chip* c = ChipOrNull(chip);
  if (!c || input < 0 || input >= static_cast<int>(kInputs)) return FALSE;
  if (scene < DVR_SIM_SCENE_ROOM || scene > DVR_SIM_SCENE_CLIP) return FALSE;
  // A clip scene needs a clip loaded earlier. Choosing another scene keeps the clip, so it can be
  // selected again without reloading.
  if (scene == DVR_SIM_SCENE_CLIP && !c->picture[input].clip) return FALSE;
  c->picture[input].kind = scene;
  return TRUE;
}

BOOL DvrCardSimSetClip(int chip, int input, const char* path, int width, int height, int format) {
  if (!path) return FALSE;
  auto clip = LoadClip(path, width, height, format);  // outside the lock: may read a large file
  std::lock_guard<std::mutex> lock(Sim().mu);
  Chip* c = ChipOrNull(chip);
  // Everything is checked before the picture is touched, so a failed load leaves the previous
  // scene in place.
  if (!c || !clip || input < 0 || input >= static_cast<int>(kInputs)) return FALSE;
  c->picture[input].clip = clip;
  c->picture[input].kind = DVR_SIM_SCENE_CLIP;
  return TRUE;
}

// StartChipClock adds the phase to the first field's time and later fields step on from there: at
// 50 fields a second, 5000 puts the first field 25 ms after the start.
BOOL DvrCardSimSetFieldPhase(int chip, DWORD microseconds) {
  std::lock_guard<std::mutex> lock(Sim().mu);
  Chip* c = ChipOrNull(chip);
  if (!c || microseconds > 40000) return FALSE;
  c->fieldPhaseUs = microseconds;
  return TRUE;
}

BOOL DvrCardSimSetGpioInputs(int chip, DWORD levels) {
  std::lock_guard<std::mutex> lock(Sim().mu);
  Chip* c = ChipOrNull(chip);
  if (!c) return FALSE;
  c->gpioInputs = levels;
  return TRUE;
}

BOOL DvrCardSimSetEeprom(int chip, BOOL present, const BYTE* bytes, DWORD length) {
  std::lock_guard<std::mutex> lock(Sim().mu);
  Chip* c = ChipOrNull(chip);
  // Null bytes are accepted only with length 0, which allows changing presence without supplying
  // contents.
  if (!c || length > 256 || (length && !bytes)) return FALSE;
  c->eeprom.present = present != FALSE;
  c->eeprom.Reset();
  if (length) std::memcpy(c->eeprom.bytes().data(), bytes, length);
  return TRUE;
}

BOOL DvrCardSimGetEeprom(int chip, BYTE* bytes, DWORD length) {
  std::lock_guard<std::mutex> lock(Sim().mu);
  Chip* c = ChipOrNull(chip);
  if (!c || !bytes || length > 256) return FALSE;
  std::memcpy(bytes, c->eeprom.bytes().data(), length);
  return TRUE;
}

BOOL DvrCardSimSetFault(int chip, DWORD fault, DWORD arg) {
  CardSet& s = Sim();
  std::lock_guard<std::mutex> lock(s.mu);
  // This fault belongs to the whole set, so it is handled before the chip lookup and the chip
  // number is ignored.
  if (fault == DVR_SIM_FAULT_NO_DEVICE_SET) {
    s.failDeviceSet = arg != 0;
    return TRUE;
  }
  Chip* c = ChipOrNull(chip);
  if (!c) return FALSE;
  switch (fault) {
    case DVR_SIM_FAULT_CREATE_FILE:
      c->failCreateFile = arg != 0;
      return TRUE;
    case DVR_SIM_FAULT_COMMAND:
      // All ones fails every command; other values add to a list, so several commands can be made
      // to fail by repeated calls.
      if (arg == 0xFFFFFFFFu)
        c->failAllCommands = true;
      else
        c->failCommands.push_back(arg);
      return TRUE;
    case DVR_SIM_FAULT_EMPTY_WINDOW:
      if (arg >= kWindowCount) return FALSE;
      c->emptyWindow = static_cast<int>(arg);
      return TRUE;
    case DVR_SIM_FAULT_DMA_ERROR:
      // Replaces the count rather than adding to it. Each finished video capture uses one up, so 3
      // marks the next three with an overflow error.
      c->dmaErrorsToInject = arg;
      return TRUE;
    case DVR_SIM_FAULT_NO_STREAM_BLOCK:
      c->noStreamBlock = arg != 0;
      return TRUE;
    default:
      return FALSE;
  }
}

BOOL DvrCardSimClearFaults(int chip) {
  std::lock_guard<std::mutex> lock(Sim().mu);
  // A negative chip clears only the set-wide fault and leaves the faults of each chip alone.
  if (chip < 0) {
    Sim().failDeviceSet = false;
    return TRUE;
  }
  Chip* c = ChipOrNull(chip);
  if (!c) return FALSE;
  c->failCreateFile = c->failAllCommands = c->noStreamBlock = false;
  c->failCommands.clear();
  c->emptyWindow = -1;
  c->dmaErrorsToInject = 0;
  return TRUE;
}

int DvrCardSimChipCount(void) {
  CardSet& s = Sim();
  // Called before taking the lock, because loading holds its own mutex, which comes before this
  // one in the lock order.
  EnsureConfigured(s);
  std::lock_guard<std::mutex> lock(s.mu);
  return static_cast<int>(s.chips.size());
}

void DvrCardSimGetCounts(DvrCardSimCounts* out) {
  if (!out) return;
  CardSet& s = Sim();
  std::lock_guard<std::mutex> lock(s.mu);
  *out = s.counts;
  out->dmaRegions = out->lockedRegions = 0;
  // The region counts are not kept up to date in the counters but tallied here from the map.
  for (const auto& [base, r] : s.regions) ++(r.locked ? out->lockedRegions : out->dmaRegions);
}

BOOL DvrCardSimGetChipStats(int chip, DvrCardSimChipStats* out) {
  std::lock_guard<std::mutex> lock(Sim().mu);
  Chip* c = ChipOrNull(chip);
  if (!c || !out) return FALSE;
  *out = c->stats;
  return TRUE;
}

DWORD DvrCardSimGetWriteLog(int chip, DvrCardSimRegWrite* out, DWORD max) {
  std::lock_guard<std::mutex> lock(Sim().mu);
  Chip* c = ChipOrNull(chip);
  // An unknown chip gives 0, the same as an empty log.
  if (!c) return 0;
  return CopyLog(c->writeLog, out, max);
}

DWORD DvrCardSimGetSampleLog(int chip, DvrCardSimRegSample* out, DWORD max) {
  std::lock_guard<std::mutex> lock(Sim().mu);
  Chip* c = ChipOrNull(chip);
  if (!c) return 0;
  return CopyLog(c->sampleLog, out, max);
}

// The last register sample is kept, so the next field still logs changes against it, and the write
// counter in the statistics goes on.
void DvrCardSimClearLogs(int chip) {
  std::lock_guard<std::mutex> lock(Sim().mu);
  Chip* c = ChipOrNull(chip);
  if (!c) return;
  c->writeLog.clear();
  c->sampleLog.clear();
}

// Gathers the first 16 luma samples of a field's top line, where CaptureField puts the stamp, and
// parses them. The line must hold 32 bytes for UYVY, 31 for YUYV, 24 for Y41P or 16 for grey. When
// parsing fails, the output is left untouched.
BOOL DvrCardSimReadStamp(const void* line, int pixels, DvrCardSimStamp* out) {
  if (!line || !out) return FALSE;
  const uint8_t* p = static_cast<const uint8_t*>(line);
  uint8_t luma[16];
  for (int i = 0; i < 16; ++i) {
    switch (pixels) {
      case DVR_SIM_PIXELS_UYVY:
        luma[i] = p[i * 2 + 1];
        break;
      case DVR_SIM_PIXELS_YUYV:
        luma[i] = p[i * 2];
        break;
      case DVR_SIM_PIXELS_Y41P: {
        // Y41P packs 8 pixels into 12 bytes with the luma unevenly spaced: sample 9 is entry 1 of
        // the second group, byte 12 + 3 = 15.
        static const int kPos[8] = {1, 3, 5, 7, 8, 9, 10, 11};
        luma[i] = p[(i / 8) * 12 + kPos[i % 8]];
        break;
      }
      case DVR_SIM_PIXELS_GREY:
        luma[i] = p[i];
        break;
      default:
        return FALSE;
    }
  }
  StampFields f;
  if (!ParseStamp(luma, &f)) return FALSE;
  out->sequence = f.sequence;
  out->fieldCount = f.fieldCount;
  out->input = f.input;
  out->field = f.field;
  out->task = f.task;
  out->chip = f.chip;
  return TRUE;
}

// To be called after the write, since the log reads the value back. An address outside the open
// chips' windows is ignored.
void DvrRegisterWindowWritten(volatile void* address, DWORD width) {
  if (!address || (width != 1 && width != 2 && width != 4)) return;
  CardSet& s = Sim();
  std::lock_guard<std::mutex> lock(s.mu);
  uintptr_t a = reinterpret_cast<uintptr_t>(const_cast<void*>(address));
  for (auto& c : s.chips) {
    uint8_t* regs = c->Regs();
    if (!regs) continue;
    uintptr_t base = reinterpret_cast<uintptr_t>(regs);
    // The whole write must lie inside the window, not just its first byte.
    if (a < base || a + width > base + kWindowLength) continue;
    uint32_t offset = static_cast<uint32_t>(a - base);
    // Logged before the GPIO step, which may replace the status register with latched input levels
    // and so hide what was written.
    AddToWriteLog(*c, offset, width, 0);
    // True when the write overlaps the mode or status register, 0x1B0 to 0x1B7: four bytes at
    // 0x1AE do, two bytes there end just short.
    if (offset < 0x1B8 && offset + width > 0x1B0) OnGpioWrite(*c, offset, width);
    return;
  }
}
