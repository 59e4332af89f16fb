// Filvane: the record store library. The recorder application loads it to
// manage its record drives: which drives may hold recordings, whether a
// drive is full, which drive to record on next, today's day and channel
// folders, the deletion of the oldest recordings, and the search of record
// files by time window, channel, type and bank-transaction fields.
//
// Drives are the letters of the platform's drive map (drives.ini in the
// program folder); every path crossing this interface is in letter form
// ("D:\Rec\20081231\01\...", layout and names in record_name.h).
//
// Data safety:
// - Only folders named by a valid 8-digit date are day folders; nothing else
//   under a record root is touched.
// - Symbolic links below a drive's folder are never followed; a link found
//   in an old day folder is removed as a link, never its target.
// - A file that a record writer holds locked (an flock or fcntl write lock,
//   taken by the writer for as long as the file is open) is never deleted.
// - A record folder name, and the search's source folder, that could leave
//   the record root (a ".." or "." component, a ':', an absolute path; for
//   the source folder any separator) are refused.
//
// Every export is __stdcall (empty on this platform); failures are a 0
// result. The settings are process-wide; the host sets the record folder
// name and channel count once, before the other calls, and calls from one
// thread at a time.
#pragma once

#include <stdint.h>

#include "platform/export.h"
#include "platform/types.h"
#include "search_records.h"

extern "C" {

// Called before each file of an old day is deleted, with the folder (letter
// form) and the entry's name; 0 keeps the entry and ends that step.
typedef int(__stdcall* DelFileCallback)(const char* folder, const char* entryName);
// Called for each search hit with the search's user value; the record is
// valid only during the call. 0 stops the whole search.
typedef int(__stdcall* SearchRecFileCallback)(const dvr::RecFileInfo* hit, void* user);

// Record folder name under each drive root (empty by default); 1.
DVR_API int __stdcall ZR_SetRecDirName(const char* name);
// Channel count: channel folders 01 to this (its low 16 bits); 1.
DVR_API int __stdcall ZR_SetMaxChnNum(int count);
// Record drives: mapped drives of type removable, fixed or remote whose
// volume can be read, leaving out the system drive and volumes labelled
// "BACKUP" (any case). Letters go to letters[0..bufferLength-1] (null or 0
// only counts); the result is the number of eligible drives, which may
// exceed bufferLength.
DVR_API int __stdcall ZR_GetHardDriver(int bufferLength, char* letters);
// 1 when the free bytes of the drive are at most the 64-bit threshold
// (thresholdHigh:thresholdLow), or when they cannot be read; else 0.
DVR_API int __stdcall ZR_JudgeDiskFull(char letter, uint32_t thresholdLow, uint32_t thresholdHigh);
// The first of count (16 bits) letters that is not full, 0 when all are (or
// letters is null).
DVR_API char __stdcall ZR_FindDisk(const char* letters, int count, uint32_t thresholdLow, uint32_t thresholdHigh);
// Makes the record root, today's day folder and its channel folders 01..count
// where missing; 1, or 0 on a failed creation or letter 0.
DVR_API int __stdcall ZR_Mkdir(char letter);
// One step of deleting the oldest day among letters[first..last] (stopping at
// a zero letter): one file in each channel folder, or an emptied folder, or
// one entry of the day folder. 1 when something was deleted or removed, or
// the host's callback answered 0; else 0.
DVR_API int __stdcall ZR_DelOldFile(const char* letters, int firstIndex, int lastIndex);
DVR_API int __stdcall ZR_SetDelFileCallback(DelFileCallback callback);
// Stores the search's hit callback (process-wide); 1.
DVR_API int __stdcall ZR_SetSearchRecFileCallBack(SearchRecFileCallback callback);
// Searches every searchable drive (the system drive and "BACKUP" volumes
// included) for the condition's channel, window, type and bank fields; the
// number of hits, counted also without a callback.
DVR_API int __stdcall ZR_SearchRecFile(const dvr::RecSearchCond* condition, void* user);

}  // extern "C"
