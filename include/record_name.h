// Record store layout and record file names, shared by the record store
// (Filvane), the playback client and the recorder application.
//
// Layout: drive:\<record folder>\YYYYMMDD\NN\<file> (channel NN from 01); a
// record centre keeps one more level, the source folder (the recorder's
// address text), between the day and the channel folder.
//
// Name (positions from 0): the local start time as YYYYMMDDhhmmss in 0..13,
// '_', the record type letter at 15, '_', a source tag of at least two
// characters from 17 up to the next '_', then for event recordings
// '_'-separated bank-transaction fields up to the first '.', then the
// extension. Bank fields: 1 debit account, 2 credit account, 3 amount,
// 4 teller, 5 transaction code, 6 terminal number (1..10 are matched).
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "platform/types.h"

namespace dvr {

constexpr size_t kNameTimePos = 0;
constexpr size_t kNameTimeLen = 14;
constexpr size_t kNameTypePos = 15;
constexpr size_t kNameSourcePos = 17;
constexpr size_t kNameSourceMinLen = 2;
// The first position at which the '_' that ends the source tag can stand.
constexpr size_t kNameTagEndMinPos = kNameSourcePos + kNameSourceMinLen;  // 19
// Shorter names are no record files for the search.
constexpr size_t kNameMinSearchLen = 20;
// Shorter names have no bank fields.
constexpr size_t kNameMinFieldsLen = 25;
constexpr int kBankFieldCount = 10;
constexpr int kBankFieldAmount = 3;
constexpr size_t kDayFolderLen = 8;

enum RecordType : unsigned char {
  kRecordManual = 1,
  kRecordAutomatic = 2,
  kRecordAlarm = 3,
  kRecordEvent = 4,
  kRecordInvalid = 0xFF,  // the type byte of a name without a valid letter (code -1)
};

struct RecordTypeLetter {
  char letter;
  RecordType type;
};

inline constexpr RecordTypeLetter kRecordTypeLetters[] = {
    {'M', kRecordManual}, {'S', kRecordAutomatic}, {'A', kRecordAlarm}, {'E', kRecordEvent}};

// The letter is compared after conversion to upper case.
inline RecordType RecordTypeFromLetter(char c) {
  if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  for (const auto& e : kRecordTypeLetters)
    if (e.letter == c) return e.type;
  return kRecordInvalid;
}

inline char RecordTypeLetterOf(RecordType t) {
  for (const auto& e : kRecordTypeLetters)
    if (e.type == t) return e.letter;
  return 0;
}

// Code 1..4 of the letter at position 15, or -1 (no valid letter, or a name
// shorter than 16 characters).
inline int RecTypeFromName(std::string_view name) {
  if (name.size() <= kNameTypePos) return -1;
  RecordType t = RecordTypeFromLetter(name[kNameTypePos]);
  return t == kRecordInvalid ? -1 : int(t);
}

namespace record_name_detail {
inline bool AllDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}
inline int Digits(std::string_view s, size_t pos, size_t n) {
  int v = 0;
  for (size_t i = pos; i < pos + n; ++i) v = v * 10 + (s[i] - '0');
  return v;
}
// A whole signed decimal number that fits 64 bits.
inline bool ParseSigned64(std::string_view s, int64_t* out) {
  size_t i = (!s.empty() && (s[0] == '+' || s[0] == '-')) ? 1 : 0;
  if (!AllDigits(s.substr(i))) return false;
  std::string text(s);
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(text.c_str(), &end, 10);
  if (errno == ERANGE || *end) return false;
  *out = v;
  return true;
}
}  // namespace record_name_detail

// Start time from positions 0..13, as local time without zone conversion
// (milliseconds 0). All 14 characters must be digits and the date and time
// valid; otherwise false.
inline bool NameToStartTime(std::string_view name, FILETIME* out) {
  using namespace record_name_detail;
  if (name.size() < kNameTimeLen || !AllDigits(name.substr(kNameTimePos, kNameTimeLen))) return false;
  SYSTEMTIME st{};
  st.wYear = WORD(Digits(name, 0, 4));
  st.wMonth = WORD(Digits(name, 4, 2));
  st.wDay = WORD(Digits(name, 6, 2));
  st.wHour = WORD(Digits(name, 8, 2));
  st.wMinute = WORD(Digits(name, 10, 2));
  st.wSecond = WORD(Digits(name, 12, 2));
  FILETIME ft;
  if (!SystemTimeToFileTime(&st, &ft)) return false;
  if (out) *out = ft;
  return true;
}

