// The three settings files the client reads: its own "Lumora.ini" beside the
// program, and the recorder installation's "SysConfig\SysSet.ext" and
// "SysConfig\ProFile0.ext". Only SaveSettings writes, and only Lumora.ini.
#pragma once

#include <string>
#include <vector>

namespace lumora {

inline constexpr const char* kLumoraIni = "Lumora.ini";
inline constexpr const char* kSysSetFile = "SysConfig\\SysSet.ext";
inline constexpr const char* kProfileFile = "SysConfig\\ProFile0.ext";
inline constexpr const char* kServerSection = "NetVicinage";
inline constexpr const char* kCenterSection = "Kelvaro";
inline constexpr int kDefaultBasePort = 5050;
inline constexpr size_t kRememberedAddresses = 10;

struct Settings {
  std::vector<std::string> servers;  // newest first
  std::vector<std::string> centers;
  bool client_mode = false;
  bool atm = false;
  bool set_color = false;
  bool overlay = false;
  int base_port = kDefaultBasePort;
  bool open_file_mode = false;
  bool backup = true;
  int max_view_index = 0;  // 0 = 4, 1 = 9, 2 = 16
};

// Absolute path of a file of the program folder.
std::string ProgramFile(const std::string& relative);

Settings LoadSettings();

// The remembered list after `text` was used: a known text moves to the
// front; a new one goes first with at most 9 older ones behind it.
std::vector<std::string> RememberAddress(std::vector<std::string> list, const std::string& text);

// Rewrites the section with the list as keys with empty values, in order.
void WriteAddressSection(const char* section, const std::vector<std::string>& list);
void WriteMaxView(int index);
// A read-only Lumora.ini would lose the save; the owner's write bit is set.
void MakeSettingsWritable();

// Snapshot folder, "C:\VARaruv" when the file or key is missing.
std::string LoadPhotoPath();
// Record directory below each drive root, read anew at each use.
std::string VideoFilesPath();

// 0, 1 or 2 from the profile's main picture size.
int PictureSizeClass(int width, int height);
int LoadPictureSizeClass();

}  // namespace lumora
