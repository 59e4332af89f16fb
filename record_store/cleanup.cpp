#include "cleanup.h"

#include <fcntl.h>
#include <unistd.h>

#include "platform/clock.h"
#include "record_drives.h"
#include "record_name.h"
#include "store_fs.h"

namespace filvane {

namespace {

// Nesting below a day folder that cleanup still descends into.
constexpr int kMaxDepth = 32;

std::string TodayFolderName() {
  SYSTEMTIME now;
  GetLocalTime(&now);
  return dvr::DayFolderName(now);
}

bool OpenRoot(const Settings& settings, char letter, bool make, RecordRoot* root) {
  dvr::Drive drive;
  if (!letter || !dvr::FindDrive(letter, &drive)) return false;
  return OpenRecordRoot(drive, settings.record_folder, make, root);
}

// Removes one entry below the folder `name` of `parent`, or the folder
// itself when nothing in it can go and it is empty. True when something
// was deleted or removed, or the host's callback answered 0.
bool DeleteOneEntry(const Settings& settings, const DirFd& parent, const std::string& name,
                    const std::string& letter_folder, int depth) {
  DirFd dir = OpenChildDir(parent, name, false);
  if (!dir.ok()) return false;
  for (const std::string& entry : ListNames(dir)) {
    struct stat st;
    if (!StatEntry(dir, entry, &st)) continue;
    if (S_ISDIR(st.st_mode)) {
      // A folder that cannot be emptied now waits for a later call; it is
      // never offered to the callback or deleted as a file.
      if (depth < kMaxDepth && DeleteOneEntry(settings, dir, entry, letter_folder + "\\" + entry, depth + 1))
        return true;
      continue;
    }
    FileClaim claim;
    if (S_ISREG(st.st_mode) && !claim.Claim(dir, entry)) continue;  // being written, or unreadable
    if (settings.del_callback && settings.del_callback(letter_folder.c_str(), entry.c_str()) == 0) return true;
    // A link goes as a link; its target is never touched.
    if (unlinkat(dir.get(), entry.c_str(), 0) == 0) return true;
  }
  return unlinkat(parent.get(), name.c_str(), AT_REMOVEDIR) == 0;
}

}  // namespace

bool MakeDayFolders(const Settings& settings, char letter) {
  RecordRoot root;
  if (!OpenRoot(settings, letter, true, &root)) return false;
  DirFd day = OpenOrMakeChildDir(root.fd, TodayFolderName());
  if (!day.ok()) return false;
  for (int ch = 1; ch <= settings.channel_count; ++ch)
    if (!OpenOrMakeChildDir(day, dvr::ChannelFolderName(ch)).ok()) return false;
  return true;
}

DayFolder FindOldestDayFolder(const Settings& settings, const char* letters, int first, int last) {
  DayFolder oldest;
  oldest.name = TodayFolderName();
  if (!letters) return oldest;
  oldest.letter = UpperLetter(letters[0]);
  if (first < 0) return oldest;
  for (int i = first; i <= last; ++i) {
    char letter = UpperLetter(letters[i]);
    if (!letter) break;
    RecordRoot root;
    if (!OpenRoot(settings, letter, false, &root)) continue;
    for (const std::string& name : ListNames(root.fd)) {
      if (name >= oldest.name) break;  // sorted: nothing after this is older
      if (!dvr::ParseDayFolderName(name) || !IsRealDir(root.fd, name)) continue;
      oldest.name = name;
      oldest.letter = letter;
      break;
    }
  }
  return oldest;
}

bool DeleteOldestDay(const Settings& settings, const char* letters, int first, int last) {
  if (!letters || first < 0) return false;
  DayFolder oldest = FindOldestDayFolder(settings, letters, first, last);
  RecordRoot root;
  if (!OpenRoot(settings, oldest.letter, false, &root)) return false;
  const std::string day_path = root.letter_path + "\\" + oldest.name;
  bool deleted = false, removed = false;
  {
    DirFd day = OpenChildDir(root.fd, oldest.name, false);
    if (!day.ok()) return false;
    for (int ch = 1; ch <= settings.channel_count; ++ch) {
      std::string name = dvr::ChannelFolderName(ch);
      if (!IsRealDir(day, name)) continue;
      if (unlinkat(day.get(), name.c_str(), AT_REMOVEDIR) == 0) {
        removed = true;
        continue;
      }
      if (DeleteOneEntry(settings, day, name, day_path + "\\" + name, 1)) deleted = true;
    }
  }
  if (deleted) return true;
  return DeleteOneEntry(settings, root.fd, oldest.name, day_path, 0) || removed;
}

}  // namespace filvane
