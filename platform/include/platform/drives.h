// Record-store drive letters. Interfaces and wire records keep Windows paths
// ("D:\Rec\20081231\01\..."); the drive map in "drives.ini" in the program
// folder says which folder each letter stands for:
//
//   [D]
//   Folder=/srv/records/d
//   Type=fixed            ; fixed, removable or remote
//   Label=DATA
//
// Without the file there is one fixed drive C at the program folder.
#pragma once

#include <string>
#include <vector>

#include "platform/types.h"

#define DRIVE_UNKNOWN 0
#define DRIVE_NO_ROOT_DIR 1
#define DRIVE_REMOVABLE 2
#define DRIVE_FIXED 3
#define DRIVE_REMOTE 4
#define DRIVE_CDROM 5

namespace dvr {

struct Drive {
  char letter = 0;         // 'A'..'Z'
  std::string folder;      // absolute folder on this machine
  unsigned type = DRIVE_FIXED;
  std::string label;
};

// The drives in letter order. Re-read when drives.ini changes.
std::vector<Drive> Drives();
bool FindDrive(char letter, Drive* out);

// "D:\Rec\x" -> "<folder of D>/Rec/x"; empty when the letter is not mapped.
std::string DrivePathToLocal(const std::string& windowsPath);

// Free and total bytes of the volume holding a drive; false when unmapped.
bool DriveSpace(char letter, uint64_t* freeBytes, uint64_t* totalBytes);

}  // namespace dvr

#ifdef __cplusplus
extern "C" {
#endif
// Bit n set for each mapped drive letter 'A'+n.
DWORD GetLogicalDrives(void);
// Type of "D:\" (or "D:"); DRIVE_NO_ROOT_DIR when unmapped.
UINT GetDriveType(const char* root);
BOOL GetVolumeInformation(const char* root, char* label, DWORD labelSize, DWORD* serial, DWORD* maxComponent,
                          DWORD* flags, char* fsName, DWORD fsNameSize);
BOOL GetDiskFreeSpaceEx(const char* root, ULONGLONG* freeToCaller, ULONGLONG* total, ULONGLONG* totalFree);
#ifdef __cplusplus
}
#endif
