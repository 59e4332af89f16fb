// File-system access below a record drive's folder, by directory
// descriptors: every step below the drive's own folder is opened with
// O_NOFOLLOW relative to its parent, so no symbolic link is followed and a
// name can never lead out of the folder it was looked up in.
#pragma once

#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/drives.h"

namespace filvane {

// An owned directory descriptor.
class DirFd {
 public:
  DirFd() = default;
  explicit DirFd(int fd) : fd_(fd) {}
  ~DirFd();
  DirFd(DirFd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  DirFd& operator=(DirFd&& o) noexcept;
  DirFd(const DirFd&) = delete;
  DirFd& operator=(const DirFd&) = delete;
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// The drive's mapped folder (the map's own choice, followed if a link).
DirFd OpenDriveFolder(const dvr::Drive& drive);

// A sub-directory `name` of `parent`, never through a link. With
// `any_case`, an entry whose name differs only in ASCII case is taken when
// the exact spelling does not exist; *found gets the name on disk.
DirFd OpenChildDir(const DirFd& parent, const std::string& name, bool any_case, std::string* found = nullptr);

// Like OpenChildDir (any case), making the folder first when no entry of
// that name exists.
DirFd OpenOrMakeChildDir(const DirFd& parent, const std::string& name, std::string* found = nullptr);

// The names in a directory (without "." and ".."), sorted byte-wise: the
// file system gives no order of its own.
std::vector<std::string> ListNames(const DirFd& dir);

// lstat of an entry (a link is reported as the link).
bool StatEntry(const DirFd& dir, const std::string& name, struct stat* st);
bool IsRealDir(const DirFd& dir, const std::string& name);

// A regular file held open and probed for a record writer's lock. While the
// claim lives the file carries an exclusive flock of ours, so a writer that
// locks the file cannot start on it meanwhile.
class FileClaim {
 public:
  FileClaim() = default;
  ~FileClaim();
  FileClaim(const FileClaim&) = delete;
  FileClaim& operator=(const FileClaim&) = delete;
  // False when the entry is no regular file, cannot be opened, or a writer
  // holds an flock or a POSIX/OFD write lock on it.
  bool Claim(const DirFd& dir, const std::string& name);

 private:
  int fd_ = -1;
};

// Record folder name: components separated by '\' or '/'. Valid when empty,
// or when it does not start with a separator and every component is
// non-empty, not "." or "..", and holds no ':' (no drive letter, no rooted
// path, nothing above the drive's folder).
bool SplitRecordFolderName(const std::string& name, std::vector<std::string>* parts);

// A search's source folder: one component, not "." or "..", without a
// separator ('\', '/') or ':'. Dotted addresses ("192.168.1.20") are valid.
bool IsValidSourceFolder(const std::string& name);

// The record root of a drive: "<letter>:\<record folder>" opened (or made).
struct RecordRoot {
  DirFd fd;
  std::string letter_path;  // "D:\Rec", or "D:" for an empty record folder
};
bool OpenRecordRoot(const dvr::Drive& drive, const std::string& record_folder, bool make, RecordRoot* out);

}  // namespace filvane
