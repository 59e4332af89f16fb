// Drive, folder and file listings of the picture browser.
#include "folder_lists.h"

#include <QDir>
#include <QFileInfo>

#include "picture_file.h"
#include "platform/drives.h"
#include "platform/paths.h"

namespace tindle {

namespace {

// Turns drive-letter paths and local paths into places the form can show, and lists what lies in a
// folder. Both kinds of path end in PlaceUnder, which accepts a folder only when it exists at or
// below a drive's mapped root, then splits what follows the root into components; WindowsPath
// joins those again. SubFolders and PictureFiles share SortedEntries, so their order and case
// handling agree.
QString Clean(const QString& path) { return QDir::cleanPath(path); }

std::optional<FolderPlace> PlaceUnder(const dvr::Drive& drive, const QString& local) {
  const QString root = Clean(QString::fromStdString(drive.folder));
  const QString folder = Clean(local);
  // The slash after the root keeps look-alike siblings out: with root /mnt/d, /mnt/d/Rec passes
  // and /mnt/data does not. A root of "/" already ends in one.
  if (folder != root && !folder.startsWith(root == QLatin1String("/") ? root : root + QLatin1Char('/')))
    return std::nullopt;
  if (!QFileInfo(folder).isDir()) return std::nullopt;
  FolderPlace place;
  place.drive = drive.letter;
  place.local = folder;
  // With root /mnt/d, /mnt/d/Rec/01 leaves "/Rec/01" and so the components Rec and 01; the root
  // itself leaves none.
  const QString rest = folder.mid(root.size());
  place.components = rest.split(QLatin1Char('/'), Qt::SkipEmptyParts);
  return place;
}

QStringList SortedEntries(const QString& local, QDir::Filters filters, const QStringList& masks) {
  QDir dir(local);
  dir.setNameFilters(masks);
  dir.setFilter(filters);  // without QDir::CaseSensitive: masks ignore case
  dir.setSorting(QDir::Name | QDir::IgnoreCase);
  return dir.entryList();
}

}  // namespace

std::vector<DriveEntry> DriveEntries() {
  std::vector<DriveEntry> out;
  for (const dvr::Drive& d : dvr::Drives())
    out.push_back({d.letter, QString::fromStdString(d.label), Clean(QString::fromStdString(d.folder))});
  return out;
}

QString DriveText(const DriveEntry& drive) {
  QString text = QStringLiteral("%1:").arg(QChar(drive.letter).toLower());
  if (!drive.label.isEmpty()) text += QLatin1Char(' ') + drive.label;
  return text;
}

std::optional<FolderPlace> PlaceOf(const QString& windows_path) {
  const std::string path = windows_path.toStdString();
  if (path.size() < 2 || path[1] != ':') return std::nullopt;
  dvr::Drive drive;
  if (!dvr::FindDrive(path[0], &drive)) return std::nullopt;
  return PlaceUnder(drive, QString::fromStdString(dvr::ResolvePath(path)));
}

std::optional<FolderPlace> PlaceOfLocal(const QString& local) {
  // The innermost drive wins when mapped folders nest.
  std::optional<FolderPlace> best;
  size_t best_root = 0;
  for (const dvr::Drive& d : dvr::Drives()) {
    std::optional<FolderPlace> place = PlaceUnder(d, local);
    // The longest mapped folder text wins; on equal lengths the drive listed first stays.
    if (place && (!best || d.folder.size() > best_root)) {
      best = place;
      best_root = d.folder.size();
    }
  }
  return best;
}

QString WindowsPath(const FolderPlace& place) {
  QString path = QStringLiteral("%1:\\").arg(QChar(place.drive).toUpper());
  return path + place.components.join(QLatin1Char('\\'));
}

QStringList SubFolders(const QString& local) {
  return SortedEntries(local, QDir::Dirs | QDir::NoDotAndDotDot, {});
}

QStringList PictureFiles(const QString& local) {
  return SortedEntries(local, QDir::Files, QString::fromLatin1(kPictureMask).split(QLatin1Char(';')));
}

}  // namespace tindle
