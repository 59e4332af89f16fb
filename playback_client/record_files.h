// The local record store as the client reads it: the record drives, the
// channel folders of a day (and their backup copies), what a record file's
// name says, and the local search that fills the file list.
#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QTime>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bank_fields.h"

namespace lumora {

inline constexpr int kMaxChannels = 36;
inline constexpr int kRecordTypeAll = 0;

// Letters C to Z whose drive is removable, fixed or remote, in letter order.
std::vector<char> GetRecordDrives();

// "X:<VideoFilesPath>\yyyymmdd\NN" and "X:\Backup\yyyymmdd\NN".
std::string RecordFolder(char drive, const std::string& video_files_path, const QDate& date, int channel);
std::string BackupFolder(char drive, const QDate& date, int channel);

// Characters 9 to 14 (hhmmss) as a time on `date`; invalid when they are no time.
QDateTime StartTimeFromName(std::string_view name, const QDate& date);
// 'M' 1, 'S' 2, 'A' 3, 'E' 4 at position 16, case-sensitive; else 0.
int RecordTypeFromName(std::string_view name);
// From position 18 up to the next '_', else up to the extension; empty for
// short names.
std::string TagFromName(std::string_view name);

// The search range: the two picked times, the earlier first, on `date`.
struct TimeRange {
  QDateTime begin, end;
};
TimeRange SearchRange(const QDate& date, const QTime& from, const QTime& to);

// One hit of the file list.
struct FileRow {
  int channel = 0;
  int type = 0;
  QDateTime start, end;
  uint64_t size = 0;
  std::string path;  // as the player opens it
};

struct LocalSearch {
  TimeRange range;
  QDate date;  // the global date: the day the names' times belong to
  int record_type = kRecordTypeAll;
  std::vector<BankFilter> bank_filters;
  // Client mode: only files tagged with this recorder address; nullopt in
  // client mode with an empty server list skips every file.
  bool client_mode = false;
  std::optional<std::string> client_server;
};

// Appends the hits of one folder (a missing folder adds nothing).
void ListLocalFiles(const std::string& folder, int channel, const LocalSearch& search, std::vector<FileRow>* rows);

// The list's texts: caption (channel) then sub-items type, start, end, size, path.
std::vector<QString> RowTexts(const FileRow& row, const std::vector<QString>& type_texts);
// Case-insensitive text order of column `column` (0 caption, else sub-item column - 1).
bool RowLess(const std::vector<QString>& a, const std::vector<QString>& b, int column);

}  // namespace lumora
