/*
 * Finds the recordings of one channel that match a search condition and hands each to the host's
 * callback. SearchRecordFiles turns the condition into a Query, then walks drive, day folder,
 * optional source folder and channel folder, where a Scanner tests the names. Times are compared
 * as local FILETIME numbers, days as yyyymmdd numbers. One Scanner lives through the whole walk,
 * so its hit count and stop flag carry over from folder to folder and drive to drive.
 */
#include "search.h"

#include <cstring>
#include <string>

#include "platform/clock.h"
#include "record_drives.h"
#include "record_name.h"
#include "store_fs.h"

namespace filvane {

namespace {

// The 100 ns steps from 1601, where FILETIME starts, to 1970, where st_mtim starts.
constexpr uint64_t kUnixEpochAsFileTime = 116444736000000000ULL;

// A day as one comparable number, yyyymmdd (years beyond 9999 stay ordered).
int64_t DayKey(const SYSTEMTIME& t) { return int64_t(t.wYear) * 10000 + t.wMonth * 100 + t.wDay; }

// The condition as the scan uses it.
struct Query {
  uint64_t begin = 0, end = 0;  // local FILETIMEs
  int64_t first_day = 0, last_day = 0;
  uint8_t channel = 0;
  uint8_t type_filter = 0;
  std::string source;                              // empty: a recorder's own store
  std::string patterns[dvr::kBankFieldCount + 1];  // [1..10]
  bool any_pattern = false;
};

// The texts of the area: only the first 259 bytes are read (byte 259 is
// forced to NUL); texts that start beyond them are empty.
void SplitTexts(const char (&area)[sizeof(dvr::RecSearchCond::text)], std::string* texts, size_t count) {
  char copy[sizeof(area)];
  std::memcpy(copy, area, sizeof(copy));
  copy[dvr::kSearchTextReadBytes] = 0;
  // Texts lie one after another, each ended by a NUL, and an empty one still takes its place: the
  // bytes A, NUL, NUL, B give A, an empty text and B.
  size_t pos = 0;
  for (size_t k = 0; k < count; ++k) {
    if (pos >= dvr::kSearchTextReadBytes) {
      texts[k].clear();
      continue;
    }
    size_t len = strnlen(copy + pos, dvr::kSearchTextReadBytes - pos);
    texts[k].assign(copy + pos, len);
    pos += len + 1;
  }
}

// False when the condition can have no hit; nothing on disk is looked at.
bool MakeQuery(const Settings& settings, const dvr::RecSearchCond& cond, Query* q) {
  if (cond.channel == 0 || cond.channel > settings.channel_count) return false;
  q->channel = cond.channel;
  q->type_filter = cond.recordType;
  std::string texts[dvr::kSearchTextCount];
  SplitTexts(cond.text, texts, dvr::kSearchTextCount);
  q->source = texts[0];
  // The source becomes a folder name in the walk, so it is checked before any directory is opened.
  if (!q->source.empty() && !IsValidSourceFolder(q->source)) return false;
  for (int j = 1; j <= dvr::kBankFieldCount; ++j) {
    q->patterns[j] = texts[j];
    if (!texts[j].empty()) q->any_pattern = true;
  }
  SYSTEMTIME b, e;
  if (!FileTimeToSystemTime(&cond.begin, &b) || !FileTimeToSystemTime(&cond.end, &e)) return false;
  q->begin = dvr::FileTimeToU64(cond.begin);
  q->end = dvr::FileTimeToU64(cond.end);
  q->first_day = DayKey(b);
  q->last_day = DayKey(e);
  return q->first_day <= q->last_day;
}

// The last write serves as the end of a recording. It is kept in UTC and has to be shifted to
// local time before it can be compared with the query's window.
uint64_t LocalLastWrite(const struct stat& st) {
  FILETIME utc = dvr::U64ToFileTime(kUnixEpochAsFileTime + uint64_t(int64_t(st.st_mtim.tv_sec)) * 10000000ULL +
                                    uint64_t(st.st_mtim.tv_nsec) / 100);
  FILETIME local;
  FileTimeToLocalFileTime(&utc, &local);
  return dvr::FileTimeToU64(local);
}

// Tests the entries of channel folders against the query and reports hits.
class Scanner {
 public:
  Scanner(const Settings& settings, const Query& q, void* user) : settings_(settings), q_(q), user_(user) {}
  int hits() const { return hits_; }
  bool stopped() const { return stop_; }

  void ScanFolder(const DirFd& dir, const std::string& letter_folder) {
    for (const std::string& name : ListNames(dir)) {
      if (stop_) return;
      ScanEntry(dir, letter_folder, name);
    }
  }

 private:
  bool FieldsMatch(const std::string& name) const {
    for (int j = 1; j <= dvr::kBankFieldCount; ++j)
      if (!q_.patterns[j].empty() && !dvr::MatchNameField(name, q_.patterns[j], j)) return false;
    return true;
  }

