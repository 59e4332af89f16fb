// Demuxing and decoding of one record file or stream.

#include "media_reader.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

namespace ravelo {
namespace {

constexpr int kStreamIoBytes = 4096;
constexpr double kDefaultFrameMs = 40.0;

// FOURCCs the recorder writes that FFmpeg's AVI tag table does not know.
struct FourccCodec {
  uint32_t tag;
  AVCodecID codec;
};
constexpr FourccCodec kRecorderFourccs[] = {
    {MKTAG('Z', '2', '6', '4'), AV_CODEC_ID_MPEG4},
};

// Each failure path frees what was allocated and returns null; on success the caller owns the
// context and must free it with avcodec_free_context.
AVCodecContext* OpenDecoder(const AVCodecParameters* par, bool drop_extradata) {
  const AVCodec* codec = avcodec_find_decoder(par->codec_id);
  if (!codec) return nullptr;
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  if (!ctx) return nullptr;
  if (avcodec_parameters_to_context(ctx, par) < 0) {
    avcodec_free_context(&ctx);
    return nullptr;
  }
  if (drop_extradata) {
    // The recorder's format carries four private bytes after the bitmap
    // header; for MPEG-4 they are no decoder configuration.
    av_freep(&ctx->extradata);
    ctx->extradata_size = 0;
  }
  ctx->thread_count = 1;  // sixteen ports share the processors
  if (avcodec_open2(ctx, codec, nullptr) < 0) {
    avcodec_free_context(&ctx);
    return nullptr;
  }
  return ctx;
}

}  // namespace

MediaReader::MediaReader() : packet_(av_packet_alloc()), audio_frame_(av_frame_alloc()) {}

// The demuxer is closed before io_ because it reads through it. With AVFMT_FLAG_CUSTOM_IO set,
// avformat_close_input leaves the I/O context alone, so it is freed here, and its buffer is taken
// from io_->buffer because FFmpeg may have replaced the one allocated in OpenStream.
MediaReader::~MediaReader() {
  avcodec_free_context(&video_);
  avcodec_free_context(&audio_);
  avformat_close_input(&format_);
  if (io_) {
    av_freep(&io_->buffer);
    avio_context_free(&io_);
  }
  av_packet_free(&packet_);
  av_frame_free(&audio_frame_);
}

bool MediaReader::OpenFile(const std::string& path) {
  if (!packet_ || !audio_frame_ || format_) return false;
  if (avformat_open_input(&format_, path.c_str(), av_find_input_format("avi"), nullptr) < 0) return false;
  return Setup();
}

int MediaReader::ReadThunk(void* self, uint8_t* out, int length) {
  return static_cast<MediaReader*>(self)->read_(out, length);
}

bool MediaReader::OpenStream(ReadFn read) {
  if (!packet_ || !audio_frame_ || format_) return false;
  // Stored before the open below, since reading the AVI header already calls it through ReadThunk.
  read_ = std::move(read);
  auto* buffer = static_cast<uint8_t*>(av_malloc(kStreamIoBytes));
  if (!buffer) return false;
  io_ = avio_alloc_context(buffer, kStreamIoBytes, 0, this, &MediaReader::ReadThunk, nullptr, nullptr);
  if (!io_) {
    av_free(buffer);
    return false;
  }
  // Tells the demuxer it cannot jump, for example to an index at the end of the data; bytes arrive
  // once, in order.
  io_->seekable = 0;
  format_ = avformat_alloc_context();
  if (!format_) return false;
  format_->pb = io_;
  format_->flags |= AVFMT_FLAG_CUSTOM_IO;
  if (avformat_open_input(&format_, nullptr, av_find_input_format("avi"), nullptr) < 0) return false;
  return Setup();
}

// Chooses the first video and first audio stream and opens their decoders. A missing or unusable
// video stream fails the open; audio that cannot be decoded merely leaves audio_ null, and the
// pictures play without sound.
bool MediaReader::Setup() {
  for (unsigned i = 0; i < format_->nb_streams; ++i) {
    AVCodecParameters* par = format_->streams[i]->codecpar;
    for (const FourccCodec& f : kRecorderFourccs) {
      if (par->codec_tag == f.tag) par->codec_id = f.codec;
    }
    if (par->codec_type == AVMEDIA_TYPE_VIDEO && video_index_ < 0) video_index_ = int(i);
    if (par->codec_type == AVMEDIA_TYPE_AUDIO && audio_index_ < 0) audio_index_ = int(i);
  }
  if (video_index_ < 0) return false;
  AVStream* vs = format_->streams[video_index_];
  const bool recorder_mpeg4 = vs->codecpar->codec_tag == MKTAG('Z', '2', '6', '4');
  video_ = OpenDecoder(vs->codecpar, recorder_mpeg4);
  if (!video_ || video_->width <= 0 || video_->height <= 0) return false;
  if (audio_index_ >= 0) audio_ = OpenDecoder(format_->streams[audio_index_]->codecpar, false);
  for (unsigned i = 0; i < format_->nb_streams; ++i) {
    if (int(i) != video_index_ && (int(i) != audio_index_ || !audio_)) format_->streams[i]->discard = AVDISCARD_ALL;
  }
  width_ = video_->width;
  height_ = video_->height;
  double ms = av_q2d(vs->time_base) * 1000.0;
  // An AVI time base of 1/25 s gives 40 ms. A time base such as 1/1000000 s gives 0.001 ms, which
  // is outside the 1 to 10000 range, so the default is used.
  frame_ms_ = ms >= 1.0 && ms <= 10000.0 ? ms : kDefaultFrameMs;
  if (format_->duration > 0) {
    duration_seconds_ = double(format_->duration) / AV_TIME_BASE;
  } else if (vs->duration > 0) {
    duration_seconds_ = double(vs->duration) * av_q2d(vs->time_base);
  }
  return true;
}

// Asks the decoder for a picture first and reads a packet only when it reports EAGAIN, so pictures
// already buffered come out before more input goes in. kEnd repeats on further calls until
// SeekExact flushes the decoder.
MediaReader::Result MediaReader::NextPicture(AVFrame* out, const AudioFn& audio) {
  if (!video_) return Result::kError;
  for (;;) {
    int r = avcodec_receive_frame(video_, out);
    if (r == 0) return Result::kPicture;
    if (r == AVERROR_EOF) return Result::kEnd;
    if (r != AVERROR(EAGAIN)) return Result::kError;
    r = av_read_frame(format_, packet_);
    if (r == AVERROR_EXIT) return Result::kError;  // the stream was closed or restarted
    if (r < 0) {
      // The end of the file, or damage from which nothing further is
      // readable: show what the decoder still holds.
      demux_ended_ = true;
      // A null packet switches the decoder to draining: the next receives hand out its delayed
      // pictures, then AVERROR_EOF ends the loop.
      avcodec_send_packet(video_, nullptr);
      continue;
    }
    if (packet_->stream_index == video_index_) {
      avcodec_send_packet(video_, packet_);  // a damaged frame is skipped
    } else if (packet_->stream_index == audio_index_ && audio_ && audio) {
      if (avcodec_send_packet(audio_, packet_) == 0) {
        while (avcodec_receive_frame(audio_, audio_frame_) == 0) {
          if (audio_frame_->format == AV_SAMPLE_FMT_U8 && audio_frame_->ch_layout.nb_channels == 1) {
            audio(audio_frame_->data[0], audio_frame_->nb_samples);
          }
        }
      }
    }
    // av_read_frame hands over a reference with each packet, also for packets that no branch used.
    av_packet_unref(packet_);
  }
}

// With a key frame at 100 and a target of 103, pictures 100, 101 and 102 are decoded and set
// aside, and 103 is returned. If the pictures run out first, the last one decoded is returned
// instead, so a target past the end still gives a picture.
MediaReader::Result MediaReader::SeekExact(int64_t timestamp, AVFrame* out) {
  if (!video_) return Result::kError;
  if (av_seek_frame(format_, video_index_, timestamp, AVSEEK_FLAG_BACKWARD) < 0) return Result::kError;
  // Drops pictures from the old position and takes the decoder out of draining, so a seek also
  // works after kEnd.
  avcodec_flush_buffers(video_);
  if (audio_) avcodec_flush_buffers(audio_);
  demux_ended_ = false;
  // The target may be a B-frame; decode every picture on the way.
  const bool skip_b = skip_b_;
  SetSkipBFrames(false);
  AVFrame* last = av_frame_alloc();
  Result result = Result::kError;
  for (;;) {
    Result r = NextPicture(out, nullptr);
    if (r != Result::kPicture) {
      if (last && last->width > 0) {
        av_frame_unref(out);
        av_frame_move_ref(out, last);
        result = Result::kPicture;
      } else {
        result = r;
      }
      break;
    }
    if (TimestampOf(out) >= timestamp) {
      result = Result::kPicture;
      break;
    }
    if (last) {
      // av_frame_move_ref does not free what its destination held, so the old reference is
      // released first.
      av_frame_unref(last);
      av_frame_move_ref(last, out);
    } else {
      av_frame_unref(out);
    }
  }
  av_frame_free(&last);
  SetSkipBFrames(skip_b);
  return result;
}

int64_t MediaReader::TimestampOf(const AVFrame* frame) const {
  int64_t ts = frame->best_effort_timestamp;
  if (ts == AV_NOPTS_VALUE) ts = frame->pkt_dts;
  if (ts == AV_NOPTS_VALUE) ts = frame->pts;
  return ts == AV_NOPTS_VALUE ? 0 : ts;
}

void MediaReader::SetSkipBFrames(bool skip) {
  skip_b_ = skip;
  if (video_) video_->skip_frame = skip ? AVDISCARD_BIDIR : AVDISCARD_DEFAULT;
}

void MediaReader::SetFastDecode(bool fast) {
  if (video_) video_->skip_loop_filter = fast ? AVDISCARD_ALL : AVDISCARD_DEFAULT;
}

}  // namespace ravelo
