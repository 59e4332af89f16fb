// The drive map: record-store drive letters as folders on this machine.

#include "platform/drives.h"

#include <sys/statvfs.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/ini.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace dvr {

namespace {

// Reads the drive map from drives.ini in the program folder and answers drive queries from it.
// Drives builds the list afresh on each call, so edits to the file take effect at the next query.
// FindDrive, SystemDriveLetter and GetLogicalDrives walk that list; path translation, free space
// and the remaining Windows-style calls rest on those lookups. Without the file there is a single
// drive C on the program folder.
struct TypeName {
  const char* name;
  unsigned type;
};
constexpr TypeName kTypes[] = {
    {"fixed", DRIVE_FIXED}, {"removable", DRIVE_REMOVABLE}, {"remote", DRIVE_REMOTE}, {"cdrom", DRIVE_CDROM}};

// A type that is not in the table counts as fixed.
unsigned ParseType(const std::string& s) {
  for (const TypeName& t : kTypes)
    if (EqualsNoCase(s, t.name)) return t.type;
  return DRIVE_FIXED;
}

char Upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

// A whole unsigned decimal number; anything else (empty, signs, junk,
// overflow) is no number.
bool ParseBytes(const std::string& s, uint64_t* out) {
  if (s.empty()) return false;
  // The digit check comes first because strtoull itself would accept leading blanks and signs,
  // turning "-1" into a huge number.
  for (char c : s)
    if (c < '0' || c > '9') return false;
  // strtoull sets errno on overflow but does not clear it on success, so an old ERANGE would
  // otherwise reject a good number.
  errno = 0;
  char* end = nullptr;
  unsigned long long v = std::strtoull(s.c_str(), &end, 10);
  if (errno == ERANGE || *end) return false;
  *out = v;
  return true;
}

}  // namespace

std::vector<Drive> Drives() {
  std::string file = JoinPath(ProgramFolder(), "drives.ini");
  std::vector<Drive> out;
  if (!FileExists(ResolvePath(file))) {
    Drive c;
    c.letter = 'C';
    c.folder = ProgramFolder();
    c.type = DRIVE_FIXED;
    out.push_back(c);
    return out;
  }
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    std::string sec(1, letter);
    // Section names compare without case, so [d] defines drive D as well.
    if (!ini::SectionExists(file, sec)) continue;
    Drive d;
    d.letter = letter;
    d.folder = ToForwardSlashes(ini::ReadString(file, sec, "Folder"));
    // A section without a Folder value defines no drive.
    if (d.folder.empty()) continue;
    // A relative folder lies under the program folder.
    if (d.folder[0] != '/') d.folder = JoinPath(ProgramFolder(), d.folder);
    d.type = ParseType(ini::ReadString(file, sec, "Type", "fixed"));
    d.label = ini::ReadString(file, sec, "Label");
    d.system = ini::ReadInt(file, sec, "System", 0) != 0;
    // Without a valid FreeBytes number the flag stays false and DriveSpace reports the file
    // system's own figure.
    d.has_free_override = ParseBytes(ini::ReadString(file, sec, "FreeBytes"), &d.free_override);
    out.push_back(d);
  }
  return out;
}

bool FindDrive(char letter, Drive* out) {
  letter = Upper(letter);
  for (const Drive& d : Drives()) {
    if (d.letter == letter) {
      if (out) *out = d;
      return true;
    }
  }
  return false;
}

std::string DrivePathToLocal(const std::string& path) {
  // An empty result means the path has no drive prefix or the letter is not mapped. With D on
  // /data/d, "D:\rec\a.dat" becomes "/data/d/rec/a.dat", and "D:" alone gives the folder.
  if (path.size() < 2 || path[1] != ':') return "";
  Drive d;
  if (!FindDrive(path[0], &d)) return "";
  return JoinPath(d.folder, path.substr(2));
}

char SystemDriveLetter() {
  // The lowest letter wins when several drives are marked as system; 0 means none is.
  for (const Drive& d : Drives())
    if (d.system) return d.letter;
  return 0;
}

bool DriveSpace(const Drive& d, uint64_t* freeBytes, uint64_t* totalBytes) {
  struct statvfs s;
  // The folder must be reachable even when the free space is overridden, since the total still
  // comes from the file system.
  if (statvfs(d.folder.c_str(), &s) != 0) return false;
  if (freeBytes) *freeBytes = d.has_free_override ? d.free_override : uint64_t(s.f_bavail) * s.f_frsize;
  if (totalBytes) *totalBytes = uint64_t(s.f_blocks) * s.f_frsize;
  return true;
}

bool DriveSpace(char letter, uint64_t* freeBytes, uint64_t* totalBytes) {
  Drive d;
  if (!FindDrive(letter, &d)) return false;
  return DriveSpace(d, freeBytes, totalBytes);
}

}  // namespace dvr

DWORD GetLogicalDrives(void) {
  DWORD mask = 0;
  // Bit 0 is A, so drives C and D give 4 + 8 = 12.
  for (const dvr::Drive& d : dvr::Drives()) mask |= 1u << (d.letter - 'A');
  return mask;
}

UINT GetDriveType(const char* root) {
  if (!root || !root[0]) return DRIVE_NO_ROOT_DIR;
  dvr::Drive d;
  if (!dvr::FindDrive(root[0], &d)) return DRIVE_NO_ROOT_DIR;
  return d.type;
}

BOOL GetVolumeInformation(const char* root, char* label, DWORD labelSize, DWORD* serial, DWORD* maxComponent,
                          DWORD* flags, char* fsName, DWORD fsNameSize) {
  if (!root || !root[0]) return FALSE;
  dvr::Drive d;
  if (!dvr::FindDrive(root[0], &d) || !dvr::DirectoryExists(d.folder)) return FALSE;
  if (label && labelSize) dvr::CopyTextField(label, labelSize, d.label.c_str());
  // The serial number differs only by letter: C is 0x43, which gives 0x44560043.
  if (serial) *serial = 0x44560000u | DWORD(d.letter);
  if (maxComponent) *maxComponent = 255;
  if (flags) *flags = 0;
  if (fsName && fsNameSize) dvr::CopyTextField(fsName, fsNameSize, "NTFS");
  return TRUE;
}

UINT GetWindowsDirectory(char* buffer, UINT size) {
  char letter = dvr::SystemDriveLetter();
  std::string dir = letter ? std::string(1, letter) + ":\\WINDOWS" : std::string("\\WINDOWS");
  // Too small a buffer gets the size needed with the NUL, success the length without it:
  // "C:\WINDOWS" needs 11 bytes and returns 10.
  if (!buffer || size <= dir.size()) return UINT(dir.size() + 1);
  std::memcpy(buffer, dir.c_str(), dir.size() + 1);
  return UINT(dir.size());
}

BOOL GetDiskFreeSpaceEx(const char* root, ULONGLONG* freeToCaller, ULONGLONG* total, ULONGLONG* totalFree) {
  if (!root || !root[0]) return FALSE;
  uint64_t f, t;
  if (!dvr::DriveSpace(root[0], &f, &t)) return FALSE;
  if (freeToCaller) *freeToCaller = f;
  if (total) *total = t;
  if (totalFree) *totalFree = f;
  return TRUE;
}
