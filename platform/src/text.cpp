// UTF-8 cutting and locale-free ASCII case handling.

#include "platform/text.h"

#include <cstring>

namespace dvr {

namespace {
// UTF-8 bytes after the first of a character have the form 10xxxxxx.
bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }
char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }
}  // namespace

std::string Utf8Prefix(const std::string& text, size_t maxBytes) {
  if (text.size() <= maxBytes) return text;
  // The byte at n is the first one dropped, and the size check above keeps that index in range.
  // For "aé" (61 C3 A9) and a limit of 2, byte 2 is a continuation, so n falls to 1 and "a" is
  // returned.
  size_t n = maxBytes;
  // Back up to the start of the character that would be split.
  while (n > 0 && IsContinuation(static_cast<unsigned char>(text[n]))) --n;
  return text.substr(0, n);
}

size_t Utf8Length(const std::string& text) {
  size_t n = 0;
  for (unsigned char c : text)
    if (!IsContinuation(c)) ++n;
  return n;
}

std::string Utf8FirstChars(const std::string& text, size_t maxChars) {
  size_t chars = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (!IsContinuation(static_cast<unsigned char>(text[i]))) {
      // The cut waits for the start of the next character, so the last one counted keeps its
      // continuation bytes.
      if (chars == maxChars) return text.substr(0, i);
      ++chars;
    }
  }
  return text;
}

void CopyTextField(char* field, size_t size, const char* text) {
  if (size == 0) return;
  // At most size - 1 bytes are copied below, so this clearing also supplies the terminator.
  std::memset(field, 0, size);
  if (!text) return;
  std::string cut = Utf8Prefix(text, size - 1);
  std::memcpy(field, cut.data(), cut.size());
}

bool EqualsNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  return true;
}

std::string ToLowerAscii(std::string s) {
  for (char& c : s) c = LowerAscii(c);
  return s;
}

}  // namespace dvr
