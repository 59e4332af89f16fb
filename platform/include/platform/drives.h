// Record-store drive letters. Interfaces and wire records keep Windows paths
// ("D:\Rec\20081231\01\..."); the drive map in "drives.ini" in the program
// folder says which folder each letter stands for:
//
//   [D]
//   Folder=/srv/records/d
//   Type=fixed            ; fixed, removable, remote or cdrom
//   Label=DATA
//   System=0              ; 1: the drive that holds the operating system
//   FreeBytes=            ; optional: free bytes to report instead of the
//                         ; volume's own figure (simulated or full disks)
//
// Without the file there is one fixed drive C at the program folder, and no
// mapped drive is the system drive. The operating system's own files are not
// on any record drive unless the map says so with System=1.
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
  bool system = false;          // holds the operating system (the Windows folder)
  bool has_free_override = false;
  uint64_t free_override = 0;   // FreeBytes=, reported instead of statvfs
};

// The drives in letter order. Re-read when drives.ini changes.
std::vector<Drive> Drives();
bool FindDrive(char letter, Drive* out);
// Letter of the drive marked System=1 (the first one), 0 when none is.
char SystemDriveLetter();

// "D:\Rec\x" -> "<folder of D>/Rec/x"; empty when the letter is not mapped.
std::string DrivePathToLocal(const std::string& windowsPath);

// Free and total bytes of the volume holding a drive, from statvfs of the
// mapped folder (free: the blocks available to unprivileged callers); a
// FreeBytes= override replaces the free figure. False when the letter is not
// mapped or the folder cannot be queried.
bool DriveSpace(char letter, uint64_t* freeBytes, uint64_t* totalBytes);
bool DriveSpace(const Drive& drive, uint64_t* freeBytes, uint64_t* totalBytes);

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
// "X:\WINDOWS" for the system drive X; without one, "\WINDOWS" (a folder on
// no mapped drive). Returns the length, or the size needed (with the NUL)
// when the buffer is too small.
UINT GetWindowsDirectory(char* buffer, UINT size);
BOOL GetDiskFreeSpaceEx(const char* root, ULONGLONG* freeToCaller, ULONGLONG* total, ULONGLONG* totalFree);
#ifdef __cplusplus
}
#endif
