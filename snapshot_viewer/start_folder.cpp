// Start folder of the picture browser.
#include "start_folder.h"

#include "platform/drives.h"
#include "platform/ini.h"
#include "platform/paths.h"

namespace tindle {

namespace {

// A drive-letter path exists only on a mapped drive; without this check an
// unmapped "D:\..." would be looked up relative to the working folder.
bool FolderExists(const std::string& path) {
  if (path.empty()) return false;
  if (path.size() >= 2 && path[1] == ':' && dvr::DrivePathToLocal(path).empty()) return false;
  return dvr::DirectoryExists(dvr::ResolvePath(path));
}

}  // namespace

std::string StartFolderSetting() {
  const std::string file = dvr::JoinPath(dvr::ProgramFolder(), kSettingsFile);
  const std::string path = dvr::ini::ReadString(file, kPhotoSection, kPhotoPathKey, kDefaultPhotoPath);
  if (FolderExists(path)) return path;
  return kFallbackFolder;
}

}  // namespace tindle
