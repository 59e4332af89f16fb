// Reading and writing the settings files through the private-profile layer.
#include "settings.h"

#include <sys/stat.h>

#include <algorithm>

#include "platform/ini.h"
#include "platform/paths.h"

namespace lumora {

std::string ProgramFile(const std::string& relative) { return dvr::ResolvePath(relative); }

// Addresses are stored as key names, the form WriteAddressSection writes, so the keys are read and
// not their values. A flag is on for any nonzero number, and backup is the one flag that is on
// when its key is missing.
Settings LoadSettings() {
  const std::string ini = ProgramFile(kLumoraIni);
  Settings s;
  s.servers = dvr::ini::KeyNames(ini, kServerSection);
  s.centers = dvr::ini::KeyNames(ini, kCenterSection);
  s.client_mode = dvr::ini::ReadInt(ini, "PlayMode", "Client", 0) != 0;
  s.atm = dvr::ini::ReadInt(ini, "PlayMode", "ATM", 0) != 0;
  s.set_color = dvr::ini::ReadInt(ini, "PlayMode", "SetColor", 0) != 0;
  s.overlay = dvr::ini::ReadInt(ini, "PlayMode", "Overlay", 0) != 0;
  s.base_port = dvr::ini::ReadInt(ini, "Default", "Port", kDefaultBasePort);
  s.open_file_mode = dvr::ini::ReadInt(ini, "Default", "OpenFileMode", 0) != 0;
  s.backup = dvr::ini::ReadInt(ini, "Default", "Backup", 1) != 0;
  s.max_view_index = dvr::ini::ReadInt(ini, "Default", "MaxView", 0);
  return s;
}

std::vector<std::string> RememberAddress(std::vector<std::string> list, const std::string& text) {
  auto known = std::find(list.begin(), list.end(), text);
  if (known != list.end()) {
    // Moves the known entry to the front and keeps the order of the others: a, b, c with c used
    // becomes c, a, b.
    std::rotate(list.begin(), known, known + 1);
    return list;
  }
  // Cutting to 9 first makes room, so 12 old addresses and a new one leave 10.
  if (list.size() >= kRememberedAddresses) list.resize(kRememberedAddresses - 1);
  list.insert(list.begin(), text);
  return list;
}

void WriteAddressSection(const char* section, const std::vector<std::string>& list) {
  const std::string ini = ProgramFile(kLumoraIni);
  // Without this, addresses that fell off the list would stay in the file, and old keys could keep
  // their former places.
  dvr::ini::DeleteSection(ini, section);
  for (const std::string& item : list) dvr::ini::WriteString(ini, section, item, "");
}

void WriteMaxView(int index) { dvr::ini::WriteInt(ProgramFile(kLumoraIni), "Default", "MaxView", index); }

void MakeSettingsWritable() {
  const std::string ini = ProgramFile(kLumoraIni);
  struct stat st{};
  // A file that is not there yet fails stat and is left alone; the other permission bits are kept.
  if (::stat(ini.c_str(), &st) == 0 && !(st.st_mode & S_IWUSR)) ::chmod(ini.c_str(), st.st_mode | S_IWUSR);
}

std::string LoadPhotoPath() {
  return dvr::ini::ReadString(ProgramFile(kSysSetFile), "Photo Options", "SavePhotoPath", "C:\\VARaruv");
}

std::string VideoFilesPath() {
  // The value starts with a backslash because RecordFolder joins it straight onto "X:".
  return dvr::ini::ReadString(ProgramFile(kSysSetFile), "Record Options", "VideoFilesPath", "\\VideoFiles");
}

int PictureSizeClass(int width, int height) {
  // Must come first, since the height test below would turn 704 x 576 into class 0. Of the rest,
  // 704 x 288 is class 1, while 352 x 288 and 640 x 400 are class 0.
  if (width >= 640 && height >= 480) return 2;
  if (width < 640 || height > 288) return 0;
  return 1;
}

int LoadPictureSizeClass() {
  const std::string file = ProgramFile(kProfileFile);
  // A missing size reads as 0 and so ends in class 0.
  return PictureSizeClass(dvr::ini::ReadInt(file, "4 Chn Options", "Width_H_P_0", 0),
                          dvr::ini::ReadInt(file, "4 Chn Options", "Height_H_P_0", 0));
}

}  // namespace lumora
