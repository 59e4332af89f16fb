// Settings and defaults. The board format defaults by channel count only
// when the whole VF section is missing; the PCI switch is read only from an
// existing PCI section, else it follows SAFE and the channel count.

#include "capture_settings.h"

#include <cstdlib>
#include <cstring>

#include "platform/ini.h"

namespace grabon {
namespace {

const ChannelDefaults kDefaults[] = {
    {4, 352, 288, 352, 288, 25, 25},  {8, 352, 288, 320, 240, 20, 25},  {12, 320, 240, 240, 192, 15, 25},
    {16, 320, 240, 208, 168, 10, 25}, {24, 288, 208, 160, 120, 10, 20}, {1 << 30, 288, 208, 160, 120, 10, 15},
};

}  // namespace

CaptureSettings ReadCaptureSettings(const std::string& file, int channel_count) {
  CaptureSettings s;
  if (dvr::ini::SectionExists(file, "VF")) {
    s.board_format = dvr::ini::ReadInt(file, "VF", "FORMAT", kFormatY41p);
  } else {
    s.board_format = channel_count <= 4 ? kFormatYuy2 : kFormatY41p;
  }
  s.audio_block_length = dvr::ini::ReadInt(file, "AFORMAT", "LEN", 480);
  s.safe = dvr::ini::ReadInt(file, "SAFE", "ON", 0);
  if (dvr::ini::SectionExists(file, "PCI")) {
    s.pci = dvr::ini::ReadInt(file, "PCI", "ON", 0);
  } else {
    s.pci = (s.safe == 1 || channel_count >= 8) ? 1 : 0;
  }
  return s;
}

const ChannelDefaults& DefaultsForChannelCount(int channel_count) {
  for (const ChannelDefaults& row : kDefaults) {
    if (channel_count <= row.max_channels) return row;
  }
  return kDefaults[sizeof(kDefaults) / sizeof(kDefaults[0]) - 1];
}

int SystemDefaultLanguageId() {
  const char* names[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
  for (const char* name : names) {
    const char* value = std::getenv(name);
    if (!value || !*value) continue;
    if (std::strncmp(value, "zh_CN", 5) == 0 || std::strncmp(value, "zh_SG", 5) == 0) return 2052;
    if (std::strncmp(value, "zh_", 3) == 0) return 1028;
    return 1033;
  }
  return 1033;
}

}  // namespace grabon
