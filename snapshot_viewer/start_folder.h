// The folder the picture browser opens at: `SavePhotoPath` of section
// `Photo Options` in "SysSet.ext" beside the program (the viewer's own file,
// not the recorder's SysConfig folder), "D:\VARaruv" by default, and "C:"
// when that folder does not exist. The program only reads the file.
#pragma once

#include <string>

namespace tindle {

inline constexpr const char* kSettingsFile = "SysSet.ext";
inline constexpr const char* kPhotoSection = "Photo Options";
inline constexpr const char* kPhotoPathKey = "SavePhotoPath";
inline constexpr const char* kDefaultPhotoPath = "D:\\VARaruv";
inline constexpr const char* kFallbackFolder = "C:";

// The start folder as the setting names it ("D:\VARaruv", or "C:").
std::string StartFolderSetting();

}  // namespace tindle
