// The program folder and the translation of the Windows-style relative
// paths ("SysConfig\TvCard.ext") to files on disk.
//
// The program folder is the folder of the running executable, unless the
// environment variable DVR_HOME names another (tests point it at a temporary
// folder). '\' separators become '/', and each component of an existing path
// is matched case-insensitively, so "TvCard.Ext" and "tvcard.ext" are one file.
#pragma once

#include <string>

namespace dvr {

// Absolute folder, without a trailing '/'.
std::string ProgramFolder();
// Folder of the running executable, whatever DVR_HOME says: where the
// installation's files (the libraries among them) lie.
std::string ExecutableFolder();
// Folder of the shared object that contains `address` (a library's own folder).
std::string ModuleFolder(const void* address);

// Resolves a Windows-style path: relative paths are taken from the program
// folder; absolute POSIX paths stay; drive-letter paths ("D:\Rec\...") go
// through the drive map (drives.h). Existing components are found
// case-insensitively; missing ones keep the given spelling.
std::string ResolvePath(const std::string& path);

// Joins with '/', normalising '\' in either part.
std::string JoinPath(const std::string& a, const std::string& b);
std::string ToForwardSlashes(std::string path);

bool FileExists(const std::string& path);
bool DirectoryExists(const std::string& path);
// Creates the folder and every missing parent; true when it exists after.
bool MakeDirectories(const std::string& path);

}  // namespace dvr
