// Record file names: "YYYYMMDDhhmmss" in positions 0..13, the record type
// letter at 15, a source tag of at least two characters from 17 up to the
// next '_', then '_'-separated bank-transaction fields up to the first '.',
// then the extension. Kept in drive:\<record folder>\YYYYMMDD\NN\ (channel
// from 01), with a sub-folder per recorder address in a record centre.
#pragma once

#include <cstddef>

namespace dvr {

constexpr size_t kNameTimePos = 0;
constexpr size_t kNameTimeLen = 14;
constexpr size_t kNameTypePos = 15;
constexpr size_t kNameSourcePos = 17;
constexpr size_t kNameSourceMinLen = 2;

enum RecordType : unsigned char {
  kRecordManual = 1,
  kRecordAutomatic = 2,
  kRecordAlarm = 3,
  kRecordEvent = 4,
  kRecordInvalid = 0xFF,
};

struct RecordTypeLetter {
  char letter;
  RecordType type;
};

inline constexpr RecordTypeLetter kRecordTypeLetters[] = {
    {'M', kRecordManual}, {'S', kRecordAutomatic}, {'A', kRecordAlarm}, {'E', kRecordEvent}};

inline RecordType RecordTypeFromLetter(char c) {
  for (const auto& e : kRecordTypeLetters)
    if (e.letter == c) return e.type;
  return kRecordInvalid;
}

inline char RecordTypeLetterOf(RecordType t) {
  for (const auto& e : kRecordTypeLetters)
    if (e.type == t) return e.letter;
  return 0;
}

}  // namespace dvr
