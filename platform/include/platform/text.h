// UTF-8 helpers: texts in files, settings, titles and overlays are UTF-8 and
// are cut only at character boundaries.
#pragma once

#include <cstddef>
#include <string>

namespace dvr {
// Longest prefix of `text` of at most maxBytes bytes ending on a character
// boundary.
std::string Utf8Prefix(const std::string& text, size_t maxBytes);
// Number of characters (code points) in a UTF-8 text.
size_t Utf8Length(const std::string& text);
// First maxChars characters.
std::string Utf8FirstChars(const std::string& text, size_t maxChars);
// Copies into a fixed field of `size` bytes, NUL-terminated, cut at a
// boundary, the rest zero-filled.
void CopyTextField(char* field, size_t size, const char* text);
// Case-insensitive ASCII comparison, independent of the process locale.
bool EqualsNoCase(const std::string& a, const std::string& b);
std::string ToLowerAscii(std::string s);
}  // namespace dvr
