// The media probe of the test kit: ffprobe and ffmpeg through popen.
#include "media_probe.h"

#include <cstdio>
#include <sstream>

namespace dvr::testkit {
namespace {

// Makes a path one shell word. A single quote cannot be escaped inside single quotes, so the
// string is closed, an escaped quote added and the string reopened: it's becomes 'it'\''s'.
std::string Quoted(const std::string& path) {
  std::string out = "'";
  for (char c : path) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Empty lines are dropped, which lets callers read line[0] without a check.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

}  // namespace

std::string CommandOutput(const std::string& command) {
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return {};
  std::string out;
  char buffer[65536];
  // Appending by count keeps zero bytes, which decoded samples can contain.
  for (size_t n; (n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0;) out.append(buffer, n);
  pclose(pipe);
  return out;
}

std::map<std::string, std::string> ProbeStream(const std::string& path,
                                               const std::string& stream_spec) {
  const std::string text =
      CommandOutput("ffprobe -v error -count_packets -select_streams " + stream_spec +
                    " -show_streams -of default=noprint_wrappers=1 " + Quoted(path));
  std::map<std::string, std::string> fields;
  for (const std::string& line : Lines(text)) {
    const size_t eq = line.find('=');
    // The split is at the first equals sign, so a value may contain more of them. When a key
    // repeats, emplace keeps the first value.
    if (eq != std::string::npos) fields.emplace(line.substr(0, eq), line.substr(eq + 1));
  }
  return fields;
}

int ProbeStreamCount(const std::string& path) {
  const std::string text = CommandOutput(
      "ffprobe -v error -show_entries format=nb_streams -of default=nw=1:nk=1 " + Quoted(path));
  // A failed probe prints nothing to standard output, which gives -1; stoi ignores the newline
  // after the number.
  return text.empty() ? -1 : std::stoi(text);
}

std::vector<bool> PacketKeyFlags(const std::string& path, const std::string& stream_spec) {
  const std::string text = CommandOutput("ffprobe -v error -select_streams " + stream_spec +
                                         " -show_entries packet=flags -of csv=p=0 " + Quoted(path));
  std::vector<bool> keys;
  // ffprobe puts K first in the flags of a key packet, as in "K__".
  for (const std::string& line : Lines(text)) keys.push_back(line[0] == 'K');
  return keys;
}

// The input options are placed in the command unquoted so that one string can carry several
// arguments.
std::vector<std::string> FrameMd5s(const std::string& path, const std::string& stream_spec,
                                   const std::string& input) {
  const std::string text = CommandOutput("ffmpeg -v error " + input + " -i " + Quoted(path) +
                                         " -map 0:" + stream_spec + " -f framemd5 -");
  std::vector<std::string> sums;
  for (const std::string& line : Lines(text)) {
    if (line[0] == '#') continue;
    // The checksum is the last comma-separated column, padded with spaces: a line ending in ",
    // 152064, ab12" yields "ab12".
    const size_t hash = line.find_first_not_of(' ', line.rfind(',') + 1);
    sums.push_back(line.substr(hash));
  }
  return sums;
}

// The u8 format has no header, so each byte returned is one sample.
std::string DecodedU8(const std::string& path, const std::string& stream_spec) {
  return CommandOutput("ffmpeg -v error -i " + Quoted(path) + " -map 0:" + stream_spec +
                       " -f u8 -");
}

}  // namespace dvr::testkit
