/*
 * Opens files for downloads and uploads only where the canonical path falls under a store drive.
 * Both ways resolve the requested path, canonicalise the part that must already exist, ask
 * InsideStore and only then call open with the path that was checked.
 */
#include "store_paths.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/drives.h"
#include "platform/paths.h"

namespace ostrel {
namespace {

bool Canonical(const std::string& path, std::string* out) {
  char buffer[PATH_MAX];
  if (!realpath(path.c_str(), buffer)) return false;
  *out = buffer;
  return true;
}

bool IsStoreDriveType(unsigned type) {
  return type == DRIVE_FIXED || type == DRIVE_REMOVABLE || type == DRIVE_REMOTE;
}

}  // namespace

bool InsideStore(const std::string& canonical) {
  for (const dvr::Drive& d : dvr::Drives()) {
    if (!IsStoreDriveType(d.type)) continue;
    std::string root;
    if (!Canonical(d.folder, &root)) continue;
    if (canonical == root) return true;
    // Every absolute path lies under this root, but the test below would look for a slash at index
    // 1 and miss "/rec/a".
    if (root == "/") return true;
    // The slash after the prefix matters: with root "/mnt/d", the path "/mnt/data/x" shares the
    // prefix but has an "a" there.
    if (canonical.size() > root.size() && canonical.compare(0, root.size(), root) == 0 &&
        canonical[root.size()] == '/')
      return true;
  }
  return false;
}

DownloadOpen OpenDownload(const std::string& requested) {
  DownloadOpen result;
  std::string canonical;
  if (requested.empty() || !Canonical(dvr::ResolvePath(requested), &canonical)) return result;  // -1
  if (!InsideStore(canonical)) return result;                                                  // -1
  int fd = open(canonical.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  struct stat st;
  // The type is taken from the open descriptor, so it describes the very file that will be read; a
  // folder or a device ends with code 0.
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (fd >= 0) close(fd);
    result.error_code = 0;
    return result;
  }
  // Reads of a regular file never block; the flag only kept a FIFO from
  // holding the open.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  result.fd = fd;
  return result;
}

int CreateUpload(const std::string& requested) {
  if (requested.empty()) return -1;
  std::string local = dvr::ResolvePath(requested);
  size_t slash = local.find_last_of('/');
  if (slash == std::string::npos) return -1;
  std::string name = local.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return -1;
  std::string folder;
  // realpath fails on a file that does not exist yet, so only the folder is canonicalised and the
  // name is put back behind it.
  if (!Canonical(slash == 0 ? "/" : local.substr(0, slash), &folder)) return -1;
  std::string target = folder == "/" ? "/" + name : folder + "/" + name;
  if (!InsideStore(target)) return -1;
  return open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
}

}  // namespace ostrel
