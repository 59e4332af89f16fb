// What the drive box, the folder list and the file list show. Folders are
// named as the recorder names them, by drive letter ("C:\Pics\Day1"); the
// drive map (platform/drives.h) says which folder on this machine each letter
// stands for.
#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace tindle {

struct DriveEntry {
  char letter = 0;
  QString label;
  QString folder;  // the local folder the letter stands for
};

struct FolderPlace {
  char drive = 0;
  QStringList components;  // below the drive's root, in display spelling
  QString local;           // the folder on this machine
};

std::vector<DriveEntry> DriveEntries();

// "c: LABEL", as the drive box lists a drive.
QString DriveText(const DriveEntry& drive);

// A drive-letter path ("D:\VARaruv", "C:") as a place; nothing when the
// letter is not mapped or the folder does not exist.
std::optional<FolderPlace> PlaceOf(const QString& windows_path);
// The place of a local folder below a mapped drive; nothing otherwise.
std::optional<FolderPlace> PlaceOfLocal(const QString& local);
// "C:\Pics\Day1".
QString WindowsPath(const FolderPlace& place);

// Sub-folders and picture files of a local folder, sorted by name without
// regard to case; file names match the picture mask without regard to case.
QStringList SubFolders(const QString& local);
QStringList PictureFiles(const QString& local);

}  // namespace tindle
