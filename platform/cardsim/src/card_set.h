// The process-wide state of the simulated card set: boards, chips, device
// handles, driver memory and counters, all under one lock. The simulator
// thread, the driver commands, the enumeration and the register hook take it
// for each piece of work, so a command never sees a field half done. The
// lock is not recursive: while it is held, nothing calls the public calls of
// platform/cardsim.h, platform/setupapi.h or platform/device_io.h, which
// take it.
//
// The operations on that state that card_set.cpp implements are declared
// here too; each other unit declares its own in a header of its name.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bus_memory.h"
#include "eeprom.h"
#include "platform/cardsim.h"
#include "platform/setupapi.h"
#include "scene.h"

namespace dvr::cardsim {

constexpr uint32_t kWindowCount = 5;
constexpr uint32_t kWindowLength = 0x1000;
constexpr uint32_t kStatusBlockLength = 0x1000;
constexpr uint32_t kConfigLength = 256;
constexpr uint32_t kInputs = 4;
constexpr size_t kLogLimit = 4096;

struct Board {
  int slot = 1;
  int bus = -1, device = -1, function = -1;  // location; -1 = the first chip's
  std::array<uint8_t, kConfigLength> config{};
};

// One stream part of a chip (0 video, 1 audio) as the driver serves it: its
// shared status block, its register program and its wake event.
struct StreamPart {
  uint8_t* block = nullptr;
  bool programInstalled = false;
  std::array<uint32_t, 60> program{};
  HANDLE event = nullptr;
};

// A scaler task (A or B) of the video decoder.
struct VideoTask {
  enum State { kIdle, kArmed, kCapturing, kSkipping };
  State state = kIdle;
  int skipFields = 0;
  int fieldsWanted = 1;
  int fieldsDone = 0;
  uint32_t errorBits = 0;
  uint32_t sequence = 0;  // captures begun
  // Registers latched when a capture begins, so both fields of a frame use
  // the same set-up.
  std::array<uint8_t, 0x40> taskRegs{};
  uint32_t formatMode = 0;
  std::array<uint32_t, 4> dma{};        // base odd, base even, pitch, control of the luma channel
  std::array<uint32_t, 8> chromaDma{};  // channels 4 and 5, for planar formats
  bool planar = false;
  int input = 0;
};

struct AudioEngine {
  bool running = false;
  int buffer = 0;           // 0: the block at 0x260 is filled next, 1: 0x264
  uint64_t nextDueNs = 0;
  uint64_t phase = 0;       // tone sample position
};

struct Chip {
  int id = 0;
  int board = 0;
  uint16_t vendorId = 0x1131;
  uint16_t deviceId = 0x7134;
  uint32_t subsystem = 0x01384E42;
  int bus = 0, device = 0, function = 0;
  std::string hardwareIdOverride;  // empty: the standard text
  bool hardwareIdOverridden = false;
  std::array<uint8_t, kConfigLength> config{};

  std::array<bool, kInputs> signal{true, true, true, true};
  std::array<SceneSource, kInputs> picture{};
  uint32_t fieldPhaseUs = 0;
  uint32_t gpioInputs = 0xFFFFFFFFu;
  Eeprom eeprom;

  // Faults.
  bool failCreateFile = false;
  bool failAllCommands = false;
  std::vector<uint32_t> failCommands;
  int emptyWindow = -1;
  uint32_t dmaErrorsToInject = 0;
  bool noStreamBlock = false;

  // Open state (command 0 to command 1).
  uint64_t openedBy = 0;  // device handle id, 0 = closed
  std::array<uint8_t*, kWindowCount> windows{};
  std::array<uint32_t, kWindowCount> windowIds{};
  std::array<StreamPart, 2> parts;

  // Field engine.
  uint64_t nextFieldNs = 0;
  uint32_t fieldCount = 0;
  int parity = 1;  // parity of the next field
  std::array<VideoTask, 2> tasks;
  AudioEngine audio;
  std::array<uint8_t, 0x400> lastSample{};
  bool haveSample = false;
  uint8_t lastRescan = 0;
  bool busScl = true;  // the I2C bus levels as the EEPROM last saw them
  bool busSda = true;

  DvrCardSimChipStats stats{};
  std::deque<DvrCardSimRegWrite> writeLog;
  std::deque<DvrCardSimRegSample> sampleLog;

  bool IsCaptureChip() const { return deviceId == 0x7130 || deviceId == 0x7134; }
  bool HasAudio() const { return deviceId == 0x7134; }
  uint8_t* Regs() const { return windows[0]; }
};

struct DeviceHandle {
  int chip = -1;
};

struct DeviceSet {
  std::vector<int> chips;  // the functions listed, in order
};

struct Region {
  uint32_t base = 0;
  uint32_t size = 0;
  bool locked = false;  // 514 (caller memory) rather than 512 (driver memory)
  uint64_t owner = 0;   // device handle id; 0 after that handle closed
  std::vector<uint32_t> busPages;
};

struct CardSet {
  std::mutex mu;
  // Held (before `mu`) while the configuration of first use loads, so that
  // the callers that need a configured set wait for it (settings_file.h).
  std::mutex loading;
  bool configured = false;
  std::vector<Board> boards;
  std::vector<std::unique_ptr<Chip>> chips;
  std::map<uint64_t, DeviceHandle> handles;
  uint64_t nextHandle = 1;
  std::map<uintptr_t, std::unique_ptr<DeviceSet>> sets;
  std::map<uint32_t, Region> regions;  // by base address
  BusSpace bus;
  bool failDeviceSet = false;
  DvrCardSimCounts counts{};

  int timing = DVR_SIM_TIMING_THREAD;
  uint64_t manualNs = 0;
  bool threadRunning = false;
  bool threadStop = false;

  Chip* FindChip(int id) {
    return id >= 0 && id < static_cast<int>(chips.size()) ? chips[id].get() : nullptr;
  }
};

CardSet& Sim();
// Ends the function's open state: windows unmapped, parts released, DMA of
// its regions cut off. Called by command 1 and when its handle closes.
void CloseFunction(CardSet& s, Chip& c);
void SetDefaultChipConfig(Chip& c);
void SetDefaultBoardConfig(Board& b);
void AddToWriteLog(Chip& c, uint32_t offset, uint32_t width, uint32_t source);

// Thread-local last error of the set-up calls.
void SetLastErrorCode(uint32_t code);
uint32_t LastErrorCode();

// Register access on a window (little-endian, any alignment, racing with the
// library's plain accesses as the hardware does).
uint32_t ReadReg32(const uint8_t* regs, uint32_t offset);
uint16_t ReadReg16(const uint8_t* regs, uint32_t offset);
uint8_t ReadReg8(const uint8_t* regs, uint32_t offset);
void WriteReg32(uint8_t* regs, uint32_t offset, uint32_t value);
void WriteReg8(uint8_t* regs, uint32_t offset, uint8_t value);

}  // namespace dvr::cardsim
