// The library's settings: its sections of "SysConfig\TvCard.Ext" in the
// program folder, the per-channel defaults chosen by the channel count, and
// the system's language.
#pragma once

#include <string>

namespace grabon {

constexpr int kFormatYuy2 = 1024;
constexpr int kFormatY41p = 2048;

constexpr const char* kSettingsFile = "SysConfig\\TvCard.Ext";

struct CaptureSettings {
  int board_format = kFormatY41p;
  int audio_block_length = 480;
  int safe = 0;
  int pci = 0;
};

// Reads the sections for a set of channel_count channels from file
// (program-folder-relative, found case-insensitively).
CaptureSettings ReadCaptureSettings(const std::string& file, int channel_count);

// A row of the defaults by channel count.
struct ChannelDefaults {
  int max_channels;  // the row serves counts up to this
  int capture_width, capture_height;
  int preview_width, preview_height;
  int capture_rate, board_rate;
};

const ChannelDefaults& DefaultsForChannelCount(int channel_count);

// Language id of the system's locale: 2052 Simplified Chinese, 1028
// Traditional Chinese, 1033 otherwise.
int SystemDefaultLanguageId();

}  // namespace grabon