// Bank field n (1-based) of a name: the fields start after the '_' that ends
// the source tag (the first '_' at or after position 19, so a dotted-address
// tag does not hide them) and end at the first '.' after it or before the
// name's last character, whichever comes first. Field n is the text between
// the n-th and (n+1)-th '_' counted from the tag's end. Names shorter than
// 25 characters, and names without a tag end, have empty fields.
inline std::string_view NameFieldText(std::string_view name, int n) {
  if (n < 1 || name.size() < kNameMinFieldsLen) return {};
  size_t tag_end = name.find('_', kNameTagEndMinPos);
  if (tag_end == std::string_view::npos) return {};
  size_t limit = name.size() - 1;
  size_t dot = name.find('.', tag_end + 1);
  if (dot != std::string_view::npos && dot < limit) limit = dot;
  size_t begin = tag_end + 1;
  for (int k = 1; k < n; ++k) {
    if (begin >= limit) return {};
    size_t next = name.substr(0, limit).find('_', begin);
    if (next == std::string_view::npos) return {};
    begin = next + 1;
  }
  if (begin >= limit) return {};
  size_t end = name.substr(0, limit).find('_', begin);
  if (end == std::string_view::npos) end = limit;
  return name.substr(begin, end - begin);
}

// A wildcard pattern against a field text: '*' lets any number of characters
// come next, each '?' one character; a run of other characters is found at
// its first occurrence from the cursor, which must be exactly at the cursor
// (plus the '?' count) unless a '*' is pending. Text after the last run is
// allowed; an empty pattern matches every text.
inline bool MatchFieldPattern(std::string_view text, std::string_view pattern) {
  size_t cursor = 0, i = 0;
  bool star = false;
  size_t skip = 0;
  while (i < pattern.size()) {
    char c = pattern[i];
    if (c == '*') {
      star = true;
      skip = 0;
      ++i;
      continue;
    }
    if (c == '?') {
      ++skip;
      star = false;
      ++i;
      continue;
    }
    size_t run_end = pattern.find_first_of("*?", i);
    if (run_end == std::string_view::npos) run_end = pattern.size();
    std::string_view run = pattern.substr(i, run_end - i);
    size_t pos = cursor <= text.size() ? text.find(run, cursor) : std::string_view::npos;
    if (pos == std::string_view::npos) return false;
    if (!star && pos != cursor + skip) return false;
    cursor = pos + run.size();
    star = false;
    skip = 0;
    i = run_end;
  }
  return true;
}

// The amount rule of field 3: the pattern's last character is the comparator,
// the rest the value; both must be whole signed 64-bit decimal numbers, so an
// empty or non-numeric amount matches nothing.
struct AmountComparator {
  char code;
  bool (*holds)(int64_t field, int64_t value);
};
inline constexpr AmountComparator kAmountComparators[] = {
    {'0', [](int64_t field, int64_t value) { return field < value; }},
    {'1', [](int64_t field, int64_t value) { return field == value; }},
    {'2', [](int64_t field, int64_t value) { return field > value; }},
};

inline bool MatchAmount(std::string_view field, std::string_view pattern) {
  using namespace record_name_detail;
  if (pattern.empty()) return false;
  int64_t a = 0, v = 0;
  if (!ParseSigned64(field, &a) || !ParseSigned64(pattern.substr(0, pattern.size() - 1), &v)) return false;
  for (const AmountComparator& c : kAmountComparators)
    if (c.code == pattern.back()) return c.holds(a, v);
  return false;
}

// 1 when bank field `field` (1..10) of the name matches the pattern, else 0.
// An empty pattern is no condition and matches.
inline int MatchNameField(std::string_view name, std::string_view pattern, int field) {
  if (field < 1 || field > kBankFieldCount) return 0;
  if (pattern.empty()) return 1;
  std::string_view text = NameFieldText(name, field);
  if (field == kBankFieldAmount) return MatchAmount(text, pattern) ? 1 : 0;
  return MatchFieldPattern(text, pattern) ? 1 : 0;
}

// Day folder name "%4d%02d%02d" of a local date.
inline std::string DayFolderName(const SYSTEMTIME& t) {
  char buf[16];
  std::snprintf(buf, sizeof(buf), "%04d%02d%02d", int(t.wYear) % 10000, int(t.wMonth) % 100, int(t.wDay) % 100);
  return buf;
}

// True when the name is exactly eight digits forming a valid date (a day
// folder); the date goes to *out (time of day zero).
inline bool ParseDayFolderName(std::string_view name, SYSTEMTIME* out = nullptr) {
  using namespace record_name_detail;
  if (name.size() != kDayFolderLen || !AllDigits(name)) return false;
  SYSTEMTIME st{};
  st.wYear = WORD(Digits(name, 0, 4));
  st.wMonth = WORD(Digits(name, 4, 2));
  st.wDay = WORD(Digits(name, 6, 2));
  FILETIME ft;
  if (!SystemTimeToFileTime(&st, &ft)) return false;
  if (out) *out = st;
  return true;
}

// Channel folder name "%02d" of a 1-based channel.
inline std::string ChannelFolderName(int channel) {
  char buf[16];
  std::snprintf(buf, sizeof(buf), "%02d", channel);
  return buf;
}

}  // namespace dvr
