// The card set from a settings file (its format is described with
// DvrCardSimLoadSettings in platform/cardsim.h), for the demo host, and the
// default set when nothing configured the simulator.

#include "settings_file.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ini.h"
#include "platform/paths.h"

using namespace dvr::cardsim;

namespace {

std::string Read(const std::string& file, const std::string& section, const char* key, const char* def = "") {
  return dvr::ini::ReadString(file, section, key, def);
}

// Base 0 lets strtol take "0x7134" as hexadecimal, "12" as decimal and "010" as octal 8. Trailing
// text is ignored, so "12 ms" gives 12, while a missing key or text that starts with no number
// gives `def`.
long Number(const std::string& file, const std::string& section, const char* key, long def) {
  std::string v = Read(file, section, key);
  if (v.empty()) return def;
  char* end = nullptr;
  long n = std::strtol(v.c_str(), &end, 0);
  return end == v.c_str() ? def : n;
}

// Splits at commas and drops spaces. Empty items are kept, because the callers use an item's
// position as the input number: "bars, ,street" gives "bars", "" and "street".
std::vector<std::string> List(const std::string& text) {
  std::vector<std::string> out;
  std::string cur;
  for (char ch : text) {
    if (ch == ',') {
      out.push_back(cur);
      cur.clear();
    } else if (ch != ' ') {
      cur.push_back(ch);
    }
  }
  // The last item has no comma after it. "1," still yields a second, empty item, while an empty
  // text yields an empty list.
  if (!cur.empty() || !out.empty()) out.push_back(cur);
  return out;
}

// Matches the exact lower-case names; an unknown name falls back to the room and is not reported.
int SceneByName(const std::string& name) {
  if (name == "street" || name == "busy") return DVR_SIM_SCENE_STREET;
  if (name == "bars") return DVR_SIM_SCENE_BARS;
  return DVR_SIM_SCENE_ROOM;
}

// The default address keeps the chips of a board apart: board 1 with index 2 gives bus 3, device
// 2, function 0.
void LoadChip(const std::string& file, const std::string& section, int board, int index) {
  long deviceId = Number(file, section, "DeviceId", 0x7134);
  long bus = Number(file, section, "Bus", 2 + board);
  long device = Number(file, section, "Device", index);
  long function = Number(file, section, "Function", 0);
  int chip = DvrCardSimAddChip(board, DWORD(deviceId), int(bus), int(device), int(function));
  if (chip < 0) return;
  // -1 marks a missing key, so that 0 can still be set as a subsystem.
  long subsystem = Number(file, section, "Subsystem", -1);
  if (subsystem >= 0) DvrCardSimSetSubsystem(chip, DWORD(subsystem));
  DvrCardSimSetFieldPhase(chip, DWORD(Number(file, section, "FieldPhase", 0)));
  // Only the exact text "0" turns a signal off. "1,,0" sets inputs 0 and 1 on and input 2 off;
  // inputs past the end of the list are not touched.
  auto signal = List(Read(file, section, "Signal"));
  for (size_t i = 0; i < signal.size() && i < kInputs; ++i)
    DvrCardSimSetSignal(chip, int(i), signal[i] != "0" ? TRUE : FALSE);
  // Here an empty item skips its input: "bars,,street" sets inputs 0 and 2 only.
  auto pictures = List(Read(file, section, "Picture"));
  for (size_t i = 0; i < pictures.size() && i < kInputs; ++i)
    if (!pictures[i].empty()) DvrCardSimSetPicture(chip, int(i), SceneByName(pictures[i]));
  std::string clip = Read(file, section, "Clip");
  if (!clip.empty()) {
    int w = 0, h = 0;
    std::string size = Read(file, section, "ClipSize", "352x288");
    std::sscanf(size.c_str(), "%dx%d", &w, &h);
    int format = Read(file, section, "ClipFormat") == "i420" ? DVR_SIM_CLIP_I420 : DVR_SIM_CLIP_YUYV;
    std::string path = dvr::ResolvePath(clip);
    DvrCardSimSetClip(chip, int(Number(file, section, "ClipInput", 0)), path.c_str(), w, h, format);
  }
  std::string hex = Read(file, section, "Eeprom");
  if (!hex.empty()) {
    std::vector<BYTE> bytes;
    // Two hex digits make a byte, up to 256 bytes. An odd last digit is dropped: "A1B2C" gives A1
    // and B2.
    for (size_t i = 0; i + 1 < hex.size() && bytes.size() < 256; i += 2)
      bytes.push_back(static_cast<BYTE>(std::strtoul(hex.substr(i, 2).c_str(), nullptr, 16)));
    DvrCardSimSetEeprom(chip, TRUE, bytes.data(), DWORD(bytes.size()));
  }
  if (Number(file, section, "FailCreateFile", 0)) DvrCardSimSetFault(chip, DVR_SIM_FAULT_CREATE_FILE, 1);
  // The default is -2 because -1 is itself a value that is passed on, as 0xFFFFFFFF.
  long failCommand = Number(file, section, "FailCommand", -2);
  if (failCommand >= -1) DvrCardSimSetFault(chip, DVR_SIM_FAULT_COMMAND, DWORD(failCommand));
  long empty = Number(file, section, "EmptyWindow", -1);
  if (empty >= 0) DvrCardSimSetFault(chip, DVR_SIM_FAULT_EMPTY_WINDOW, DWORD(empty));
  long dmaErrors = Number(file, section, "DmaErrors", 0);
  if (dmaErrors > 0) DvrCardSimSetFault(chip, DVR_SIM_FAULT_DMA_ERROR, DWORD(dmaErrors));
}

// A missing file returns before the reset and leaves the current set alone. Once the file exists
// the old set is gone, and the result says whether the new one has at least one chip.
bool LoadFile(const std::string& file) {
  if (!dvr::FileExists(file)) return false;
  DvrCardSimReset();
  long boards = Number(file, "CardSim", "Boards", 0);
  // Section names count from 1, while the calls use the index that adding the board returned. At
  // most 64 boards and 32 chips per board are read.
  for (long b = 1; b <= boards && b <= 64; ++b) {
    std::string section = "Board" + std::to_string(b);
    int board = DvrCardSimAddBoard(int(Number(file, section, "Slot", b)));
    // A refused board is skipped together with its chip sections; the boards after it still load.
    if (board < 0) continue;
    auto location = List(Read(file, section, "Location"));
    if (location.size() == 3)
      DvrCardSimSetBoardLocation(board, std::atoi(location[0].c_str()), std::atoi(location[1].c_str()),
                                 std::atoi(location[2].c_str()));
    // Bytes 12 and 13 of PCI configuration space are the cache line size and the latency timer.
    BYTE bytes[2] = {BYTE(Number(file, section, "CacheLine", 8)), BYTE(Number(file, section, "Latency", 0x20))};
    DvrCardSimSetBoardConfig(board, 12, bytes, 2);
    long chips = Number(file, section, "Chips", 1);
    for (long c = 1; c <= chips && c <= 32; ++c)
      LoadChip(file, section + ".Chip" + std::to_string(c), board, int(c - 1));
  }
  std::string timing = Read(file, "CardSim", "Timing", "thread");
  DvrCardSimSetTiming(timing == "manual" ? DVR_SIM_TIMING_MANUAL : DVR_SIM_TIMING_THREAD);
  // Counted under the lock alone: DvrCardSimChipCount would wait for the
  // first-use load that this may be part of.
  CardSet& s = Sim();
  std::lock_guard<std::mutex> lock(s.mu);
  return !s.chips.empty();
}

// The reset also clears what a file without chips left behind, such as boards.
void LoadDefault() {
  DvrCardSimReset();
  int board = DvrCardSimAddBoard(1);
  for (int i = 0; i < 4; ++i) DvrCardSimAddChip(board, 0x7134, 2, i, 0);
}

}  // namespace

namespace dvr::cardsim {

// `loading` is held for the whole load, so a second caller waits here and then finds `configured`
// set. `mu` guards only the flag and is released before the load, whose public calls take it
// themselves.
void EnsureConfigured(CardSet& s) {
  std::lock_guard<std::mutex> first_use(s.loading);
  {
    std::lock_guard<std::mutex> lock(s.mu);
    if (s.configured) return;
    s.configured = true;
  }
  const char* env = std::getenv("DVR_CARDSIM");
  // A variable that is set but empty counts as not set.
  std::string file = env && *env ? std::string(env) : dvr::JoinPath(dvr::ProgramFolder(), "CardSim.ini");
  if (!LoadFile(dvr::ResolvePath(file))) LoadDefault();
}

}  // namespace dvr::cardsim

// FALSE means a null path, a missing file or a file that gave no chip. Unlike first use, this does
// not fall back to the default set.
BOOL DvrCardSimLoadSettings(const char* path) {
  if (!path) return FALSE;
  return LoadFile(dvr::ResolvePath(path)) ? TRUE : FALSE;
}
