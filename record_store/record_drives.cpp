/*
 * Filters the platform's drive map down to the drives that recordings may use, and tests drives
 * for free space. The listing and the space test are separate: FindFreeDisk goes through the
 * letters its caller passes and does not check that they are eligible. Nothing is kept here
 * between calls.
 */
#include "record_drives.h"

#include "platform/paths.h"
#include "platform/text.h"

namespace filvane {

namespace {
constexpr unsigned kRecordDriveTypes[] = {DRIVE_REMOVABLE, DRIVE_FIXED, DRIVE_REMOTE};

bool EligibleType(unsigned type) {
  for (unsigned t : kRecordDriveTypes)
    if (t == type) return true;
  return false;
}

// The pointer is into map and holds only while that vector lives unchanged.
const dvr::Drive* Find(const std::vector<dvr::Drive>& map, char letter) {
  letter = UpperLetter(letter);
  for (const dvr::Drive& d : map)
    if (d.letter == letter) return &d;
  return nullptr;
}
}  // namespace

std::vector<dvr::Drive> ListRecordDrives(DrivePurpose purpose) {
  // The map always knows its system drive (possibly none), so the system
  // folder can always be told here.
  std::vector<dvr::Drive> map = dvr::Drives();
  char system = 0;
  for (const dvr::Drive& d : map)
    if (d.system) {
      system = d.letter;
      break;
    }
  const bool store = purpose == DrivePurpose::kRecordStore;
  std::vector<dvr::Drive> out;
  for (const dvr::Drive& d : map) {
    if (store && d.letter == system) continue;
    if (!EligibleType(d.type) || !dvr::DirectoryExists(d.folder)) continue;
    if (store && dvr::EqualsNoCase(d.label, "BACKUP")) continue;
    out.push_back(d);
  }
  return out;
}

int ListRecordDriveLetters(int buffer_length, char* letters) {
  int k = 0;
  for (const dvr::Drive& d : ListRecordDrives(DrivePurpose::kRecordStore)) {
    if (letters && k < buffer_length) letters[k] = d.letter;
    // Counting goes on past the end of the buffer, so a caller can learn the size it needs, even
    // with null letters.
    ++k;
  }
  return k;
}

bool IsDiskFull(const std::vector<dvr::Drive>& map, char letter, uint64_t threshold) {
  const dvr::Drive* d = Find(map, letter);
  uint64_t free_bytes = 0;
  if (!d || !dvr::DriveSpace(*d, &free_bytes, nullptr)) return true;
  return free_bytes <= threshold;
}

bool IsDiskFull(char letter, uint64_t threshold) { return IsDiskFull(dvr::Drives(), letter, threshold); }

char FindFreeDisk(const char* letters, int count, uint64_t threshold) {
  if (!letters) return 0;
  std::vector<dvr::Drive> map = dvr::Drives();
  // Only the low 16 bits count: 65537 checks a single letter.
  unsigned n = unsigned(count) & 0xFFFFu;
  for (unsigned i = 0; i < n; ++i)
    if (!IsDiskFull(map, letters[i], threshold)) return letters[i];
  return 0;
}

}  // namespace filvane
