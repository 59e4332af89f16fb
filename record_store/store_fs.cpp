/*
 * Opens, makes, lists and locks entries below a drive's folder, working from one directory
 * descriptor to the next. OpenRecordRoot joins the parts: it splits the record folder name, opens
 * the drive's folder, then steps down one component at a time, replacing the parent descriptor
 * with the child's. Each step compares names without case only after the exact spelling was not
 * found. Failure comes back as a DirFd that is not ok, an empty list or false, and the functions
 * taking a DirFd accept one that is not ok, so callers can chain them.
 */
#include "store_fs.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>

#include "platform/text.h"

namespace filvane {

DirFd::~DirFd() {
  if (fd_ >= 0) close(fd_);
}

// The descriptor held before is closed first, which lets OpenRecordRoot walk down a path without
// leaking the parents.
DirFd& DirFd::operator=(DirFd&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) close(fd_);
    fd_ = o.fd_;
    o.fd_ = -1;
  }
  return *this;
}

namespace {
constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

bool IsPlainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }
}  // namespace

DirFd OpenDriveFolder(const dvr::Drive& drive) {
  if (drive.folder.empty()) return DirFd();
  return DirFd(open(drive.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

DirFd OpenChildDir(const DirFd& parent, const std::string& name, bool any_case, std::string* found) {
  if (!parent.ok() || !IsPlainName(name)) return DirFd();
  int fd = openat(parent.get(), name.c_str(), kDirFlags);
  if (fd >= 0) {
    if (found) *found = name;
    return DirFd(fd);
  }
  // Only a missing name leads to the search by case. If the exact name exists as a file or a link,
  // errno differs and the call fails instead of taking a similar entry.
  if (!any_case || errno != ENOENT) return DirFd();
  // The list is sorted byte-wise, so with both "REC" and "rec" on disk a request for "Rec" takes
  // "REC".
  for (const std::string& entry : ListNames(parent)) {
    if (!dvr::EqualsNoCase(entry, name)) continue;
    fd = openat(parent.get(), entry.c_str(), kDirFlags);
    if (fd < 0) return DirFd();
    if (found) *found = entry;
    return DirFd(fd);
  }
  return DirFd();
}

DirFd OpenOrMakeChildDir(const DirFd& parent, const std::string& name, std::string* found) {
  if (!parent.ok() || !IsPlainName(name)) return DirFd();
  DirFd dir = OpenChildDir(parent, name, true, found);
  if (dir.ok()) return dir;
  struct stat st;
  if (fstatat(parent.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return DirFd();  // a file or a link
  // EEXIST means someone else made the entry since the check above; the open below then decides
  // whether it is a real directory.
  if (mkdirat(parent.get(), name.c_str(), 0775) != 0 && errno != EEXIST) return DirFd();
  if (found) *found = name;
  return DirFd(openat(parent.get(), name.c_str(), kDirFlags));
}

std::vector<std::string> ListNames(const DirFd& dir) {
  std::vector<std::string> names;
  if (!dir.ok()) return names;
  // A second descriptor is opened because closedir closes the one it is given; it also has its own
  // read position, so each listing starts at the first entry.
  int fd = openat(dir.get(), ".", kDirFlags);
  if (fd < 0) return names;
  DIR* d = fdopendir(fd);
  if (!d) {
    close(fd);
    return names;
  }
  while (struct dirent* e = readdir(d)) {
    const char* n = e->d_name;
    if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
    names.emplace_back(n);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

bool StatEntry(const DirFd& dir, const std::string& name, struct stat* st) {
  return dir.ok() && fstatat(dir.get(), name.c_str(), st, AT_SYMLINK_NOFOLLOW) == 0;
}

bool IsRealDir(const DirFd& dir, const std::string& name) {
  struct stat st;
  return StatEntry(dir, name, &st) && S_ISDIR(st.st_mode);
}

bool FileClaim::Claim(const DirFd& dir, const std::string& name) {
  if (fd_ >= 0 || !dir.ok()) return false;
  // O_NONBLOCK keeps the open from waiting on a FIFO; the type is checked only afterwards, on the
  // open descriptor.
  int fd = openat(dir.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  bool free = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0;
  if (free) {
    // Start and length stay zero, which covers the whole file. F_OFD_GETLK sets no lock: it only
    // reports a conflicting one, or F_UNLCK when there is none.
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    free = fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type == F_UNLCK;
  }
  if (!free) {
    close(fd);
    return false;
  }
  fd_ = fd;
  return true;
}

FileClaim::~FileClaim() {
  if (fd_ >= 0) close(fd_);  // closing drops our flock
}

bool SplitRecordFolderName(const std::string& name, std::vector<std::string>* parts) {
  parts->clear();
  if (name.empty()) return true;
  if (IsSeparator(name[0])) return false;
  size_t begin = 0;
  while (begin < name.size()) {
    size_t end = begin;
    while (end < name.size() && !IsSeparator(name[end])) ++end;
    std::string part = name.substr(begin, end - begin);
    // For "Rec\" the part ends at 3 and 3 + 1 reaches the size 4, so no empty part follows. In
    // "Rec\\x" the second part is empty and the name is refused.
    bool last = end + 1 >= name.size();  // a trailing separator is allowed
    if (part.empty() || part == "." || part == ".." || part.find(':') != std::string::npos) {
      parts->clear();
      return false;
    }
    parts->push_back(part);
    if (last) break;
    begin = end + 1;
  }
  return true;
}

bool IsValidSourceFolder(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find_first_of("\\/:") == std::string::npos;
}

// On failure *out is left unchanged, but folders already made on the way down remain.
bool OpenRecordRoot(const dvr::Drive& drive, const std::string& record_folder, bool make, RecordRoot* out) {
  std::vector<std::string> parts;
  if (!SplitRecordFolderName(record_folder, &parts)) return false;
  DirFd dir = OpenDriveFolder(drive);
  if (!dir.ok()) return false;
  std::string path(1, drive.letter);
  path += ':';
  for (const std::string& part : parts) {
    std::string found;
    DirFd next = make ? OpenOrMakeChildDir(dir, part, &found) : OpenChildDir(dir, part, true, &found);
    if (!next.ok()) return false;
    dir = std::move(next);
    path += '\\';
    // The spelling on disk is used: "Rec" found as "rec" gives "D:\rec".
    path += found;
  }
  out->fd = std::move(dir);
  out->letter_path = path;
  return true;
}

}  // namespace filvane
