// Text routines that take the router's replies apart: HTTP status and
// completeness, URLs, element texts and tokens. Every one works on the text
// it is given and never reads past its end.
#pragma once

#include <string>
#include <string_view>

namespace natwell {

// Largest datagram or HTTP reply read, and largest request sent (bytes).
constexpr size_t kMaxMessage = 10240;

// True when the whole body has arrived: a Content-Length header (any case)
// and the header's end (CR LF CR LF) are present and the received count
// reaches the header end plus the length plus 4.
bool IsHttpReplyComplete(std::string_view received);

// True when the status code (second space-separated token of the first
// line) begins with "2". `rest` gets the reply without its status line and
// one delimiter character.
bool IsHttpSuccess(std::string_view reply, std::string* rest = nullptr);

// Parts of scheme://host[:port][/path]. Without "://" all are empty and the
// port 0; without ":port" the port is 80; a port that is not a number from
// 0 to 65535 gives 0.
struct UrlParts {
  std::string path;
  std::string hostPort;
  std::string host;
  int port = 0;
};
UrlParts SplitUrl(std::string_view url);

// The text between the first <name> and the first </name> after it; empty
// when either is missing.
std::string XmlElementText(std::string_view text, std::string_view name);

// From `position`, skips delimiters, returns the following run of other
// characters and moves the position past it and one more character; when
// nothing is left the token is empty and the position becomes -1.
std::string NextToken(std::string_view text, std::string_view delimiters, long* position);

std::string TrimLeft(std::string_view text);
std::string TrimRight(std::string_view text);
std::string Trim(std::string_view text);

// Copies text into a fixed field of `size` bytes, cut at size - 1 and
// NUL-terminated (size > 0).
void CopyField(char* field, size_t size, std::string_view text);

// The leading decimal integer of the text (after white space, with a sign),
// 0 when there is none; clamped to the int range.
int ParseInt(std::string_view text);

}  // namespace natwell
