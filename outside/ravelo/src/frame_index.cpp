// Building and reading the frame index.

#include "frame_index.h"

#include <algorithm>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace ravelo {

// Collects the time stamps of the first video stream, then sorts them so that FrameAt can search
// by halves.
std::optional<FrameIndex> FrameIndex::Build(const std::string& path, const std::atomic<bool>& cancel) {
  AVFormatContext* format = nullptr;
  if (avformat_open_input(&format, path.c_str(), av_find_input_format("avi"), nullptr) < 0) return std::nullopt;
  int video = -1;
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    if (format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && video < 0) {
      video = int(i);
    } else {
      // Packets of other streams are not wanted, so the demuxer is told to drop them.
      format->streams[i]->discard = AVDISCARD_ALL;
    }
  }
  std::vector<int64_t> timestamps;
  AVPacket* packet = av_packet_alloc();
  bool ok = video >= 0 && packet;
  while (ok && !cancel.load()) {
    if (av_read_frame(format, packet) < 0) break;
    if (packet->stream_index == video) {
      int64_t ts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
      if (ts != AV_NOPTS_VALUE) timestamps.push_back(ts);
    }
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  avformat_close_input(&format);
  // A cancel during the loop leaves a partial list, which is thrown away here.
  if (!ok || cancel.load()) return std::nullopt;
  // Packets come in decoding order, which can differ from display order. Equal stamps then stand
  // side by side and count as one frame.
  std::sort(timestamps.begin(), timestamps.end());
  timestamps.erase(std::unique(timestamps.begin(), timestamps.end()), timestamps.end());
  return FrameIndex(std::move(timestamps));
}

uint32_t FrameIndex::FrameAt(int64_t timestamp) const {
  // Finds the first later stamp and steps back one. With 0, 40, 80, time 79 gives frame 1 and 80
  // gives 2; times before the first stamp, or an empty index, give 0.
  auto it = std::upper_bound(timestamps_.begin(), timestamps_.end(), timestamp);
  return it == timestamps_.begin() ? 0 : uint32_t(it - timestamps_.begin() - 1);
}

}  // namespace ravelo
