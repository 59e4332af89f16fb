// FFmpeg's command-line tools as independent readers of written media
// files: stream properties, packet key flags, per-frame checksums of the
// decoded pictures and decoded sample bytes.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace dvr::testkit {

// Standard output of a shell command, bytes as they come; empty when the
// command could not be started.
std::string CommandOutput(const std::string& command);

// ffprobe's fields of the stream `stream_spec` (e.g. "v:0", "a:0"), such as
// "codec_tag_string", "r_frame_rate", "sample_rate", "nb_read_packets";
// empty when there is no such stream.
std::map<std::string, std::string> ProbeStream(const std::string& path,
                                               const std::string& stream_spec);

// Number of streams ffprobe finds, -1 when it cannot read the file.
int ProbeStreamCount(const std::string& path);

// Key flag of each packet of the stream, in file order.
std::vector<bool> PacketKeyFlags(const std::string& path, const std::string& stream_spec);

// MD5 of each decoded frame of the stream (ffmpeg -f framemd5). `input`
// goes before -i: "-c:v mpeg4" for a codec tag FFmpeg does not know, "-f
// m4v" for a raw stream.
std::vector<std::string> FrameMd5s(const std::string& path, const std::string& stream_spec,
                                   const std::string& input = "");

// The stream decoded to unsigned 8-bit samples.
std::string DecodedU8(const std::string& path, const std::string& stream_spec);

}  // namespace dvr::testkit
