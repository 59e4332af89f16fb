// The settings of "SysConfig\TvCard.Ext" and the defaults by channel count.

#include <gtest/gtest.h>

#include <string>

#include "capture_settings.h"
#include "platform/paths.h"
#include "testkit.h"

namespace grabon::test {
namespace {

// One settings file and channel count, with the values that must be read from them.
struct SettingsCase {
  const char* file_text;  // null: no file
  int channels;
  int format, pci, safe, audio_length;
};

TEST(CaptureSettings, FormatAndPciSwitchFollowTheSectionsAndTheChannelCount) {
  // Without a file the format changes between 4 and 5 channels and the PCI switch between 7 and 8.
  // An empty [VF] key still gives Y41P at 4 channels, where no section gives YUY2. [SAFE] turns
  // PCI on at 7 channels, but an explicit [PCI] ON=0 wins over both it and the 8-channel default.
  const SettingsCase kCases[] = {
      {nullptr, 4, kFormatYuy2, 0, 0, 480},
      {nullptr, 5, kFormatY41p, 0, 0, 480},
      {nullptr, 7, kFormatY41p, 0, 0, 480},
      {nullptr, 8, kFormatY41p, 1, 0, 480},
      {"[SAFE]\nON=1\n", 7, kFormatY41p, 1, 1, 480},
      {"[VF]\nOTHER=1\n", 4, kFormatY41p, 0, 0, 480},     // section without the key
      {"[VF]\nFORMAT=1024\n", 16, kFormatYuy2, 1, 0, 480},
      {"[PCI]\nON=0\n[SAFE]\nON=1\n", 8, kFormatY41p, 0, 1, 480},
      {"[PCI]\n", 2, kFormatYuy2, 0, 0, 480},
      {"[AFORMAT]\nLEN=960\n", 1, kFormatYuy2, 0, 0, 960},
  };
  for (const SettingsCase& c : kCases) {
    // A new home for each case, so that no file is left over from the case before.
    dvr::testkit::TempHome home;
    if (c.file_text) {
      ASSERT_TRUE(dvr::MakeDirectories(home.File("SysConfig")));
      ASSERT_TRUE(dvr::testkit::WriteFile(home.File("SysConfig/TvCard.ext"), c.file_text));
    }
    const CaptureSettings s = ReadCaptureSettings(kSettingsFile, c.channels);
    const std::string what = std::string(c.file_text ? c.file_text : "(no file)") + " N=" + std::to_string(c.channels);
    EXPECT_EQ(s.board_format, c.format) << what;
    EXPECT_EQ(s.pci, c.pci) << what;
    EXPECT_EQ(s.safe, c.safe) << what;
    EXPECT_EQ(s.audio_block_length, c.audio_length) << what;
  }
}

// The same kSettingsFile must find each spelling of folder and file. FORMAT=1024 asks for YUY2
// where 8 channels alone would give Y41P, so a file that was not found fails the check.
TEST(CaptureSettings, TheFileNameIsFoundWhateverItsCase) {
  for (const char* name : {"SysConfig/TvCard.Ext", "SysConfig/TvCard.ext", "sysconfig/TVCARD.EXT"}) {
    dvr::testkit::TempHome home;
    const std::string path = home.File(name);
    ASSERT_TRUE(dvr::MakeDirectories(path.substr(0, path.rfind('/'))));
    ASSERT_TRUE(dvr::testkit::WriteFile(path, "[VF]\nFORMAT=1024\n"));
    EXPECT_EQ(ReadCaptureSettings(kSettingsFile, 8).board_format, kFormatYuy2) << name;
  }
}

TEST(CaptureSettings, DefaultsByChannelCount) {
  // The rows stand in pairs, the first and last channel count tested of each band. From 17
  // channels on only the board rate still changes: 20 up to 24 channels, 15 from 25.
  const struct {
    int channels, cw, ch, pw, ph, rate, board_rate;
  } kRows[] = {
      {1, 352, 288, 352, 288, 25, 25},   {4, 352, 288, 352, 288, 25, 25},   {5, 352, 288, 320, 240, 20, 25},
      {8, 352, 288, 320, 240, 20, 25},   {9, 320, 240, 240, 192, 15, 25},   {12, 320, 240, 240, 192, 15, 25},
      {13, 320, 240, 208, 168, 10, 25},  {16, 320, 240, 208, 168, 10, 25},  {17, 288, 208, 160, 120, 10, 20},
      {24, 288, 208, 160, 120, 10, 20},  {25, 288, 208, 160, 120, 10, 15},  {64, 288, 208, 160, 120, 10, 15},
  };
  for (const auto& r : kRows) {
    const ChannelDefaults& d = DefaultsForChannelCount(r.channels);
    EXPECT_EQ(d.capture_width, r.cw) << r.channels;
    EXPECT_EQ(d.capture_height, r.ch) << r.channels;
    EXPECT_EQ(d.preview_width, r.pw) << r.channels;
    EXPECT_EQ(d.preview_height, r.ph) << r.channels;
    EXPECT_EQ(d.capture_rate, r.rate) << r.channels;
    EXPECT_EQ(d.board_rate, r.board_rate) << r.channels;
  }
}

}  // namespace
}  // namespace grabon::test
