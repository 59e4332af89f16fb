// Folder walks of the local search; names are read position by position.
#include "record_files.h"

#include <QDir>
#include <QFileInfo>

#include <cstdio>

#include "platform/drives.h"
#include "platform/paths.h"
#include "record_name.h"

namespace lumora {
namespace {

// In "20090301100000_M_01.avi" hhmmss sits at indexes 8 to 13, the type letter at 15 and the tag
// from 17. A name of exactly 17 characters still gives a time and a type, but an empty tag.
constexpr size_t kMinRecordName = 17;
constexpr size_t kTypePos = 15;
constexpr size_t kTagPos = 17;
constexpr int kMinListedSeconds = 4;
constexpr int kEndSlackSeconds = 2;

constexpr unsigned kRecordDriveTypes[] = {DRIVE_REMOVABLE, DRIVE_FIXED, DRIVE_REMOTE};

// The range is half-open for a file's start: one starting exactly at r.end is out, while one
// ending exactly at r.begin still counts. The last test catches a file that spans the whole range,
// and is the one that can match when begin equals end.
bool Overlaps(const QDateTime& start, const QDateTime& end, const TimeRange& r) {
  return (start >= r.begin && start < r.end) || (end >= r.begin && end < r.end) ||
         (start <= r.begin && end >= r.end);
}

}  // namespace

std::vector<char> GetRecordDrives() {
  std::vector<char> drives;
  for (char letter = 'C'; letter <= 'Z'; ++letter) {
    const char root[] = {letter, ':', '\\', 0};
    const UINT type = GetDriveType(root);
    for (unsigned t : kRecordDriveTypes)
      if (type == t) drives.push_back(letter);
  }
  return drives;
}

std::string RecordFolder(char drive, const std::string& video_files_path, const QDate& date, int channel) {
  char tail[32];
  std::snprintf(tail, sizeof(tail), "\\%s\\%.2d", date.toString(QStringLiteral("yyyyMMdd")).toLatin1().constData(),
                channel);
  // The braces matter: they build the two characters "C:", where parentheses would mean a count
  // and a fill character. Nothing is put between the colon and video_files_path, so that path must
  // bring its own leading backslash, as "\VideoFiles" does.
  return std::string{drive, ':'} + video_files_path + tail;
}

std::string BackupFolder(char drive, const QDate& date, int channel) {
  return RecordFolder(drive, "\\Backup", date, channel);
}

QDateTime StartTimeFromName(std::string_view name, const QDate& date) {
  if (name.size() < 14) return {};
  // A pair that is not two digits becomes -1, which makes the QTime invalid, so bad names and
  // impossible times such as hour 25 leave by the same check. The date digits in the name are not
  // read; the day comes from `date`.
  auto two = [&](size_t pos) {
    char a = name[pos], b = name[pos + 1];
    return (a >= '0' && a <= '9' && b >= '0' && b <= '9') ? (a - '0') * 10 + (b - '0') : -1;
  };
  const QTime t(two(8), two(10), two(12));
  if (!t.isValid()) return {};
  return QDateTime(date, t);
}

int RecordTypeFromName(std::string_view name) {
  if (name.size() <= kTypePos) return 0;
  // Unlike the record store, the client takes only the capital letters.
  for (const dvr::RecordTypeLetter& l : dvr::kRecordTypeLetters)
    if (l.letter == name[kTypePos]) return int(l.type);
  return 0;
}

std::string TagFromName(std::string_view name) {
  if (name.size() <= kTagPos) return {};
  std::string_view rest = name.substr(kTagPos);
  const size_t underscore = rest.find('_');
  if (underscore != std::string_view::npos) return std::string(rest.substr(0, underscore));
  // A name without bank fields ends its tag at the extension; a dotted
  // recorder address keeps its own dots.
  const size_t dot = rest.rfind('.');
  return std::string(rest.substr(0, dot));
}

TimeRange SearchRange(const QDate& date, const QTime& from, const QTime& to) {
  const QTime& early = from <= to ? from : to;
  const QTime& late = from <= to ? to : from;
  return {QDateTime(date, early), QDateTime(date, late)};
}

void ListLocalFiles(const std::string& folder, int channel, const LocalSearch& search, std::vector<FileRow>* rows) {
  const QString local = QString::fromStdString(dvr::ResolvePath(folder));
  // Leaving here also lets the loop dereference client_server in client mode without testing it
  // again.
  if (search.client_mode && !search.client_server) return;
  const QFileInfoList entries = QDir(local).entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::NoSort);
  for (const QFileInfo& entry : entries) {
    // `name` is a view into these bytes, so they must live as long as the loop body uses it.
    const QByteArray name_bytes = entry.fileName().toUtf8();
    const std::string_view name(name_bytes.constData(), size_t(name_bytes.size()));
    if (name.size() < kMinRecordName) continue;
    const QDateTime start = StartTimeFromName(name, search.date);
    if (!start.isValid()) continue;
    if (search.client_mode && TagFromName(name) != *search.client_server) continue;
    // The end is not in the name; it is taken from the last write time, less the slack. Start
    // 10:00:00 and last write 10:00:06 give an end of 10:00:04, and those 4 seconds fail the
    // length check below, which wants more than 4.
    const QDateTime end = entry.lastModified().addSecs(-kEndSlackSeconds);
    if (!Overlaps(start, end, search.range)) continue;
    const int type = RecordTypeFromName(name);
    if (type == 4 && !MatchBankFilters(name, search.bank_filters)) continue;
    if (start.secsTo(end) <= kMinListedSeconds) continue;
    // Searching for all types still drops type 0, so a file with an unknown type letter is not
    // listed under any choice.
    if (search.record_type == kRecordTypeAll ? type == 0 : type != search.record_type) continue;
    FileRow row;
    row.channel = channel;
    row.type = type;
    row.start = start;
    row.end = end;
    row.size = uint64_t(entry.size());
    // The row keeps the folder as the caller gave it, not the resolved `local` path used for
    // reading the disk.
    row.path = folder + "\\" + std::string(name);
    rows->push_back(std::move(row));
  }
}

std::vector<QString> RowTexts(const FileRow& row, const std::vector<QString>& type_texts) {
  // Types count from 1 and the texts from 0; a type outside the list shows as empty text.
  const QString type = row.type >= 1 && size_t(row.type) <= type_texts.size() ? type_texts[row.type - 1] : QString();
  return {QString::number(row.channel),
          type,
          row.start.toString(QStringLiteral("hh:mm:ss")),
          row.end.toString(QStringLiteral("hh:mm:ss")),
          QString::number(row.size / 1024) + QStringLiteral("KB"),
          QString::fromStdString(row.path)};
}

bool RowLess(const std::vector<QString>& a, const std::vector<QString>& b, int column) {
  const size_t i = size_t(column < 0 ? 0 : column);
  // A row too short for the column compares as empty text. The order is by text, not number, so
  // channel "10" comes before "2".
  const QString& x = i < a.size() ? a[i] : QString();
  const QString& y = i < b.size() ? b[i] : QString();
  return QString::compare(x, y, Qt::CaseInsensitive) < 0;
}

}  // namespace lumora
