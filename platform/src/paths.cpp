// Program folder, Windows-style path translation and case-insensitive lookup.

#include "platform/paths.h"

#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "platform/drives.h"
#include "platform/text.h"

namespace dvr {

namespace {

// Turns Windows-style paths into local ones and finds the program's folders. ResolvePath is the
// centre: it maps a drive letter through the drive map or places a relative path under the program
// folder, then walks down from the root, using FindEntry to replace each component with its
// spelling on disk. The existence checks and MakeDirectories take paths as they stand, so callers
// resolve first where case may differ.
std::string DirName(const std::string& p) {
  size_t slash = p.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return p.substr(0, slash);
}

std::vector<std::string> Split(const std::string& p) {
  std::vector<std::string> parts;
  std::string cur;
  for (char c : p) {
    if (c == '/') {
      // Empty parts are dropped, so doubled or trailing slashes do not matter.
      if (!cur.empty()) parts.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) parts.push_back(cur);
  return parts;
}

// Finds `name` in `dir` ignoring ASCII case; the exact spelling wins.
bool FindEntry(const std::string& dir, const std::string& name, std::string* found) {
  struct stat st;
  std::string exact = dir == "/" ? "/" + name : dir + "/" + name;
  // lstat does not follow links, so a link whose target is missing still counts as an entry. The
  // folder is scanned only when the exact name is absent.
  if (lstat(exact.c_str(), &st) == 0) {
    *found = name;
    return true;
  }
  DIR* d = opendir(dir.c_str());
  if (!d) return false;
  bool ok = false;
  while (struct dirent* e = readdir(d)) {
    if (EqualsNoCase(e->d_name, name)) {
      *found = e->d_name;
      ok = true;
      break;
    }
  }
  closedir(d);
  return ok;
}

}  // namespace

std::string ToForwardSlashes(std::string path) {
  for (char& c : path)
    if (c == '\\') c = '/';
  return path;
}

std::string JoinPath(const std::string& a, const std::string& b) {
  std::string x = ToForwardSlashes(a), y = ToForwardSlashes(b);
  // An empty part leaves the other as it is. Otherwise the second goes below the first even if it
  // starts with a slash: "/a/" and "/b" give "/a/b".
  if (x.empty()) return y;
  if (y.empty()) return x;
  while (!x.empty() && x.back() == '/' && x.size() > 1) x.pop_back();
  while (!y.empty() && y.front() == '/') y.erase(0, 1);
  return x == "/" ? "/" + y : x + "/" + y;
}

std::string ProgramFolder() {
  // An empty DVR_HOME counts as unset.
  if (const char* home = std::getenv("DVR_HOME"); home && *home) {
    std::string h = home;
    while (h.size() > 1 && h.back() == '/') h.pop_back();
    return h;
  }
  return ExecutableFolder();
}

std::string ExecutableFolder() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  if (n <= 0) return ".";
  // readlink does not add a NUL; the size passed to it leaves room for this one.
  buf[n] = 0;
  return DirName(buf);
}

std::string ModuleFolder(const void* address) {
  Dl_info info;
  if (dladdr(address, &info) && info.dli_fname) {
    char real[PATH_MAX];
    // Links are followed, so the result is the folder that really holds the library.
    if (realpath(info.dli_fname, real)) return DirName(real);
    return DirName(info.dli_fname);
  }
  return ProgramFolder();
}

std::string ResolvePath(const std::string& input) {
  if (input.empty()) return input;
  std::string path;
  if (input.size() >= 2 && input[1] == ':' &&
      ((input[0] >= 'A' && input[0] <= 'Z') || (input[0] >= 'a' && input[0] <= 'z'))) {
    path = DrivePathToLocal(input);
    // A path on an unmapped drive gets its slashes changed and nothing more: "Q:\a" becomes
    // "Q:/a".
    if (path.empty()) return ToForwardSlashes(input);
  } else {
    path = ToForwardSlashes(input);
    if (path[0] != '/') path = JoinPath(ProgramFolder(), path);
  }
  // Walk the components, matching existing ones case-insensitively.
  std::string cur = "/";
  std::vector<std::string> parts = Split(path);
  size_t i = 0;
  for (; i < parts.size(); ++i) {
    if (parts[i] == ".") continue;
    std::string found;
    // The walk stops at the first missing component and the rest is added as spelled, so files yet
    // to be created resolve too. With an existing /opt/dvr/config, "/opt/dvr/Config/New.ini" gives
    // "/opt/dvr/config/New.ini".
    if (!FindEntry(cur, parts[i], &found)) break;
    cur = JoinPath(cur, found);
  }
  for (; i < parts.size(); ++i) cur = JoinPath(cur, parts[i]);
  return cur;
}

bool FileExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool DirectoryExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool MakeDirectories(const std::string& path) {
  if (path.empty()) return false;
  if (DirectoryExists(path)) return true;
  std::string parent = DirName(path);
  // The recursion ends at "/" or ".", which are their own parents. A failure further up shows in
  // the mkdir below.
  if (parent != path && !DirectoryExists(parent)) MakeDirectories(parent);
  if (mkdir(path.c_str(), 0775) == 0) return true;
  // Another process may have created the folder since the check above, which counts as success.
  return errno == EEXIST && DirectoryExists(path);
}

}  // namespace dvr