  void ScanEntry(const DirFd& dir, const std::string& letter_folder, const std::string& name) {
    if (name.size() < dvr::kNameMinSearchLen) return;
    int type = dvr::RecTypeFromName(name);
    // Filter 0 lets every type through, even a negative one, which a nonzero filter can never
    // equal.
    if (q_.type_filter != 0 && int(q_.type_filter) != type) return;
    // Patterns narrow only event recordings; other types pass whatever the patterns say.
    if (type == dvr::kRecordEvent && q_.any_pattern && !FieldsMatch(name)) return;
    FILETIME start_ft;
    if (!dvr::NameToStartTime(name, &start_ft)) return;
    const uint64_t start = dvr::FileTimeToU64(start_ft);
    const bool centre = !q_.source.empty();
    // Under a source folder only the start time decides; the last write is not tested and info.end
    // stays zero.
    if (centre && (start < q_.begin || start > q_.end)) return;
    // The 1 is for the backslash. This test must stay ahead of the memcpy into info.path, which
    // checks no length itself.
    if (letter_folder.size() + 1 + name.size() > dvr::kRecFilePathMax) return;
    struct stat st;
    if (!StatEntry(dir, name, &st) || S_ISLNK(st.st_mode)) return;  // links are never followed
    const uint64_t end = LocalLastWrite(st);
    // Any overlap with the window counts. For a window of 10:00 to 11:00, a recording from 09:50
    // to 11:20 has neither end inside and is caught by the third test.
    if (!centre && !((start >= q_.begin && start <= q_.end) || (end >= q_.begin && end <= q_.end) ||
                     (start <= q_.begin && end >= q_.end)))
      return;
    // Counted before the callback is looked at, so a search without one still returns the number,
    // and the hit on which the host stops is included.
    ++hits_;
    if (!settings_.search_callback) return;
    dvr::RecFileInfo info;
    std::memset(&info, 0, sizeof(info));
    info.start = start_ft;
    if (!centre) info.end = dvr::U64ToFileTime(end);
    info.size = S_ISREG(st.st_mode) ? uint64_t(st.st_size) : 0;
    std::string path = letter_folder + "\\" + name;
    std::memcpy(info.path, path.c_str(), path.size() + 1);
    info.channel = q_.channel;
    info.recordType = type < 0 ? uint8_t(dvr::kRecordInvalid) : uint8_t(type);
    if (settings_.search_callback(&info, user_) == 0) stop_ = true;
  }

  // Held by reference, so the settings and the query must outlive the scanner.
  const Settings& settings_;
  const Query& q_;
  void* user_;
  int hits_ = 0;
  bool stop_ = false;
};

}  // namespace

int SearchRecordFiles(const Settings& settings, const dvr::RecSearchCond* condition, void* user) {
  if (!condition) return 0;
  Query q;
  if (!MakeQuery(settings, *condition, &q)) return 0;
  std::vector<std::string> parts;
  if (!SplitRecordFolderName(settings.record_folder, &parts)) return 0;

  Scanner scanner(settings, q, user);
  const std::string channel = dvr::ChannelFolderName(q.channel);
  for (const dvr::Drive& drive : ListRecordDrives(DrivePurpose::kSearch)) {
    RecordRoot root;
    if (!OpenRecordRoot(drive, settings.record_folder, false, &root)) continue;
    // Only the day folders that exist inside the window are visited, so the
    // cost follows the store, not the window's length.
    for (const std::string& day_name : ListNames(root.fd)) {
      SYSTEMTIME day;
      if (!dvr::ParseDayFolderName(day_name, &day)) continue;
      const int64_t key = DayKey(day);
      if (key < q.first_day) continue;
      if (key > q.last_day) break;  // sorted, and every day name has eight digits
      DirFd parent = OpenChildDir(root.fd, day_name, false);
      if (!parent.ok()) continue;
      std::string folder = root.letter_path + "\\" + day_name;
      if (!q.source.empty()) {
        std::string found;
        DirFd source_dir = OpenChildDir(parent, q.source, true, &found);
        if (!source_dir.ok()) continue;
        folder += "\\" + found;
        // source_dir was opened from parent, so parent is replaced only afterwards; the channel
        // folder is then looked up inside the source.
        parent = std::move(source_dir);
      }
      DirFd channel_dir = OpenChildDir(parent, channel, false);
      if (!channel_dir.ok()) continue;
      scanner.ScanFolder(channel_dir, folder + "\\" + channel);
      // On a stop ScanFolder leaves only its own folder; this return ends the days and drives as
      // well.
      if (scanner.stopped()) return scanner.hits();
    }
  }
  return scanner.hits();
}

}  // namespace filvane
