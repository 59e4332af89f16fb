// Record drives from the platform's drive map: which drives are eligible,
// whether a drive is full, and which drive to record on next.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/drives.h"

namespace filvane {

enum class DrivePurpose {
  kRecordStore,  // leaves out the system drive and "BACKUP" volumes
  kSearch,       // every eligible drive
};

// A drive letter in upper case (letters reach the exports in either case).
inline char UpperLetter(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

// Eligible drives in the map's order: type removable, fixed or remote, the
// volume readable (its folder exists) and, for the record store, not the
// system drive and not labelled "BACKUP" in any case.
std::vector<dvr::Drive> ListRecordDrives(DrivePurpose purpose);

// ListRecordDrives for the record store into letters[0..buffer_length-1];
// the count, which may exceed buffer_length.
int ListRecordDriveLetters(int buffer_length, char* letters);

// Full when the free bytes are at most the threshold, or cannot be read
// (an unmapped letter, a folder statvfs cannot query).
bool IsDiskFull(char letter, uint64_t threshold);
bool IsDiskFull(const std::vector<dvr::Drive>& map, char letter, uint64_t threshold);

// The first of the letters (count taken as 16 bits) that is not full; 0 when
// all are, or when letters is null.
char FindFreeDisk(const char* letters, int count, uint64_t threshold);

}  // namespace filvane
