/*
 * Parses the texts exchanged with the router: HTTP replies, URLs, XML elements and numbers. The
 * functions keep no state and report bad input through empty strings, 0 or false rather than
 * exceptions of their own. NextToken is the shared tokenizer; its caller holds the position
 * between calls, as IsHttpSuccess does.
 */
#include "core/text.h"

#include <cctype>
#include <climits>
#include <cstring>

namespace natwell {

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

size_t FindNoCase(std::string_view text, std::string_view what) {
  if (what.empty()) return 0;
  if (text.size() < what.size()) return std::string_view::npos;
  for (size_t i = 0; i + what.size() <= text.size(); ++i) {
    size_t k = 0;
    // tolower is undefined for negative values, so bytes above 127 are cast to unsigned char
    // first.
    while (k < what.size() &&
           std::tolower(static_cast<unsigned char>(text[i + k])) == std::tolower(static_cast<unsigned char>(what[k])))
      ++k;
    if (k == what.size()) return i;
  }
  return std::string_view::npos;
}

}  // namespace

// Skips leading space, takes one sign and reads digits up to the first other character. Text
// without digits gives 0, and values out of range end at INT_MIN or INT_MAX.
int ParseInt(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && IsSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
    negative = text[i] == '-';
    ++i;
  }
  long long value = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    value = value * 10 + (text[i] - '0');
    // Capping at every digit keeps long long from overflowing on long input. The cap is one above
    // INT_MAX so that -2147483648 can still be reached.
    if (value > static_cast<long long>(INT_MAX) + 1) value = static_cast<long long>(INT_MAX) + 1;
    ++i;
  }
  if (negative) value = -value;
  if (value > INT_MAX) value = INT_MAX;
  if (value < INT_MIN) value = INT_MIN;
  return static_cast<int>(value);
}

// Complete means header, blank line and announced body are all there: with the blank line at
// offset 40 and a length of 10, 54 bytes are needed. A reply without Content-Length is never
// reported complete.
bool IsHttpReplyComplete(std::string_view received) {
  static constexpr std::string_view kLength = "Content-Length:";
  size_t at = FindNoCase(received, kLength);
  if (at == std::string_view::npos) return false;
  size_t valueStart = at + kLength.size();
  size_t valueEnd = received.find("\r\n", valueStart);
  std::string_view value =
      received.substr(valueStart, valueEnd == std::string_view::npos ? std::string_view::npos : valueEnd - valueStart);
  long long length = ParseInt(value);
  if (length < 0) length = 0;
  // Until this is found the length itself may be cut off mid-number, so the result stays false.
  size_t headerEnd = received.find("\r\n\r\n");
  if (headerEnd == std::string_view::npos) return false;
  return static_cast<long long>(received.size()) >= static_cast<long long>(headerEnd) + length + 4;
}

// Success is decided by the first digit of the second word: "HTTP/1.1 200 OK" gives "200". The
// rest begins one character after the end of the status line, so it still starts with the line
// feed of a CR LF pair.
bool IsHttpSuccess(std::string_view reply, std::string* rest) {
  long position = 0;
  std::string statusLine = NextToken(reply, "\r\n", &position);
  if (rest) {
    if (position < 0 || static_cast<size_t>(position) > reply.size())
      rest->clear();
    else
      rest->assign(reply.substr(static_cast<size_t>(position)));
  }
  long linePosition = 0;
  NextToken(statusLine, " ", &linePosition);
  std::string code = linePosition < 0 ? std::string() : NextToken(statusLine, " ", &linePosition);
  return !code.empty() && code[0] == '2';
}

UrlParts SplitUrl(std::string_view url) {
  UrlParts parts;
  size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return parts;
  std::string_view after = url.substr(scheme + 3);
  size_t slash = after.find('/');
  if (slash == std::string_view::npos) {
    parts.hostPort.assign(after);
  } else {
    parts.hostPort.assign(after.substr(0, slash));
    parts.path.assign(after.substr(slash));
  }
  size_t colon = parts.hostPort.find(':');
  if (colon == std::string::npos) {
    parts.host = parts.hostPort;
    parts.port = 80;
  } else {
    parts.host = parts.hostPort.substr(0, colon);
    std::string_view digits = std::string_view(parts.hostPort).substr(colon + 1);
    long port = 0;
    // At most five digits keeps the sum small; "70000" passes here but is above 65535, so the port
    // becomes 0.
    bool ok = !digits.empty() && digits.size() <= 5;
    for (char c : digits) {
      if (c < '0' || c > '9') {
        ok = false;
        break;
      }
      port = port * 10 + (c - '0');
    }
    parts.port = ok && port <= 65535 ? static_cast<int>(port) : 0;
  }
  return parts;
}

// Matches the exact tag text, case included and without attributes, and returns the first match. A
// missing element and an empty one both give an empty string.
std::string XmlElementText(std::string_view text, std::string_view name) {
  std::string start = "<" + std::string(name) + ">";
  std::string end = "</" + std::string(name) + ">";
  size_t open = text.find(start);
  if (open == std::string_view::npos) return {};
  size_t from = open + start.size();
  size_t close = text.find(end, from);
  if (close == std::string_view::npos) return {};
  return std::string(text.substr(from, close - from));
}

// Delimiters are a set of characters, and runs of them count as one. On "HTTP/1.1 200" split at
// spaces the position goes 0, 9, 13, and then -1 for no more tokens; 13 lies past the end, which
// the first test catches.
std::string NextToken(std::string_view text, std::string_view delimiters, long* position) {
  if (!position || *position < 0 || static_cast<size_t>(*position) >= text.size()) {
    if (position) *position = -1;
    return {};
  }
  size_t begin = text.find_first_not_of(delimiters, static_cast<size_t>(*position));
  if (begin == std::string_view::npos) {
    *position = -1;
    return {};
  }
  size_t end = text.find_first_of(delimiters, begin);
  if (end == std::string_view::npos) end = text.size();
  *position = static_cast<long>(end + 1);
  return std::string(text.substr(begin, end - begin));
}

std::string TrimLeft(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && IsSpace(text[i])) ++i;
  return std::string(text.substr(i));
}

std::string TrimRight(std::string_view text) {
  size_t n = text.size();
  while (n > 0 && IsSpace(text[n - 1])) --n;
  return std::string(text.substr(0, n));
}

std::string Trim(std::string_view text) { return TrimRight(TrimLeft(text)); }

void CopyField(char* field, size_t size, std::string_view text) {
  if (!field || size == 0) return;
  // One byte is kept for the terminator, so a 16-byte field holds up to 15 characters and longer
  // text is cut.
  size_t n = text.size() < size - 1 ? text.size() : size - 1;
  std::memcpy(field, text.data(), n);
  field[n] = '\0';
}

}  // namespace natwell
