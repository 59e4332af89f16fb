// Private-profile INI files with the semantics of the Windows interface.
//
// Reads: section and key names match case-insensitively, values are trimmed
// (and a pair of surrounding quotes removed), a missing file reads as empty.
// Writes: the file (and its folder) is created when missing; every other
// section, key, comment and line ending stays byte for byte; the new file
// replaces the old one atomically. Writers in one process or several are
// serialised, so no update is lost.
//
// File names are program-folder-relative or absolute, with '\' or '/', and
// an existing file is found case-insensitively (see paths.h).
#pragma once

#include "platform/types.h"

#ifdef __cplusplus
extern "C" {
#endif

// Integer as GetPrivateProfileInt reads it: leading blanks, an optional sign,
// then leading digits; a missing or empty value gives the default, a value
// without digits gives 0. Signed, for the callers that read negatives.
int GetPrivateProfileInt(const char* section, const char* key, int defaultValue, const char* file);

// Copies the value (or the default) into out, truncated to size-1 chars and
// NUL-terminated; returns the number of chars copied.
// section == NULL: the section names, each NUL-terminated, ending in a second
// NUL; key == NULL: the keys of the section in the same form. For these
// lists a truncated result returns size-2.
DWORD GetPrivateProfileString(const char* section, const char* key, const char* defaultValue, char* out,
                              DWORD size, const char* file);

// key == NULL deletes the section; value == NULL deletes the key.
BOOL WritePrivateProfileString(const char* section, const char* key, const char* value, const char* file);

// Whole section as "key=value\0...\0\0".
DWORD GetPrivateProfileSection(const char* section, char* out, DWORD size, const char* file);

#ifdef __cplusplus
}

#include <string>
#include <vector>

namespace dvr::ini {
bool SectionExists(const std::string& file, const std::string& section);
std::vector<std::string> SectionNames(const std::string& file);
std::vector<std::string> KeyNames(const std::string& file, const std::string& section);
std::string ReadString(const std::string& file, const std::string& section, const std::string& key,
                       const std::string& defaultValue = "");
int ReadInt(const std::string& file, const std::string& section, const std::string& key, int defaultValue);
bool WriteString(const std::string& file, const std::string& section, const std::string& key,
                 const std::string& value);
bool WriteInt(const std::string& file, const std::string& section, const std::string& key, int value);
bool DeleteKey(const std::string& file, const std::string& section, const std::string& key);
bool DeleteSection(const std::string& file, const std::string& section);
// The integer rule of GetPrivateProfileInt applied to a text; `found` false
// (no digits) gives 0.
int ParseProfileInt(const char* text, bool* found = nullptr);
}  // namespace dvr::ini
#endif
