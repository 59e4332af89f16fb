// The exported entry points of Filvane; each reads one snapshot of the
// process-wide settings and hands over to filvane_core.

#include "Filvane.h"
#include "cleanup.h"
#include "record_drives.h"
#include "search.h"
#include "settings.h"

namespace {
// The cast has to come before the shift, as shifting a 32-bit value by 32 is undefined. low = 5
// and high = 1 give 4294967301.
uint64_t Threshold(uint32_t low, uint32_t high) { return (uint64_t(high) << 32) | low; }
}  // namespace

int __stdcall ZR_SetRecDirName(const char* name) {
  filvane::SetRecordFolder(name);
  return 1;
}

int __stdcall ZR_SetMaxChnNum(int count) {
  filvane::SetChannelCount(count);
  return 1;
}

int __stdcall ZR_GetHardDriver(int bufferLength, char* letters) {
  return filvane::ListRecordDriveLetters(bufferLength, letters);
}

int __stdcall ZR_JudgeDiskFull(char letter, uint32_t thresholdLow, uint32_t thresholdHigh) {
  // A drive whose free space cannot be read also answers 1.
  return filvane::IsDiskFull(letter, Threshold(thresholdLow, thresholdHigh)) ? 1 : 0;
}

char __stdcall ZR_FindDisk(const char* letters, int count, uint32_t thresholdLow, uint32_t thresholdHigh) {
  // Gives back the letter as the caller wrote it, in either case, or 0 when none has room.
  return filvane::FindFreeDisk(letters, count, Threshold(thresholdLow, thresholdHigh));
}

int __stdcall ZR_Mkdir(char letter) { return filvane::MakeDayFolders(filvane::CurrentSettings(), letter) ? 1 : 0; }

// One call is one step, so a host repeats it to free more. A result of 1 can also mean that the
// delete callback answered 0, so it does not prove that a file went.
int __stdcall ZR_DelOldFile(const char* letters, int firstIndex, int lastIndex) {
  return filvane::DeleteOldestDay(filvane::CurrentSettings(), letters, firstIndex, lastIndex) ? 1 : 0;
}

int __stdcall ZR_SetDelFileCallback(DelFileCallback callback) {
  filvane::SetDelCallback(callback);
  return 1;
}

int __stdcall ZR_SetSearchRecFileCallBack(SearchRecFileCallback callback) {
  filvane::SetSearchCallback(callback);
  return 1;
}

int __stdcall ZR_SearchRecFile(const dvr::RecSearchCond* condition, void* user) {
  return filvane::SearchRecordFiles(filvane::CurrentSettings(), condition, user);
}
