// Where downloads and uploads may reach: the drives a record search visits
// (every mapped drive of type fixed, removable or remote, the system drive
// and backup volumes among them). A requested path, in letter form
// ("D:\Rec\...") or folder form, is resolved and canonicalised with links
// followed, and must then lie inside one of those drives' folders.
#pragma once

#include <string>

namespace ostrel {

// The result of opening a download: a descriptor, or the code that 113
// carries (-1 no such path or outside the store, 0 not a readable file).
struct DownloadOpen {
  int fd = -1;
  int error_code = -1;
};
DownloadOpen OpenDownload(const std::string& requested);

// A descriptor of the created (or truncated) upload file, or -1 when the
// path lies outside the store or cannot be created.
int CreateUpload(const std::string& requested);

// True when the canonical path lies inside a store drive.
bool InsideStore(const std::string& canonical);

}  // namespace ostrel
